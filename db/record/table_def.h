// TableDef: a table's definition (TDEF), parsed from its page chain.
//
// Pages: 02 01 'V' 'C', u32 next TDEF page (0 = last); the definition is the
// first page whole followed by each continuation page from offset 8. Offsets
// below are into that byte stream.
//   8   u32  definition length (the offset just past the trailer's 0xFFFF)
//   12  u32  row count
//   16  u32  last AutoNumber value issued
//   20  u8   table type: 'N' user, 'S' system
//   21  u16  max column count ever (deleted columns keep their numbers)
//   23  u16  variable-offset slots per row (deleted columns included)
//   25  u16  column count
//   27  u32  logical index count
//   31  u32  real index count
//   35  u32  row pointer to the owned-pages map
//   39  u32  row pointer to the free-space-pages map
//   43  8 x real index: u32 unknown statistic, u32 distinct-key statistic
// then
//   columns, 18 bytes each:  +0 type, +1 u16 number, +3 u16 variable index,
//        +5 u16, +7 u16 (unknown), +9 u16 collation, +11 u16 code page,
//        +13 flags (0x01 fixed, 0x04 AutoNumber, 0x80 hyperlink),
//        +14 u16 offset in the fixed area, +16 u16 length
//   column names: u8 length + code-page bytes each
//   real indexes, 39 bytes each: 10 x (u16 column number or 0xFFFF, u8 order
//        1 = ascending), u32 usage-map pointer, u32 root page, u8 flags
//        (0x01 unique, 0x02 ignore nulls, 0x08 required)
//   logical indexes, 20 bytes each: u32 number, u32 real index, u8 related
//        table type, i32 related logical index, u32 related TDEF page,
//        u8 cascade updates, u8 cascade deletes, u8 kind (1 PK, 2 FK, 0 plain)
//   logical index names: u8 length + bytes each
//   long-value maps: {u16 column number, u32 owned map, u32 free map} per
//        memo/OLE column, then u16 0xFFFF
// Bytes whose meaning is unknown are kept, so Serialize() of an unchanged
// definition reproduces the stream byte for byte.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/codepage.h"
#include "db/page/pager.h"
#include "db/status.h"
#include "db/variant.h"

namespace jet {

class PageAllocator;

inline constexpr uint8_t kColumnFlagFixed = 0x01;
inline constexpr uint8_t kColumnFlagAutoNumber = 0x04;
inline constexpr uint8_t kColumnFlagHyperlink = 0x80;

inline constexpr uint8_t kIndexFlagUnique = 0x01;
inline constexpr uint8_t kIndexFlagIgnoreNulls = 0x02;
inline constexpr uint8_t kIndexFlagRequired = 0x08;

inline constexpr uint8_t kLogicalIndexPrimary = 1;
inline constexpr uint8_t kLogicalIndexForeign = 2;

inline constexpr size_t kTdefHeaderSize = 43;
inline constexpr uint32_t kTdefPageHeader = 8;                         // 02 01 'V' 'C', u32 next
inline constexpr uint32_t kTdefPayload = kPageSize - kTdefPageHeader;  // of a continuation page
inline constexpr size_t kColumnDefSize = 18;
inline constexpr size_t kRealIndexDefSize = 39;
inline constexpr size_t kLogicalIndexDefSize = 20;
inline constexpr size_t kMaxIndexColumns = 10;

struct ColumnDef {
  ColumnType type = ColumnType::kText;  // may hold a value outside the enum
  uint16_t number = 0;                  // null-mask bit number
  uint16_t var_index = 0;               // slot in the row's variable-offset table
  uint16_t unknown5 = 0;
  uint16_t unknown7 = 0;
  uint16_t collation = 0;  // text sort order (1033 = General)
  uint16_t code_page = 0;  // text code page; 0 = the database's
  uint8_t flags = 0;
  uint16_t fixed_offset = 0;  // within the row's fixed area (fixed columns)
  uint16_t length = 0;        // bytes; 0 for Memo and OLE
  std::string name;           // UTF-8
  std::string name_bytes;     // as stored, in the database code page

