#include "db/record/long_value.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "db/page/data_page.h"
#include "db/record/row_placement.h"
#include "db/record/table_def.h"
#include "db/page/usage_map.h"

namespace jet {
namespace {

Status BadValue(const Pager* pager, const std::string& what) {
  return Status::Error(err::kCorrupt,
                       "'" + pager->name() + "' is damaged: a long value " + what + ".");
}

// The bytes of the LVAL row at `pointer`.
Status LvalRow(Pager* pager, uint32_t pointer, std::shared_ptr<const PageBytes>* page,
               std::string_view* row) {
  // A pointer is a page number above an 8-bit slot: 0x1203 means page 0x12 (18), slot 3. Page 0 is
  // refused, which leaves pointer 0 free to mean the end of a chain.
  uint32_t n = pointer >> 8;
  if (n == 0 || n >= pager->page_count()) {
    return BadValue(pager, "points to page " + std::to_string(n) + ", outside the file");
  }
  JET_RETURN_IF_ERROR(pager->Get(n, page));
  DataPage dp(**page);
  const std::string where = "'" + pager->name() + "' long-value page " + std::to_string(n);
  JET_RETURN_IF_ERROR(dp.CheckHeader(where));
  if (dp.owner() != kLvalOwner)
    return BadValue(pager,
                    "points to page " + std::to_string(n) + ", which is not a long-value page");
  uint16_t slot = static_cast<uint16_t>(pointer & 0xFF);
  if (slot >= dp.slot_count()) return BadValue(pager, "points to a row that does not exist");
  // Both flags together mark the row as deleted; a slot with just one of them passes this test.
  if ((dp.slot(slot) & (kSlotDeleted | kSlotOverflow)) == (kSlotDeleted | kSlotOverflow)) {
    return BadValue(pager, "points to a deleted row");
  }
  return dp.Row(slot, where, row);
}

}  // namespace

// ReadLongValue and FreeLongValue call this before they touch the header, so its size check also
// covers their own reads of both header words.
Status LongValueLength(std::string_view field, uint32_t* length) {
  if (field.size() < kLongValueHeaderSize) {
    return Status::Error(err::kCorrupt, "A long value's header is truncated.");
  }
  *length = GetU32(reinterpret_cast<const uint8_t*>(field.data())) & kLongValueLengthMask;
  return Status::OK();
}

Status ReadLongValue(Pager* pager, std::string_view field, std::string* out) {
  out->clear();
  uint32_t length = 0;
  JET_RETURN_IF_ERROR(LongValueLength(field, &length));
  const auto* h = reinterpret_cast<const uint8_t*>(field.data());
  const uint32_t kind = GetU32(h) & ~kLongValueLengthMask;
  const uint32_t pointer = GetU32(h + 4);
  if (kind == kLongValueInline) {
    // The subtraction cannot wrap, because LongValueLength has already refused a field shorter
    // than the header.
    if (length > field.size() - kLongValueHeaderSize) return BadValue(pager, "runs past its row");
    out->assign(field.substr(kLongValueHeaderSize, length));
    return Status::OK();
  }
  if (kind == kLongValueSingle) {
    std::shared_ptr<const PageBytes> page;
    std::string_view row;
    JET_RETURN_IF_ERROR(LvalRow(pager, pointer, &page, &row));
    // A row longer than the stated length is accepted and its extra bytes are ignored.
    if (row.size() < length) return BadValue(pager, "is shorter than its stated length");
    out->assign(row.substr(0, length));
    return Status::OK();
  }
  if (kind != 0) return BadValue(pager, "has an unknown storage kind");
  // Checked before the reserve below, so that a damaged length is refused and not turned into a
  // huge allocation. The product is taken in 64 bits because it can exceed 32.
  if (length > uint64_t{pager->page_count()} * kPageSize) {
    return BadValue(pager, "is longer than the file");
  }
  out->reserve(length);
  uint32_t next = pointer;
  std::unordered_set<uint32_t> seen;
  while (out->size() < length) {
    if (next == 0) return BadValue(pager, "chain ends before its stated length");
    // The length alone would not end every loop: a row holding just its link adds no data, so a
    // cycle of such rows would run forever.
    if (!seen.insert(next).second) return BadValue(pager, "chain loops");
    std::shared_ptr<const PageBytes> page;
    std::string_view row;
    JET_RETURN_IF_ERROR(LvalRow(pager, next, &page, &row));
    if (row.size() < 4) return BadValue(pager, "chain row is truncated");
    next = GetU32(reinterpret_cast<const uint8_t*>(row.data()));
    // The last row may hold more than is still needed. For a length of 5000 with 4064 bytes
    // already read, at most 936 are taken.
    size_t take = std::min<size_t>(row.size() - 4, length - out->size());
    out->append(row.substr(4, take));
  }
  return Status::OK();
}

namespace {

constexpr size_t kChainPieceMax = kLongValueSingleMax;  // data bytes after the 4-byte link

std::string Header(uint32_t length_and_kind, uint32_t pointer) {
  std::string h(kLongValueHeaderSize, '\0');
  auto* p = reinterpret_cast<uint8_t*>(h.data());
  PutU32(p, length_and_kind);
  PutU32(p + 4, pointer);
  return h;
}

// The column's maps, read for a write.
struct ColumnMaps {
  UsageMap owned;
  UsageMap free_map;
  bool has_free = false;
};

Status ReadMaps(const LongValueWriter& w, ColumnMaps* m) {
  // An owned map is required, while a free map may be absent. Values kept inline never come here,
  // so a column without maps can still store those.
  if (w.maps == nullptr || w.maps->owned_map == 0) {
    return Status::Error(err::kNotSupported,
                         "'" + w.pager->name() + "': this memo or OLE column has no page map.");
  }
  JET_RETURN_IF_ERROR(UsageMap::Read(w.pager, w.maps->owned_map, &m->owned));
  m->has_free = w.maps->free_map != 0;
  if (m->has_free) JET_RETURN_IF_ERROR(UsageMap::Read(w.pager, w.maps->free_map, &m->free_map));
  return Status::OK();
}

// Space that long values freed is used again only while no one else has the
// file open, as Jet does by default (RecycleLVs 0: after the last user
// closes; open exclusively: at once [PG13.15]): another user may still be
// reading a value through the pointer its row held.
bool MayRecycle(const LongValueWriter& w) { return !w.pager->locks()->OthersConnected(); }

RowHome HomeOf(const LongValueWriter& w, ColumnMaps* m) {
  return RowHome{w.pager, w.allocator, kLvalOwner, &m->owned,
                 m->has_free ? &m->free_map : nullptr, MayRecycle(w)};
}

Status WriteMaps(const LongValueWriter& w, ColumnMaps* m) {
  JET_RETURN_IF_ERROR(m->owned.Write(w.pager, w.allocator));
  if (m->has_free) JET_RETURN_IF_ERROR(m->free_map.Write(w.pager, w.allocator));
  return Status::OK();
}

// A long-value page whose last row went leaves the column's maps and goes
// back to the global map, where any later write may take it: a long value
// that needs a whole page finds one however the freed rows lie.
Status GiveBackPage(const LongValueWriter& w, ColumnMaps* m, uint32_t n) {
  JET_RETURN_IF_ERROR(m->owned.Remove(n));
  if (m->has_free && m->free_map.Contains(n)) JET_RETURN_IF_ERROR(m->free_map.Remove(n));
  return w.allocator->Free(n);
}

Status DeleteLvalRow(const LongValueWriter& w, ColumnMaps* m, uint32_t pointer) {
  uint32_t n = pointer >> 8;
  PageBytes* page = nullptr;
  JET_RETURN_IF_ERROR(w.pager->GetMutable(n, &page));
  DataPage dp(*page);
  uint16_t slot = static_cast<uint16_t>(pointer & 0xFF);
  if (dp.type() != kPageTypeData || dp.owner() != kLvalOwner || slot >= dp.slot_count()) {
    return BadValue(w.pager, "to free points to a row that does not exist");
  }
  if (!DeleteRowBytes(page, slot)) return BadValue(w.pager, "to free lies in a damaged slot");
  const RowHome home = HomeOf(w, m);  // asks once whether others are in
  if (HoldsNoRows(*page) && home.reuse_freed) return GiveBackPage(w, m, n);
  return NoteRoom(home, n);
}

}  // namespace

// Thresholds: values of up to 32 bytes stay in the row, as every memo Access
// 97 wrote did; up to 2032 bytes they take one LVAL row; longer ones are a
// chain of rows of up to 2032 data bytes each, one piece filling a new page.
Status WriteLongValue(const LongValueWriter& w, std::string_view data, std::string* field) {
  // The length shares its 32-bit word with the storage kind, so a larger one would spill into the
  // kind's bits.
  if (data.size() > kLongValueLengthMask) {
    return Status::Error(err::kInvalidArgument, "A long value is too large.");
  }
  const uint32_t length = static_cast<uint32_t>(data.size());
  if (data.size() <= kLongValueInlineMax) {
    *field = Header(length | kLongValueInline, 0);
    field->append(data);
    return Status::OK();
  }
  ColumnMaps maps;
  JET_RETURN_IF_ERROR(ReadMaps(w, &maps));
  RowHome home = HomeOf(w, &maps);
  RowId at;
  if (data.size() <= kLongValueSingleMax) {
    JET_RETURN_IF_ERROR(PlaceRow(home, data, 0, &at));
    *field = Header(length | kLongValueSingle, at.pointer());
    return WriteMaps(w, &maps);
  }
  // Pieces from last to first, so each knows where the next one is.
  size_t pieces = (data.size() + kChainPieceMax - 1) / kChainPieceMax;
  // The last piece gets link 0, which readers take as the end of the chain.
  uint32_t next = 0;
  // For 5000 bytes there are (5000 + 2031) / 2032 = 3 pieces. k runs 2, 1, 0, placing 936 bytes
  // from offset 4064, then 2032 from offset 2032, then 2032 from offset 0. After the loop, next
  // points to the first piece, which is what the header needs.
  for (size_t k = pieces; k-- > 0;) {
    std::string row(4, '\0');
    PutU32(reinterpret_cast<uint8_t*>(row.data()), next);
    row.append(data.substr(k * kChainPieceMax, kChainPieceMax));
    JET_RETURN_IF_ERROR(PlaceRow(home, row, 0, &at));
    next = at.pointer();
  }
  *field = Header(length, next);
  return WriteMaps(w, &maps);
}

Status FreeLongValue(const LongValueWriter& w, std::string_view field) {
  uint32_t length = 0;
  JET_RETURN_IF_ERROR(LongValueLength(field, &length));
  const auto* h = reinterpret_cast<const uint8_t*>(field.data());
  const uint32_t kind = GetU32(h) & ~kLongValueLengthMask;
  uint32_t pointer = GetU32(h + 4);
  // An inline value has no rows of its own, so it needs no maps.
  if (kind == kLongValueInline) return Status::OK();
  ColumnMaps maps;
  JET_RETURN_IF_ERROR(ReadMaps(w, &maps));
  if (kind == kLongValueSingle) {
    JET_RETURN_IF_ERROR(DeleteLvalRow(w, &maps, pointer));
    return WriteMaps(w, &maps);
  }
  // A chain: collect its rows first (bounded as in reading), then delete them.
  std::vector<uint32_t> rows;
  std::unordered_set<uint32_t> seen;
  uint64_t collected = 0;
  // Stops at a 0 link or once the rows hold the stated length, so a link in the last needed row is
  // not followed.
  while (pointer != 0 && collected < length) {
    if (!seen.insert(pointer).second) return BadValue(w.pager, "chain loops");
    std::shared_ptr<const PageBytes> page;
    std::string_view row;
    JET_RETURN_IF_ERROR(LvalRow(w.pager, pointer, &page, &row));
    if (row.size() < 4) return BadValue(w.pager, "chain row is truncated");
    rows.push_back(pointer);
    collected += row.size() - 4;
    pointer = GetU32(reinterpret_cast<const uint8_t*>(row.data()));
  }
  // Deleting starts only after the whole chain has been walked: the links are read while the rows
  // still exist, and a chain found damaged on the way is refused with none of its rows deleted.
  for (uint32_t r : rows) JET_RETURN_IF_ERROR(DeleteLvalRow(w, &maps, r));
  return WriteMaps(w, &maps);
}

}  // namespace jet
