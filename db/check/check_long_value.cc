// Long-value checks: each Memo/OLE column's LVAL pages and maps, every value
// stored in a row (inline, single LVAL row or chain), and LVAL rows that no
// value uses.
#include <unordered_set>

#include "db/check/check_internal.h"
#include "db/page/data_page.h"
#include "db/record/long_value.h"
#include "db/record/row.h"

namespace jet::check_internal {
namespace {

// Checks long values from both ends: from a column's maps to its pages, from each stored field to
// the LVAL rows it names, and last from the pages back to rows that nothing named. CheckLongValues
// loads an LvColumn per usable map entry, then passes the fields of each row to CheckField, which
// goes by the kind bits to an inline test, CheckSingle or CheckChain. The last two fetch rows
// through ReadLvalRow and record them in the Checker with UseLvalRow. CheckUnusedLvalRows reads
// that record, so it must run after all of the table's rows.
struct LvColumn {
  size_t index = 0;  // in TableDef::columns
  std::string who;
  UsageMap owned;
  // True only when the entry names a map and that map could be read. While it is false,
  // ReadLvalRow refuses every pointer of the column.
  bool has_pages = false;
};

void LoadColumn(Checker& c, const LongValueMaps& m, LvColumn* col) {
  col->has_pages = m.owned_map != 0 && c.ReadMap(m.owned_map, col->who + " LVAL map", &col->owned);
  UsageMap free_map;
  // The free-space map is read even when the LVAL map failed, because ReadMap also records its row
  // as used; otherwise CheckMapPages could list that row as a map nothing uses.
  if (m.free_map != 0 && c.ReadMap(m.free_map, col->who + " LVAL free-space map", &free_map) &&
      col->has_pages) {
    for (uint32_t n : free_map.Pages()) {
      if (!col->owned.Contains(n)) {
        c.Problem(col->who + ": LVAL free-space map lists page " + std::to_string(n) +
                  ", which is not in its LVAL map");
      }
    }
  }
  if (!col->has_pages) return;
  // Each column gets an owner of its own, so a page listed by the LVAL maps of two columns shows
  // up as a conflict in Claim.
  const OwnerId owner = c.AddOwner(col->who + " (LVAL page)");
  for (uint32_t n : col->owned.Pages()) {
    c.Claim(n, owner);
    std::shared_ptr<const PageBytes> page;
    if (c.ReadPage(n, col->who, &page)) {
      // Its problems are reported; its rows are judged where values use them.
      (void)CheckDataPageHeader(c, n, *page, col->who + " LVAL", &kLvalOwner);
    }
  }
}

// The LVAL row at `pointer`, which must be live and on a page of the column.
bool ReadLvalRow(Checker& c, const LvColumn& col, uint32_t pointer, const std::string& who,
                 std::shared_ptr<const PageBytes>* page, std::string_view* row) {
  const RowId at = RowId::FromPointer(pointer);
  // Tested before the read: a pointer into another column's pages is refused even if a well-formed
  // row lies there.
  if (!col.has_pages || !col.owned.Contains(at.page)) {
    c.Problem(who + ": points to LVAL row " + RowText(at) +
              ", on a page not in the column's LVAL map");
    return false;
  }
  if (!c.ReadPage(at.page, who, page)) return false;
  DataPage dp(**page);
  if (dp.type() != kPageTypeData || dp.owner() != kLvalOwner)
    return false;  // reported with the page
  Status s = dp.Row(at.row, PageWhere(at.page), row);
  if (!s.ok()) {
    c.Problem(who + ": " + s.description());
    return false;
  }
  if ((dp.slot(at.row) & (kSlotDeleted | kSlotOverflow)) != 0) {
    c.Problem(who + ": points to LVAL row " + RowText(at) + ", which is deleted (slot " +
              Hex16(dp.slot(at.row)) + ")");
    return false;
  }
  return true;
}

void CheckSingle(Checker& c, const LvColumn& col, uint32_t pointer, uint32_t length,
                 const std::string& who) {
  // `row` is a view into the bytes `page` holds, so `page` must stay in scope as long as `row` is
  // used.
  std::shared_ptr<const PageBytes> page;
  std::string_view row;
  if (!ReadLvalRow(c, col, pointer, who, &page, &row)) return;
  // Recorded before the length is compared, so a row of the wrong length is not listed as unused
  // too. The result can be ignored because UseLvalRow reports sharing itself.
  c.UseLvalRow(pointer, who);
  if (row.size() != length) {
    c.Problem(who + ": length " + std::to_string(length) + " but its LVAL row " +
              RowText(RowId::FromPointer(pointer)) + " holds " + std::to_string(row.size()) +
              " bytes");
  }
}

// A chain: each LVAL row is a u32 pointer to the next (0 ends) and data. The
// rows before the last hold fewer than `length` bytes, all of them at least.
void CheckChain(Checker& c, const LvColumn& col, uint32_t pointer, uint32_t length,
                const std::string& who) {
  std::unordered_set<uint32_t> seen;
  uint64_t before_last = 0, total = 0;
  size_t rows = 0;
  while (pointer != 0) {
    // Links come from the file and may form a ring; stopping at the first repeat ends the loop
    // before this value would claim the same row twice.
    if (!seen.insert(pointer).second) {
      c.Problem(who + ": LVAL chain loops back to row " + RowText(RowId::FromPointer(pointer)));
      return;
    }
    std::shared_ptr<const PageBytes> page;
    std::string_view row;
    if (!ReadLvalRow(c, col, pointer, who, &page, &row)) return;
    c.UseLvalRow(pointer, who);
    if (row.size() < 4) {
      c.Problem(who + ": LVAL chain row " + RowText(RowId::FromPointer(pointer)) + " has " +
                std::to_string(row.size()) + " bytes, less than its 4-byte link");
      return;
    }
    // Holds the data bytes of the rows before the current one. With rows of 100, 100 and 50 data
    // bytes, the loop ends with total 250 and before_last 200: length 230 passes, 260 is too long
    // for the chain, and 200 is already complete without the last row.
    before_last = total;
    total += row.size() - 4;
    ++rows;
    pointer = GetU32(reinterpret_cast<const uint8_t*>(row.data()));
  }
  if (total < length) {
    c.Problem(who + ": length " + std::to_string(length) + " but its LVAL chain of " +
              std::to_string(rows) + " rows holds " + std::to_string(total) + " bytes");
  } else if (before_last >= length) {
    c.Problem(who + ": length " + std::to_string(length) + " is complete before the last of its " +
              std::to_string(rows) + " LVAL chain rows");
  }
}

void CheckField(Checker& c, const LvColumn& col, std::string_view field, const std::string& who) {
  ++c.stats().long_values;
  if (field.size() < kLongValueHeaderSize) {
    c.Problem(who + ": long-value field of " + std::to_string(field.size()) +
              " bytes, shorter than its 12-byte header");
    return;
  }
  const auto* b = reinterpret_cast<const uint8_t*>(field.data());
  const uint32_t word = GetU32(b);
  // The first word carries the length in its masked bits and the kind in the rest. A kind of 0
  // means a chain, so a chain has no bit of its own.
  const uint32_t length = word & kLongValueLengthMask;
  const uint32_t pointer = GetU32(b + 4);
  switch (word & ~kLongValueLengthMask) {
    case kLongValueInline:
      // Must match exactly: a field of 20 bytes has 8 after its header, so its length must be 8.
      if (field.size() - kLongValueHeaderSize != length) {
        c.Problem(who + ": inline long value of length " + std::to_string(length) + " holds " +
                  std::to_string(field.size() - kLongValueHeaderSize) + " bytes");
      }
      return;
    case kLongValueSingle: CheckSingle(c, col, pointer, length, who); return;
    case 0:
      if (pointer == 0) {
        c.Problem(who + ": LVAL chain of length " + std::to_string(length) +
                  " without a first row");
        return;
      }
      CheckChain(c, col, pointer, length, who);
      return;
    default:
      c.Problem(who + ": long-value header " + Hex(field.substr(0, 4)) + " has both kind bits set");
  }
}

// Live LVAL rows that no value uses are space Jet can never give back.
void CheckUnusedLvalRows(Checker& c, const LvColumn& col) {
  for (uint32_t n : col.owned.Pages()) {
    std::shared_ptr<const PageBytes> page;
    // Goes to the pager directly, and drops the header status below, because LoadColumn has
    // already reported these pages.
    if (!c.pager()->Get(n, &page).ok()) continue;
    DataPage dp(*page);
    if (dp.type() != kPageTypeData || dp.owner() != kLvalOwner || !dp.CheckHeader("").ok())
      continue;
    // A RowId keeps the row in one byte, so slot 256 would wrap round to row 0.
    // CheckDataPageHeader reports too many slots but does not stop the walk.
    for (uint16_t i = 0; i < dp.slot_count() && i < 256; ++i) {
      const RowId id{n, static_cast<uint8_t>(i)};
      const uint16_t flags = dp.slot(i) & (kSlotDeleted | kSlotOverflow);
      std::string_view row;
      if (!dp.Row(i, "", &row).ok()) {
        c.Problem(col.who + ": LVAL row " + RowText(id) + " has offsets outside its page");
        continue;
      }
      if (flags == (kSlotDeleted | kSlotOverflow)) continue;
      if (flags != 0) {
        c.Problem(col.who + ": LVAL row " + RowText(id) + " has slot flags " + Hex16(dp.slot(i)));
      } else if (!c.LvalRowUsed(id.pointer())) {
        c.GroupedProblem(col.who + ", unused LVAL rows",
                         col.who + ": LVAL row " + RowText(id) + " is live but no value uses it");
      }
    }
  }
}

}  // namespace

void CheckLongValues(Checker& c, const CheckedTable& t) {
  const TableDef& d = t.def;
  std::vector<LvColumn> cols;
  for (const LongValueMaps& m : d.long_value_maps) {
    const int ci = d.ColumnIndexByNumber(m.column_number);
    if (ci < 0 || !d.columns[static_cast<size_t>(ci)].is_long_value()) continue;  // reported
    LvColumn col;
    col.index = static_cast<size_t>(ci);
    col.who = t.who + ", column '" + d.columns[col.index].name + "'";
    LoadColumn(c, m, &col);
    cols.push_back(std::move(col));
  }
  if (cols.empty()) return;
  std::vector<RawValue> raw;
  for (const LiveRow& row : t.rows) {
    if (!CrackRow(d, row.bytes, "", &raw).ok()) continue;  // reported with the rows
    for (const LvColumn& col : cols) {
      // `raw` runs parallel to the table's columns but may be shorter; a null value has no field
      // to check.
      if (col.index >= raw.size() || !raw[col.index].present) continue;
      CheckField(c, col, raw[col.index].bytes,
                 "row " + RowText(row.id) + " of " + t.who + ", column '" +
                     d.columns[col.index].name + "'");
    }
  }
  for (const LvColumn& col : cols) {
    if (col.has_pages) CheckUnusedLvalRows(c, col);
  }
}

}  // namespace jet::check_internal
