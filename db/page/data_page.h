// Data pages (type 0x01): table rows, long-value (LVAL) rows and usage-map rows.
//
// Layout:
//   0   1      0x01
//   1   1      0x01
//   2   u16    free space = lowest row start - (10 + 2 * slot count)
//   4   u32    owner: the table's TDEF page; "LVAL" for long values; 0 for map rows
//   8   u16    slot count
//   10  u16[n] slots: low 13 bits = row start; 0x8000 = deleted, or the target
//              of an overflow (skipped in scans); 0x4000 = overflow header (the
//              row is a 4-byte row pointer to where the data lives)
// Row i runs from its start to the start of row i-1 (row 0 to the page end).
// Deleted rows have slot 0xC000 | start and zero length.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "db/page/page_file.h"
#include "db/page/row_id.h"
#include "db/status.h"

namespace jet {

inline constexpr uint8_t kPageTypeData = 0x01;
inline constexpr uint8_t kPageTypeTdef = 0x02;
inline constexpr uint8_t kPageTypeIndexNode = 0x03;
inline constexpr uint8_t kPageTypeIndexLeaf = 0x04;
inline constexpr uint8_t kPageTypeMapBitmap = 0x05;

inline constexpr uint16_t kSlotOffsetMask = 0x1FFF;
inline constexpr uint16_t kSlotDeleted = 0x8000;   // also: overflow target
inline constexpr uint16_t kSlotOverflow = 0x4000;  // overflow header
inline constexpr uint32_t kDataPageHeaderSize = 10;
inline constexpr uint32_t kLvalOwner = 0x4C41564C;  // "LVAL" read as a u32

inline uint16_t GetU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t GetU32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
// Little-endian stores. On a little-endian machine one copy, which the
// compiler makes one store: byte-by-byte stores are not merged into one.
template <typename T>
inline void PutLE(uint8_t* p, T v) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &v, sizeof v);
  } else {
    for (size_t i = 0; i < sizeof v; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
  }
}
inline void PutU16(uint8_t* p, uint16_t v) { PutLE(p, v); }
inline void PutU32(uint8_t* p, uint32_t v) { PutLE(p, v); }

// A read view of one data page. Accessors never read outside the page.
class DataPage {
 public:
  explicit DataPage(const PageBytes& page) : p_(page) {}

  uint8_t type() const { return p_[0]; }
  uint32_t owner() const { return GetU32(&p_[4]); }
  uint16_t free_space() const { return GetU16(&p_[2]); }
  // Slot count as stored; may be larger than fits (see CheckHeader).
  uint16_t slot_count() const { return GetU16(&p_[8]); }
  uint16_t slot(uint16_t i) const { return GetU16(&p_[kDataPageHeaderSize + 2 * i]); }

  // Type 0x01 and a slot table that fits on the page; `where` names file and page.
  Status CheckHeader(const std::string& where) const;
  // The same without a message: every row read checks its page.
  bool HeaderIsSound() const {
    return type() == kPageTypeData && kDataPageHeaderSize + 2u * slot_count() <= kPageSize;
  }
  // The bytes of row i (flags ignored), or err::kCorrupt when the slot's
  // offsets fall outside the page or overlap the slot table.
  Status Row(uint16_t i, const std::string& where, std::string_view* out) const;
  // The same without a message: false exactly where Row fails (scans test
  // every row; they name the page only then).
  bool RowIfSound(uint16_t i, std::string_view* out) const {
    const uint32_t slots_end = kDataPageHeaderSize + 2u * slot_count();
    if (i >= slot_count() || slots_end > kPageSize) return false;
    const uint32_t start = slot(i) & kSlotOffsetMask;
    const uint32_t end = i == 0 ? kPageSize : slot(static_cast<uint16_t>(i - 1)) & kSlotOffsetMask;
    if (start < slots_end || end > kPageSize || start > end) return false;
    *out = std::string_view(reinterpret_cast<const char*>(p_.data()) + start, end - start);
    return true;
  }

 private:
  const PageBytes& p_;
};

// Every slot of the page is deleted (or it has none).
bool HoldsNoRows(const PageBytes& page);

// The page's free space as Jet computes it from its slots.
uint16_t ComputeFreeSpace(const PageBytes& page);

// Writing (inside a pager change):
// An empty data page of `owner` (free space 2038).
void InitDataPage(PageBytes* page, uint32_t owner);
// Appends a row with a new slot; false when it does not fit (2 bytes of slot
// plus the row) or the page has 255 slots. Updates the free-space field.
[[nodiscard]] bool AddRow(PageBytes* page, std::string_view row, uint16_t flags,
                          uint16_t* slot_out);
// As AddRow, but the first slot a delete left (deleted, no bytes) takes the
// row when there is one: the page does not run out of its 255 slots while
// its space is freed and used again. Only for rows nothing else refers to
// once deleted (long-value pieces); a table's row numbers are not reused.
[[nodiscard]] bool AddRowInFreedSlot(PageBytes* page, std::string_view row, uint16_t flags,
                                     uint16_t* slot_out);
// Replaces row `slot`'s bytes and flags in place, moving lower rows as needed;
// false when the page lacks room. Updates the free-space field.
[[nodiscard]] bool ReplaceRow(PageBytes* page, uint16_t slot, std::string_view row, uint16_t flags);
// Deletes row `slot` the way Access does: slot becomes 0xC000 with zero
// length, the bytes of lower rows shift up. Updates the free-space field.
// False, the page unchanged, when the slot is not on the page or its offsets
// are damaged.
[[nodiscard]] bool DeleteRowBytes(PageBytes* page, uint16_t slot);

}  // namespace jet
