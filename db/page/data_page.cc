/*
 * Checks, reads and edits the slotted layout of a data page. Slots grow up from the header while
 * row bytes are packed down from the page end, so a row's length follows from its neighbour's
 * start, and resizing one row means moving the rows below it. ReplaceRow does that moving;
 * DeleteRowBytes and the reuse of a freed slot both go through it. A successful edit ends by
 * recomputing the stored free space from the slots.
 */
#include "db/page/data_page.h"

#include <cstring>

namespace jet {
namespace {

// Computed in 32 bits: a stored count of 65535 gives 131080 and fails the page-size test instead
// of wrapping.
uint32_t SlotTableEnd(uint16_t count) { return kDataPageHeaderSize + 2u * count; }

uint32_t SlotStart(const PageBytes& p, uint16_t i) {
  return GetU16(&p[kDataPageHeaderSize + 2 * i]) & kSlotOffsetMask;
}

uint32_t RowEnd(const PageBytes& p, uint16_t i) {
  return i == 0 ? kPageSize : SlotStart(p, static_cast<uint16_t>(i - 1));
}

// Rows lie downward in slot order, so the last slot, deleted or not, marks the lowest used byte.
uint32_t LowestStart(const PageBytes& p) {
  uint16_t n = GetU16(&p[8]);
  return n == 0 ? kPageSize : SlotStart(p, static_cast<uint16_t>(n - 1));
}

void SetFreeSpace(PageBytes* page) { PutU16(&(*page)[2], ComputeFreeSpace(*page)); }

}  // namespace

Status DataPage::CheckHeader(const std::string& where) const {
  if (HeaderIsSound()) return Status::OK();
  if (type() != kPageTypeData) {
    return Status::Error(err::kCorrupt,
                         where + " is not a data page (type " + std::to_string(type()) + ").");
  }
  if (SlotTableEnd(slot_count()) > kPageSize) {
    return Status::Error(err::kCorrupt, where + ": its row count (" + std::to_string(slot_count()) +
                                            ") does not fit on the page.");
  }
  return Status::OK();
}

Status DataPage::Row(uint16_t i, const std::string& where, std::string_view* out) const {
  if (RowIfSound(i, out)) return Status::OK();
  if (i >= slot_count() || SlotTableEnd(slot_count()) > kPageSize) {
    return Status::Error(err::kCorrupt,
                         where + ": row " + std::to_string(i) + " is not on the page.");
  }
  uint32_t start = SlotStart(p_, i);
  uint32_t end = RowEnd(p_, i);
  // A 13-bit offset can reach 8191, past the 2048-byte page, so the end is checked too. Start
  // equal to end passes: that is a row of zero length.
  if (start < SlotTableEnd(slot_count()) || end > kPageSize || start > end) {
    return Status::Error(err::kCorrupt,
                         where + ": row " + std::to_string(i) + " has offsets outside the page (" +
                             std::to_string(start) + ".." + std::to_string(end) + ").");
  }
  return Status::Error(err::kCorrupt, where + ": row " + std::to_string(i) + " cannot be read.");
}

uint16_t ComputeFreeSpace(const PageBytes& page) {
  uint32_t lowest = LowestStart(page);
  uint32_t table_end = SlotTableEnd(GetU16(&page[8]));
  return static_cast<uint16_t>(lowest > table_end ? lowest - table_end : 0);
}

void InitDataPage(PageBytes* page, uint32_t owner) {
  page->fill(0);
  (*page)[0] = kPageTypeData;
  (*page)[1] = 0x01;
  PutU32(&(*page)[4], owner);
  PutU16(&(*page)[8], 0);
  SetFreeSpace(page);
}

bool AddRow(PageBytes* page, std::string_view row, uint16_t flags, uint16_t* slot_out) {
  uint16_t n = GetU16(&(*page)[8]);
  if (n >= 255) return false;
  uint32_t lowest = LowestStart(*page);
  // The size is tested first so that the subtraction cannot wrap; n + 1 counts the new slot's two
  // bytes.
  if (row.size() > lowest || lowest - row.size() < SlotTableEnd(static_cast<uint16_t>(n + 1))) {
    return false;
  }
  uint32_t start = lowest - static_cast<uint32_t>(row.size());
  std::memcpy(page->data() + start, row.data(), row.size());
  PutU16(&(*page)[kDataPageHeaderSize + 2 * n], static_cast<uint16_t>(start | flags));
  PutU16(&(*page)[8], static_cast<uint16_t>(n + 1));
  SetFreeSpace(page);
  *slot_out = n;
  return true;
}

// Example: row 1 at 1900..2000, lowest start 1800, new row of 60 bytes. The shift is 40, the bytes
// at 1800..1900 move to 1840..1940, the row takes 1940..2000 and 1800..1840 is zeroed. A longer
// row gives a negative shift.
bool ReplaceRow(PageBytes* page, uint16_t slot, std::string_view row, uint16_t flags) {
  uint16_t n = GetU16(&(*page)[8]);
  if (slot >= n) return false;
  uint32_t start = SlotStart(*page, slot);
  uint32_t end = RowEnd(*page, slot);
  uint32_t lowest = LowestStart(*page);
  if (start > end || lowest > start) return false;
  // Rows below this one (lower addresses) move by `shift` bytes.
  int64_t shift = static_cast<int64_t>(end - start) - static_cast<int64_t>(row.size());
  int64_t new_lowest = static_cast<int64_t>(lowest) + shift;
  // The last refusal comes before the first write, so false leaves the page unchanged.
  if (new_lowest < static_cast<int64_t>(SlotTableEnd(n))) return false;
  uint8_t* base = page->data();
  // Must precede the copy of the new row, which when longer would overwrite its lower neighbours.
  // The two ranges can overlap, hence memmove.
  std::memmove(base + new_lowest, base + lowest, start - lowest);
  // Zero-length slots shift as well, because the next row's end is read from them.
  for (uint16_t i = static_cast<uint16_t>(slot + 1); i < n; ++i) {
    uint8_t* s = &base[kDataPageHeaderSize + 2 * i];
    uint16_t v = GetU16(s);
    PutU16(s, static_cast<uint16_t>(((v & kSlotOffsetMask) + shift) | (v & ~kSlotOffsetMask)));
  }
  uint32_t new_start = end - static_cast<uint32_t>(row.size());
  if (!row.empty())
    std::memcpy(base + new_start, row.data(), row.size());  // a deleted row has no bytes
  PutU16(&base[kDataPageHeaderSize + 2 * slot], static_cast<uint16_t>(new_start | flags));
  // Keep slack below the rows tidy: freed bytes are zeroed.
  if (shift > 0) std::memset(base + lowest, 0, static_cast<size_t>(shift));
  SetFreeSpace(page);
  return true;
}

bool AddRowInFreedSlot(PageBytes* page, std::string_view row, uint16_t flags,
                       uint16_t* slot_out) {
  const uint16_t n = GetU16(&(*page)[8]);
  constexpr uint16_t kFreed = kSlotDeleted | kSlotOverflow;
  for (uint16_t i = 0; i < n; ++i) {
    const uint16_t v = GetU16(&(*page)[kDataPageHeaderSize + 2 * i]);
    if ((v & ~kSlotOffsetMask) != kFreed || SlotStart(*page, i) != RowEnd(*page, i)) continue;
    if (!ReplaceRow(page, i, row, flags)) return false;  // no room: no other slot has more
    *slot_out = i;
    return true;
  }
  return AddRow(page, row, flags, slot_out);
}

bool HoldsNoRows(const PageBytes& page) {
  DataPage dp(page);
  for (uint16_t i = 0; i < dp.slot_count(); ++i) {
    if ((dp.slot(i) & kSlotDeleted) == 0) return false;
  }
  return true;
}

// A row at 1900..2000 gets slot 0xC7D0 (0xC000 | 2000). The slot itself stays, so other rows keep
// their numbers.
bool DeleteRowBytes(PageBytes* page, uint16_t slot) {
  return ReplaceRow(page, slot, std::string_view(), kSlotDeleted | kSlotOverflow);
}

}  // namespace jet
