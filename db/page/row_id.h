// RowId: where a row lives, as Jet addresses it.
//
// On disk a row pointer is a little-endian u32 whose low byte is the slot
// number on the page and whose upper three bytes are the page number:
// (page << 8) | row. Index leaves store the same value big-endian.
#pragma once

#include <compare>
#include <cstdint>

namespace jet {

struct RowId {
  uint32_t page = 0;  // 24 bits used
  uint8_t row = 0;

  static constexpr RowId FromPointer(uint32_t pointer) {
    return RowId{pointer >> 8, static_cast<uint8_t>(pointer & 0xFF)};
  }
  constexpr uint32_t pointer() const { return (page << 8) | row; }
  // Page first, then row: the order of a table scan and of index entries.
  auto operator<=>(const RowId&) const = default;
};

}  // namespace jet
