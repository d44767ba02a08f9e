// Table checks: the TDEF, the owned and free-space maps, data pages, rows,
// overflow rows, the row count and the last AutoNumber.
#include <algorithm>
#include <unordered_map>

#include "db/check/check_internal.h"
#include "db/text/collation.h"
#include "db/page/data_page.h"
#include "db/record/row.h"

namespace jet::check_internal {
namespace {

// Checks one table from its definition down to its rows. CheckTable reads the TDEF, claims its
// pages, runs the definition checks, notes what the table's logical indexes refer to, and then
// starts the walks over rows, long values and indexes. CheckTableRows sorts the slots of the owned
// pages by their flags, joins overflow headers to relocated rows and leaves the live rows in
// CheckedTable::rows, which the later walks take as input. CheckRelations stands apart: it uses
// what CheckTable noted for every table, so it runs after the last one.
bool KnownType(ColumnType t) {
  const uint8_t v = static_cast<uint8_t>(t);
  return (v >= 0x01 && v <= 0x0C) || v == 0x0F || v == 0x10;
}

std::string ColumnWho(const CheckedTable& t, const ColumnDef& col) {
  return t.who + ", column '" + col.name + "'";
}

void CheckTdefChain(Checker& c, const CheckedTable& t) {
  const TableDef& d = t.def;
  // The first page covers kPageSize bytes of the length and each further page kTdefPayload,
  // rounded up. One byte over kPageSize gives 1 + kTdefPayload / kTdefPayload = 2 pages, and
  // kPageSize + kTdefPayload + 1 gives 3.
  const size_t needed =
      d.length <= kPageSize ? 1 : 1 + (d.length - kPageSize + kTdefPayload - 1) / kTdefPayload;
  if (d.pages.size() > needed) {
    c.Problem(t.who + ": the TDEF chain has " + std::to_string(d.pages.size()) +
              " pages, its length " + std::to_string(d.length) + " needs " +
              std::to_string(needed));
  }
  for (uint32_t p : d.pages) {
    std::shared_ptr<const PageBytes> page;
    if (c.ReadPage(p, t.who, &page) && (*page)[1] != 0x01) {
      c.Problem(PageWhere(p) + " (" + t.who + "): byte 1 is " + std::to_string((*page)[1]) +
                ", not 1");
    }
  }
  if (d.table_type != 'N' && d.table_type != 'S') {
    c.Problem(t.who + ": table type byte is " + std::to_string(d.table_type) +
              ", neither 'N' (user) nor 'S' (system)");
  }
  if (!d.trailing.empty()) {
    c.Problem(t.who + ": definition length " + std::to_string(d.length) + " runs " +
              std::to_string(d.trailing.size()) + " bytes past the long-value map list's end");
  }
}

void CheckColumns(Checker& c, const CheckedTable& t) {
  const TableDef& d = t.def;
  std::set<uint16_t> numbers, var_slots;
  std::vector<std::pair<uint32_t, uint32_t>> fixed;  // [start, end) in the fixed area
  for (const ColumnDef& col : d.columns) {
    const std::string who = ColumnWho(t, col);
    if (!KnownType(col.type)) {
      c.Problem(who + ": unknown column type " + std::to_string(static_cast<int>(col.type)));
    }
    if (!numbers.insert(col.number).second) {
      c.Problem(who + ": column number " + std::to_string(col.number) + " is used twice");
    }
    if (col.number >= d.max_columns) {
      c.Problem(who + ": column number " + std::to_string(col.number) +
                " is not below the TDEF's column maximum " + std::to_string(d.max_columns));
    }
    const uint32_t size = StoredSize(col.type);
    // A stored size of 0 means the type has no set size, so its declared length is not compared
    // here.
    if (size != 0 && col.length != size) {
      c.Problem(who + ": length " + std::to_string(col.length) + " for a " +
                ColumnTypeName(col.type) + " column (" + std::to_string(size) + " expected)");
    }
    if ((col.type == ColumnType::kText || col.type == ColumnType::kBinary) && col.length > 255) {
      c.Problem(who + ": length " + std::to_string(col.length) + " is over 255");
    }
    // Leaving here keeps booleans out of both the overlap test and the variable-slot test, since
    // they take no room in either area.
    if (col.is_boolean()) continue;  // stored in the null mask only
    if (col.is_fixed()) {
      fixed.emplace_back(col.fixed_offset, uint32_t{col.fixed_offset} + col.length);
    } else {
      if (col.var_index >= d.var_columns) {
        c.Problem(who + ": variable slot " + std::to_string(col.var_index) +
                  " is not below the TDEF's count " + std::to_string(d.var_columns));
      }
      if (!var_slots.insert(col.var_index).second) {
        c.Problem(who + ": variable slot " + std::to_string(col.var_index) + " is used twice");
      }
    }
  }
  for (size_t i = 0; i < d.columns.size(); ++i) {
    for (size_t j = i + 1; j < d.columns.size(); ++j) {
      if (TextEquals(d.columns[i].name_bytes, d.columns[j].name_bytes)) {
        c.Problem(t.who + ": two columns named '" + d.columns[j].name + "'");
      }
    }
  }
  if (d.columns.size() > d.max_columns) {
    c.Problem(t.who + ": " + std::to_string(d.columns.size()) +
              " columns, more than the TDEF's column maximum " + std::to_string(d.max_columns));
  }
  // Once sorted by start, comparing neighbours is enough to find out whether columns overlap: if a
  // range reaches into a later one, it also reaches into the one right after it. The ends are
  // exclusive, so [0, 4) and [4, 8) pass, while [0, 4) and [2, 6) are reported at offset 2.
  std::sort(fixed.begin(), fixed.end());
  for (size_t i = 1; i < fixed.size(); ++i) {
    if (fixed[i].first < fixed[i - 1].second) {
      c.Problem(t.who + ": fixed columns overlap at offset " + std::to_string(fixed[i].first));
    }
  }
}

void CheckIndexDefinitions(Checker& c, const CheckedTable& t) {
  const TableDef& d = t.def;
  for (size_t i = 0; i < d.real_indexes.size(); ++i) {
    const RealIndexDef& x = d.real_indexes[i];
    const std::string who = t.who + ", real index " + std::to_string(i);
    if (x.columns.empty()) c.Problem(who + ": no key columns");
    for (const IndexColumn& ic : x.columns) {
      if (d.ColumnIndexByNumber(ic.column_number) < 0) {
        c.Problem(who + ": key column number " + std::to_string(ic.column_number) +
                  " is not a column of the table");
      }
    }
    if (x.root_page == 0 || x.root_page >= c.page_count()) {
      c.Problem(who + ": root page " + std::to_string(x.root_page) + " is outside the file");
    }
  }
  for (const LogicalIndexDef& l : d.logical_indexes) {
    // The bound on real_index is tested before it is used as a subscript, because the vector
    // access does not check it.
    if (l.kind == kLogicalIndexPrimary && l.real_index < d.real_indexes.size() &&
        !d.real_indexes[l.real_index].unique()) {
      c.Problem(t.who + ", index '" + l.name +
                "': a primary key on a real index that is not unique");
    }
  }
  // Logical indexes are numbered 0..n-1, each number once.
  std::vector<bool> seen(d.logical_indexes.size(), false);
  for (const LogicalIndexDef& l : d.logical_indexes) {
    // The bound comes first so that `seen` is not read past its end. With three indexes numbered
    // 0, 2, 2 the second 2 is reported; no separate test for the gap at 1 is needed, since n
    // different numbers below n leave none out.
    if (l.number >= seen.size() || seen[l.number]) {
      c.Problem(t.who + ", index '" + l.name + "': logical index number " +
                std::to_string(l.number) + " is repeated or not below the count " +
                std::to_string(d.logical_indexes.size()));
    } else {
      seen[l.number] = true;
    }
  }
}

void CheckLongValueMapList(Checker& c, const CheckedTable& t) {
  const TableDef& d = t.def;
  std::set<uint16_t> listed;
  // The list is checked both ways: each entry must name a Memo or OLE column once, and each such
  // column must have an entry. CheckLongValues skips bad entries silently and relies on the report
  // made here.
  for (const LongValueMaps& m : d.long_value_maps) {
    const int ci = d.ColumnIndexByNumber(m.column_number);
    if (ci < 0 || !d.columns[static_cast<size_t>(ci)].is_long_value()) {
      c.Problem(t.who + ": long-value maps listed for column number " +
                std::to_string(m.column_number) + ", which is not a Memo or OLE column");
    }
    if (!listed.insert(m.column_number).second) {
      c.Problem(t.who + ": long-value maps listed twice for column number " +
                std::to_string(m.column_number));
    }
  }
  for (const ColumnDef& col : d.columns) {
    if (col.is_long_value() && !listed.count(col.number)) {
      c.Problem(ColumnWho(t, col) + ": no long-value maps in the TDEF");
    }
  }
}

}  // namespace

// The four parts only read `t.def` and do not depend on each other's outcome, so one bad
// definition can yield problems from several of them. The definition must have been read
// successfully before this is called.
void CheckDefinition(Checker& c, const CheckedTable& t) {
  CheckTdefChain(c, t);
  CheckColumns(c, t);
  CheckIndexDefinitions(c, t);
  CheckLongValueMapList(c, t);
}

void CheckRelations(Checker& c) {
  for (const Checker::Relation& r : c.relations()) {
    if (r.table != 0 && !c.IsTablePage(r.table)) {
      c.Problem(r.who + ": relates to page " + std::to_string(r.table) +
                ", which is not the TDEF of a table");
    } else if (r.table != 0 && r.index != -1) {
      const int64_t count = c.LogicalIndexCount(r.table);
      // A count of -1 means the related table's definition could not be read, so the reference is
      // left unjudged. With a count of 3, indexes 0 to 2 pass and 3 is reported, as is a negative
      // number other than the -1 that stands for none.
      if (count >= 0 && (r.index < 0 || r.index >= count)) {
        c.Problem(r.who + ": names logical index " + std::to_string(r.index) + " of TDEF " +
                  std::to_string(r.table) + ", which has " + std::to_string(count));
      }
    }
    if (r.index != -1 && r.table == 0) {
      c.Problem(r.who + ": names related index " + std::to_string(r.index) +
                " but no related table");
    }
  }
}

namespace {

// Gathered over all pages of a table before anything is resolved, because an overflow header may
// lead to a row on a page that comes later. The rows are copies, so they outlive the pages they
// were read from.
struct PageRows {
  std::vector<LiveRow> live;                          // slot flags 0
  std::vector<std::pair<RowId, uint32_t>> headers;    // 0x4000 slot -> target
  std::unordered_map<uint32_t, std::string> targets;  // 0x8000 rows by pointer
};

void CollectPageRows(Checker& c, const CheckedTable& t, uint32_t n, const PageBytes& page,
                     PageRows* out) {
  DataPage dp(page);
  for (uint16_t i = 0; i < dp.slot_count() && i < 256; ++i) {
    const RowId id{n, static_cast<uint8_t>(i)};
    std::string_view row;
    Status s = dp.Row(i, PageWhere(n), &row);
    if (!s.ok()) {
      c.Problem(t.who + ": " + s.description());
      continue;
    }
    const uint16_t flags = dp.slot(i) & (kSlotDeleted | kSlotOverflow);
    if (flags == (kSlotDeleted | kSlotOverflow)) continue;  // deleted
    if (flags == kSlotDeleted) {
      // An empty relocated row is not kept, so it is never reported as an orphan, and a header
      // that points to it is reported as having no target.
      if (!row.empty()) out->targets.emplace(id.pointer(), std::string(row));
    } else if (flags == kSlotOverflow) {
      // The header's whole content is one row pointer. A header of another size is dropped, so the
      // row it was meant to lead to may be listed as an orphan as well.
      if (row.size() != 4) {
        c.Problem("row " + RowText(id) + " of " + t.who + ": overflow header of " +
                  std::to_string(row.size()) + " bytes, not 4");
        continue;
      }
      out->headers.emplace_back(id, GetU32(reinterpret_cast<const uint8_t*>(row.data())));
    } else {
      out->live.push_back(LiveRow{id, std::string(row)});
    }
  }
}

// Each overflow header must lead to an unshared 0x8000 row on a page of the
// same table; the row counts as live at the header's address.
void ResolveOverflowRows(Checker& c, CheckedTable* t, PageRows* rows) {
  // Remembers the first header that reached each target. A second header to the same target is
  // reported and adds no live row, so the relocated data is counted once.
  std::unordered_map<uint32_t, RowId> used;  // target -> header
  for (const auto& header_target : rows->headers) {
    const RowId header = header_target.first;
    const uint32_t pointer = header_target.second;
    const RowId target = RowId::FromPointer(pointer);
    const std::string who = "row " + RowText(header) + " of " + t->who;
    auto it = rows->targets.find(pointer);
    if (it == rows->targets.end()) {
      c.Problem(who + ": overflow header points to " + RowText(target) +
                ", which is not a relocated (0x8000) row on a page of the table");
      continue;
    }
    auto [u, inserted] = used.emplace(pointer, header);
    if (!inserted) {
      c.Problem(who + ": overflow header points to " + RowText(target) + ", the relocated row of " +
                RowText(u->second) + " already");
      continue;
    }
    rows->live.push_back(LiveRow{header, it->second});
  }
  // A relocated row no header leads to is data no scan will ever see.
  std::vector<uint32_t> orphans;
  for (const auto& target : rows->targets) {
    if (!used.count(target.first)) orphans.push_back(target.first);
  }
  // `targets` is unordered; sorting gives the problem lines a fixed order by pointer.
  std::sort(orphans.begin(), orphans.end());
  for (uint32_t pointer : orphans) {
    c.Problem("row " + RowText(RowId::FromPointer(pointer)) + " of " + t->who +
              ": a relocated (0x8000) row that no overflow header points to");
  }
}

// What the row cracker leaves open: the row's size and column count, its
// variable-column count, and variable data starting after the fixed area.
void CheckRowShape(Checker& c, const CheckedTable& t, const LiveRow& row,
                   const std::vector<RawValue>& raw) {
  // Call this only for a row that CrackRow has accepted: reading byte 0 and the byte before the
  // null mask relies on the row being long enough.
  const TableDef& d = t.def;
  const std::string who = "row " + RowText(row.id) + " of " + t.who;
  if (row.bytes.size() > kMaxRowSize) {
    c.Problem(who + ": " + std::to_string(row.bytes.size()) + " bytes, over the row limit of " +
              std::to_string(kMaxRowSize));
  }
  const uint32_t count = static_cast<uint8_t>(row.bytes[0]);
  if (count > d.max_columns) {
    c.Problem(who + ": holds " + std::to_string(count) +
              " columns, the table never had more than " + std::to_string(d.max_columns));
  }
  // For a 40-byte row whose first byte says 10 columns, the mask takes (10 + 7) / 8 = 2 bytes and
  // starts at 38, so the variable-column count is byte 37.
  if (d.var_columns > 0) {
    // The null mask ends the row; the variable-column count sits before it.
    const size_t mask_at = row.bytes.size() - (count + 7) / 8;
    const uint32_t v = static_cast<uint8_t>(row.bytes[mask_at - 1]);
    if (v > d.var_columns) {
      c.Problem(who + ": holds " + std::to_string(v) + " variable columns, the table has " +
                std::to_string(d.var_columns) + " slots");
    }
    for (const ColumnDef& col : d.columns) {
      // Only variable columns that this row is wide enough to include, and whose slot lies at or
      // past the row's own count, go on to the mask test.
      if (col.is_fixed() || col.is_boolean() || col.number >= count || col.var_index < v) continue;
      // Column 10 is bit 2 of mask byte 1; a set bit means the value is present.
      if ((static_cast<uint8_t>(row.bytes[mask_at + col.number / 8]) >> (col.number % 8)) & 1) {
        c.Problem(who + ", column '" + col.name + "': marked present, but the row holds only " +
                  std::to_string(v) + " variable columns");
      }
    }
  }
  // Starts at 1 for the column-count byte, from whose end the fixed offsets are measured. A fixed
  // column at offset 4 with length 4 ends at 1 + 4 + 4 = 9, so variable data may start at 9 but
  // not at 8.
  size_t fixed_end = 1;
  for (const ColumnDef& col : d.columns) {
    if (col.is_fixed() && !col.is_boolean() && col.number < count) {
      fixed_end = std::max(fixed_end, size_t{1} + col.fixed_offset + col.length);
    }
  }
  for (size_t i = 0; i < d.columns.size() && i < raw.size(); ++i) {
    const ColumnDef& col = d.columns[i];
    if (col.is_fixed() || col.is_boolean() || !raw[i].present || raw[i].bytes.empty()) continue;
    // The cracked values are views into `row.bytes`, which is what makes this subtraction an
    // offset. `raw` must therefore come from this same row object, not from a copy of it.
    const size_t start = static_cast<size_t>(raw[i].bytes.data() - row.bytes.data());
    if (start < fixed_end) {
      c.Problem(who + ", column '" + col.name + "': variable data at offset " +
                std::to_string(start) + ", inside the fixed area (to " + std::to_string(fixed_end) +
                ")");
    }
  }
}

void CheckRowValues(Checker& c, const CheckedTable& t, const LiveRow& row,
                    const std::vector<RawValue>& raw, int64_t* max_autonumber) {
  const TableDef& d = t.def;
  CheckRowShape(c, t, row, raw);
  for (size_t i = 0; i < d.columns.size() && i < raw.size(); ++i) {
    const ColumnDef& col = d.columns[i];
    const RawValue& v = raw[i];
    if (!v.present || col.is_boolean()) continue;
    // A lambda, so that the text is built only for values that have a problem.
    auto who = [&] {
      return "row " + RowText(row.id) + " of " + t.who + ", column '" + col.name + "'";
    };
    const uint32_t size = StoredSize(col.type);
    if (size != 0 && v.bytes.size() != size) {
      c.Problem(who() + ": value of " + std::to_string(v.bytes.size()) + " bytes, " +
                std::to_string(size) + " expected");
      // Skips the remaining tests, which also keeps the AutoNumber read below away from a value of
      // the wrong size.
      continue;
    }
    if ((col.type == ColumnType::kText || col.type == ColumnType::kBinary) &&
        v.bytes.size() > col.length) {
      c.Problem(who() + ": value of " + std::to_string(v.bytes.size()) + " bytes in a column of " +
                std::to_string(col.length));
    }
    if (col.is_autonumber() && col.type == ColumnType::kLong) {
      const auto value =
          static_cast<int32_t>(GetU32(reinterpret_cast<const uint8_t*>(v.bytes.data())));
      *max_autonumber = std::max<int64_t>(*max_autonumber, value);
    }
  }
}

}  // namespace

void CheckTableRows(Checker& c, CheckedTable* t) {
  const TableDef& d = t->def;
  UsageMap owned, free_map;
  const bool owned_ok = c.ReadMap(d.owned_map, t->who + " owned-pages map", &owned);
  // Read before the early return below, so that the free-space map's row is recorded as used even
  // when the owned-pages map is unreadable.
  const bool free_ok = c.ReadMap(d.free_map, t->who + " free-space map", &free_map);
  if (!owned_ok) return;
  const OwnerId owner = c.AddOwner(t->who + " (data page)");
  PageRows rows;
  for (uint32_t n : owned.Pages()) {
    c.Claim(n, owner);
    std::shared_ptr<const PageBytes> page;
    if (!c.ReadPage(n, t->who, &page)) continue;
    // A page refused here adds no rows, so it can also cause a row-count mismatch and overflow
    // headers without a target.
    if (!CheckDataPageHeader(c, n, *page, t->who + " data", &d.page)) continue;
    CollectPageRows(c, *t, n, *page, &rows);
  }
  if (free_ok) {
    for (uint32_t n : free_map.Pages()) {
      if (!owned.Contains(n)) {
        c.Problem(t->who + ": free-space map lists page " + std::to_string(n) +
                  ", which is not in its owned-pages map");
      }
    }
  }
  // Has to wait until every owned page is collected, and must come before the live rows are moved
  // out, since it appends the relocated ones to them.
  ResolveOverflowRows(c, t, &rows);
  t->rows = std::move(rows.live);
  // Relocated rows were appended at the end under their headers' addresses; sorting restores the
  // RowId order that CheckedTable promises.
  std::sort(t->rows.begin(), t->rows.end(),
            [](const LiveRow& a, const LiveRow& b) { return a.id < b.id; });

  int64_t max_autonumber = 0;
  std::vector<RawValue> raw;
  for (const LiveRow& row : t->rows) {
    const std::string where = "row " + RowText(row.id) + " of " + t->who;
    Status s = CrackRow(d, row.bytes, where, &raw);
    if (!s.ok()) {
      c.GroupedProblem(t->who + ", damaged rows", s.description());
      // The damaged row stays in `t->rows`: it still counts towards the row count, and later walks
      // have to crack it again and handle the failure themselves.
      continue;
    }
    CheckRowValues(c, *t, row, raw, &max_autonumber);
  }
  if (d.row_count != t->rows.size()) {
    c.Problem(t->who + ": row count is " + std::to_string(d.row_count) + ", the table has " +
              std::to_string(t->rows.size()) + " live rows");
  }
  // Only a stored number below the largest value is a problem. With 12 stored and 15 found it is
  // reported; with 20 stored and 15 found it passes. Since the maximum starts at 0, negative
  // values do not affect it.
  if (max_autonumber > int64_t{d.last_autonumber}) {
    c.Problem(t->who + ": last AutoNumber is " + std::to_string(d.last_autonumber) +
              ", below the largest value " + std::to_string(max_autonumber));
  }
  c.stats().rows += t->rows.size();
}

void CheckTable(Checker& c, const std::string& name, uint32_t tdef_page, CheckedTable* out) {
  CheckedTable local;
  // Work goes straight into the caller's object when there is one. If the definition cannot be
  // read, that object has only its name and `who` newly set.
  CheckedTable& t = out ? *out : local;
  t.name = name;
  t.who = "table '" + name + "' (TDEF " + std::to_string(tdef_page) + ")";
  Status s = TableDef::Read(c.pager(), tdef_page, c.code_page(), &t.def);
  if (!s.ok()) {
    c.Problem(t.who + ": " + s.description());
    return;
  }
  const OwnerId owner = c.AddOwner(t.who + " (definition)");
  for (uint32_t p : t.def.pages) c.Claim(p, owner);
  CheckDefinition(c, t);
  // Noted only after a successful read, which is how CheckRelations tells an unread table from one
  // without indexes.
  c.NoteLogicalIndexCount(tdef_page, t.def.logical_indexes.size());
  for (const LogicalIndexDef& l : t.def.logical_indexes) {
    // Only noted here, because the related table may not have been read yet.
    c.NoteRelation({t.who + ", index '" + l.name + "'", l.related_table_page, l.related_index});
  }
  // The rows come first: this call fills `t.rows`, which the long-value walk then goes through.
  CheckTableRows(c, &t);
  CheckLongValues(c, t);
  CheckIndexes(c, t);
  ++c.stats().tables;
}

}  // namespace jet::check_internal
