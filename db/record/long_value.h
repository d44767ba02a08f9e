// Long values: Memo and OLE column data.
//
// In the row, the column's variable data starts with a 12-byte header:
//   0  u32  low 30 bits = total length; top two bits = storage kind
//           0x80000000 inline: the bytes follow the header in the row
//           0x40000000 single: the whole value is one row on an LVAL page
//           0x00000000 chain: LVAL rows linked by a leading u32 row pointer
//                      (0 ends the chain); stop after `length` bytes
//   4  u32  row pointer to the (first) LVAL row; 0 when inline
//   8  u32  0
// LVAL pages are data pages whose owner is "LVAL", listed in the column's own
// owned map (TDEF long-value maps).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/page/data_page.h"
#include "db/page/pager.h"
#include "db/page/row_id.h"
#include "db/status.h"

namespace jet {

struct LongValueMaps;
class PageAllocator;

inline constexpr size_t kLongValueHeaderSize = 12;
inline constexpr uint32_t kLongValueInline = 0x80000000u;
inline constexpr uint32_t kLongValueSingle = 0x40000000u;
inline constexpr uint32_t kLongValueLengthMask = 0x3FFFFFFFu;

// Reads the value whose in-row bytes (header and, if inline, data) are
// `field`. Every LVAL row pointer is checked; a chain is bounded by the file's
// page count and by `length`.
Status ReadLongValue(Pager* pager, std::string_view field, std::string* out);
// The total length from the header alone (no page reads).
Status LongValueLength(std::string_view field, uint32_t* length);

// Writing (inside a pager change). Values of at most kLongValueInlineMax bytes
// stay in the row; up to kLongValueSingleMax bytes they take one LVAL row;
// longer ones become a chain. The new LVAL pages and rows are recorded in the
// column's owned and free-space maps.
inline constexpr size_t kLongValueInlineMax = 32;
// One row on an empty page: the page header, one slot, the 4-byte link of a chain piece.
inline constexpr size_t kLongValueSingleMax = kPageSize - kDataPageHeaderSize - 2 - 4;
struct LongValueWriter {
  Pager* pager = nullptr;
  PageAllocator* allocator = nullptr;  // new LVAL pages come from here
  const LongValueMaps* maps = nullptr;
};
Status WriteLongValue(const LongValueWriter& w, std::string_view data, std::string* field);
// Frees the LVAL rows of `field` (no-op for inline values).
Status FreeLongValue(const LongValueWriter& w, std::string_view field);

}  // namespace jet