  bool is_fixed() const { return (flags & kColumnFlagFixed) != 0; }
  bool is_autonumber() const { return (flags & kColumnFlagAutoNumber) != 0; }
  bool is_long_value() const { return type == ColumnType::kMemo || type == ColumnType::kOle; }
  bool is_boolean() const { return type == ColumnType::kBoolean; }
};

struct IndexColumn {
  uint16_t column_number = 0;  // ColumnDef::number
  bool ascending = true;
};

struct RealIndexDef {
  // The 10 (column, order) pairs as stored, unused ones included.
  std::array<uint8_t, 3 * kMaxIndexColumns> raw_columns{};
  std::vector<IndexColumn> columns;  // the used pairs, in key order
  uint32_t usage_map = 0;            // row pointer
  uint32_t root_page = 0;
  uint8_t flags = 0;
  uint32_t stat_unknown = 0;   // TDEF header statistic, first u32
  uint32_t stat_distinct = 0;  // roughly the number of distinct keys

  bool unique() const { return (flags & kIndexFlagUnique) != 0; }
  bool ignore_nulls() const { return (flags & kIndexFlagIgnoreNulls) != 0; }
  // Rebuilds raw_columns from `columns`.
  void EncodeColumns();
};

struct LogicalIndexDef {
  uint32_t number = 0;
  uint32_t real_index = 0;
  uint8_t related_table_type = 0;
  int32_t related_index = -1;
  uint32_t related_table_page = 0;
  uint8_t cascade_updates = 0;
  uint8_t cascade_deletes = 0;
  uint8_t kind = 0;  // kLogicalIndexPrimary, kLogicalIndexForeign or 0
  std::string name;  // UTF-8
  std::string name_bytes;
};

struct LongValueMaps {
  uint16_t column_number = 0;
  uint32_t owned_map = 0;  // row pointers; 0 = no map
  uint32_t free_map = 0;
};

struct TableDef {
  uint32_t page = 0;            // first TDEF page (the table's id & 0xFFFFFF)
  std::vector<uint32_t> pages;  // the chain, first page first
  std::string file_name;        // for messages

  uint32_t length = 0;  // definition length as stored
  uint32_t row_count = 0;
  uint32_t last_autonumber = 0;
  uint8_t table_type = 'N';
  uint16_t max_columns = 0;
  uint16_t var_columns = 0;
  uint32_t owned_map = 0;  // row pointers
  uint32_t free_map = 0;

  std::vector<ColumnDef> columns;  // TDEF order
  std::vector<RealIndexDef> real_indexes;
  std::vector<LogicalIndexDef> logical_indexes;
  std::vector<LongValueMaps> long_value_maps;
  std::string trailing;  // bytes between the 0xFFFF and `length`, if any
  CodePage code_page;    // of names and of text without its own

  // Reads the chain at `page`; names are converted with `code_page`.
  static Status Read(Pager* pager, uint32_t page, const CodePage& code_page, TableDef* out);
  // Brings *this up to date with the chain at `page`. The chain is always
  // read (through the pager, so another process's change is seen), but
  // parsed only when its pages or its bytes differ from what *this
  // serializes to: a definition read or written before and not changed
  // since is kept as it is. On failure *this is unchanged.
  Status Refresh(Pager* pager, uint32_t page, const CodePage& code_page);
  // Parses an already assembled definition stream (fuzzing and tests).
  static Status Parse(std::string_view stream, const std::string& where, const CodePage& code_page,
                      TableDef* out);

  // The definition stream for the current fields (length field recomputed).
  std::string Serialize() const;
  // The same into *out, reusing its buffer.
  void SerializeTo(std::string* out) const;
  // The length of that stream.
  size_t SerializedSize() const;
  // Writes Serialize() over the chain inside the pager's open change. When it
  // needs more pages they come from `allocator` (required only then); pages
  // it no longer needs are given back to it.
  Status Write(Pager* pager, PageAllocator* allocator = nullptr);

  // Column lookups; -1 when absent. Names compare as Jet compares text.
  int FindColumn(std::string_view utf8_name) const;
  int ColumnIndexByNumber(uint16_t number) const;
  const LongValueMaps* FindLongValueMaps(uint16_t column_number) const;
  // Size of the fixed area: the end of the furthest fixed column.
  uint32_t FixedAreaSize() const;
};

}  // namespace jet
