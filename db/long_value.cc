/*
 * Reads long values from the header stored in a table row, whose first word holds both a length
 * and a storage kind. ReadLongValue takes the bytes from the field itself, from one LVAL row, or
 * from a chain of LVAL rows that each begin with a pointer to the next. Every row outside the
 * field is fetched through LvalRow, which checks the page and slot before it hands out a view.
 */
#include "db/long_value.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "db/data_page.h"
#include "db/table_def.h"
#include "db/usage_map.h"

namespace jet {
namespace {

Status BadValue(const Pager* pager, const std::string& what) {
  return Status::Error(err::kCorrupt, "'" + pager->name() + "' is damaged: a long value " + what + ".");
}

// The bytes of the LVAL row at `pointer`.
Status LvalRow(Pager* pager, uint32_t pointer, std::shared_ptr<const PageBytes>* page,
               std::string_view* row) {
  // The high 24 bits are the page and the low 8 the slot: 0x00012305 is page 291, slot 5. The view
  // returned in `row` points into the page, so the caller must hold `page` for as long as it uses
  // the row.
  uint32_t n = pointer >> 8;
  if (n == 0 || n >= pager->page_count()) {
    return BadValue(pager, "points to page " + std::to_string(n) + ", outside the file");
  }
  JET_RETURN_IF_ERROR(pager->Get(n, page));
  DataPage dp(**page);
  const std::string where = "'" + pager->name() + "' long-value page " + std::to_string(n);
  JET_RETURN_IF_ERROR(dp.CheckHeader(where));
  if (dp.owner() != kLvalOwner) return BadValue(pager, "points to page " + std::to_string(n) + ", which is not a long-value page");
  uint16_t slot = static_cast<uint16_t>(pointer & 0xFF);
  if (slot >= dp.slot_count()) return BadValue(pager, "points to a row that does not exist");
  // Only both flags together mean deleted; a row with just one of them is still read.
  if ((dp.slot(slot) & (kSlotDeleted | kSlotOverflow)) == (kSlotDeleted | kSlotOverflow)) {
    return BadValue(pager, "points to a deleted row");
  }
  return dp.Row(slot, where, row);
}

}  // namespace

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
    // LongValueLength has already ensured a full header, so this subtraction cannot wrap.
    if (length > field.size() - kLongValueHeaderSize) return BadValue(pager, "runs past its row");
    out->assign(field.substr(kLongValueHeaderSize, length));
    return Status::OK();
  }
  if (kind == kLongValueSingle) {
    std::shared_ptr<const PageBytes> page;
    std::string_view row;
    JET_RETURN_IF_ERROR(LvalRow(pager, pointer, &page, &row));
    if (row.size() < length) return BadValue(pager, "is shorter than its stated length");
    out->assign(row.substr(0, length));
    return Status::OK();
  }
  if (kind != 0) return BadValue(pager, "has an unknown storage kind");
  // The length comes from the file, so it is bounded before reserve allocates that much. The
  // 64-bit product keeps the bound itself from overflowing.
  if (length > uint64_t{pager->page_count()} * kPageSize) {
    return BadValue(pager, "is longer than the file");
  }
  out->reserve(length);
  uint32_t next = pointer;
  std::unordered_set<uint32_t> seen;
  // A zero length reads no page, whatever the pointer. An error part way leaves the bytes gathered
  // so far in `out`.
  while (out->size() < length) {
    if (next == 0) return BadValue(pager, "chain ends before its stated length");
    // A row holding only its 4-byte pointer adds no data, so a loop of such rows would otherwise
    // never end.
    if (!seen.insert(next).second) return BadValue(pager, "chain loops");
    std::shared_ptr<const PageBytes> page;
    std::string_view row;
    JET_RETURN_IF_ERROR(LvalRow(pager, next, &page, &row));
    if (row.size() < 4) return BadValue(pager, "chain row is truncated");
    next = GetU32(reinterpret_cast<const uint8_t*>(row.data()));
    // The last row may hold more than is needed: with 2034-byte rows, a length of 5000 takes 2030,
    // 2030 and then 940 bytes.
    size_t take = std::min<size_t>(row.size() - 4, length - out->size());
    out->append(row.substr(4, take));
  }
  return Status::OK();
}

Status WriteLongValue(const LongValueWriter& w, std::string_view data, std::string* field) {
  (void)w;
  (void)data;
  (void)field;
  return Status::Error(err::kNotSupported, "Writing long values is not available yet.");
}

Status FreeLongValue(const LongValueWriter& w, std::string_view field) {
  (void)w;
  (void)field;
  return Status::Error(err::kNotSupported, "Freeing long values is not available yet.");
}

}  // namespace jet
