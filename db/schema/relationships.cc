/*
 * Loads relationships from the system table and finds the rows of a table that hold given values.
 * ReadRelationships merges the one-row-per-column-pair form into one Relationship each, and
 * EnforcedRelationshipsOf picks from that list the ones that bind a given table.
 * FindRowsWithValues is independent of both: it seeks through an index that fits the columns, or
 * else scans the table. Both ways compare encoded index keys instead of the values themselves, so
 * that equality means what it means to an index.
 */
#include "db/schema/relationships.h"

#include <algorithm>
#include <map>

#include "db/index/btree.h"
#include "db/text/collation.h"
#include "db/index/index_key.h"

namespace jet {
namespace {

// Relationships use at most as many columns as an index has.
constexpr int32_t kMaxRelationshipColumns = static_cast<int32_t>(kMaxIndexColumns);

// Positions of the MSysRelationships columns in a row's value vector. They start at -1 and are
// valid as subscripts only after FindColumns returns OK.
struct RelationshipColumns {
  int name = -1, grbit = -1, ccolumn = -1, icolumn = -1;
  int object = -1, column = -1, referenced_object = -1, referenced_column = -1;
};

// Looks columns up by name, so their order in the table does not matter. The first missing one
// ends the search with an error, which lets AddRow use the positions unchecked.
Status FindColumns(const JetFile& file, const TableDef& def, RelationshipColumns* out) {
  const std::pair<const char*, int*> wanted[] = {{"szRelationship", &out->name},
                                                 {"grbit", &out->grbit},
                                                 {"ccolumn", &out->ccolumn},
                                                 {"icolumn", &out->icolumn},
                                                 {"szObject", &out->object},
                                                 {"szColumn", &out->column},
                                                 {"szReferencedObject", &out->referenced_object},
                                                 {"szReferencedColumn", &out->referenced_column}};
  for (const auto& [name, index] : wanted) {
    *index = def.FindColumn(name);
    if (*index < 0) {
      return Status::Error(
          err::kCorrupt, "'" + file.name() + "': MSysRelationships has no column '" + name + "'.");
    }
  }
  return Status::OK();
}

// Null or any other non-string value gives an empty string.
std::string Text(const Variant& v) {
  auto* s = std::get_if<std::string>(&v);
  return s != nullptr ? *s : std::string();
}

// Widens the integer types a column may hold. Anything else, Null included, gives -1, which
// AddRow's range check rejects for ccolumn and icolumn.
int32_t Number(const Variant& v) {
  if (auto* l = std::get_if<int32_t>(&v)) return *l;
  if (auto* i = std::get_if<int16_t>(&v)) return *i;
  if (auto* b = std::get_if<uint8_t>(&v)) return *b;
  return -1;
}

Status Bad(const JetFile& file, const std::string& rel, const std::string& what) {
  return Status::Error(err::kCorrupt, "'" + file.name() + "': relationship '" + rel +
                                          "' in "
                                          "MSysRelationships " +
                                          what + ".");
}

// One MSysRelationships row into its relationship (created on first sight).
Status AddRow(const JetFile& file, const RelationshipColumns& rc, const std::vector<Variant>& row,
              std::map<std::string, size_t>* by_name, std::vector<Relationship>* out,
              std::vector<std::vector<bool>>* seen) {
  std::string name = Text(row[rc.name]);
  int32_t count = Number(row[rc.ccolumn]), index = Number(row[rc.icolumn]);
  // Checked before count sizes the vectors and index subscripts them. With count 2 only the
  // indexes 0 and 1 pass.
  if (count < 1 || count > kMaxRelationshipColumns || index < 0 || index >= count) {
    return Bad(file, name, "has column " + std::to_string(index) + " of " + std::to_string(count));
  }
  // The map value is the position the new relationship will take in *out. *out and *seen grow
  // together below, so one position serves both. For a known name emplace changes nothing and
  // returns the existing entry.
  auto [it, added] = by_name->emplace(name, out->size());
  if (added) {
    Relationship r;
    r.name = name;
    r.flags = static_cast<uint32_t>(Number(row[rc.grbit]));
    r.foreign_table = Text(row[rc.object]);
    r.primary_table = Text(row[rc.referenced_object]);
    // Sized in full at once because rows may arrive in any order: if icolumn 1 of 2 comes first,
    // slot 1 is filled and slot 0 waits for its row.
    r.foreign_columns.resize(count);
    r.primary_columns.resize(count);
    out->push_back(std::move(r));
    seen->emplace_back(count, false);
  }
  // These references are taken after the push_back calls, which may move the elements.
  Relationship& r = (*out)[it->second];
  std::vector<bool>& s = (*seen)[it->second];
  // Each later row must repeat the first row's count and fill a slot not yet filled. The flags and
  // both table names come from the first row alone.
  if (static_cast<size_t>(count) != r.foreign_columns.size() || s[index]) {
    return Bad(file, name, "has contradicting rows");
  }
  s[index] = true;
  r.foreign_columns[index] = Text(row[rc.column]);
  r.primary_columns[index] = Text(row[rc.referenced_column]);
  return Status::OK();
}

// Brings UTF-8 names into the code page, the form TextEquals is given here. A name that cannot be
// converted matches only byte for byte.
bool SameName(std::string_view a, std::string_view b) {
  CodePage cp;
  std::string ca, cb;
  if (!cp.FromUtf8(a, &ca).ok() || !cp.FromUtf8(b, &cb).ok()) return a == b;
  return TextEquals(ca, cb);
}

// The real index of `table` whose leading key columns are exactly `columns`
// (in any order), or -1; *order receives the columns in key order.
int IndexOver(const TableDef& def, const std::vector<int>& columns, std::vector<size_t>* order) {
  for (size_t r = 0; r < def.real_indexes.size(); ++r) {
    const RealIndexDef& ri = def.real_indexes[r];
    if (ri.columns.size() < columns.size()) continue;
    // Every key column must resolve, including those past the leading ones, because
    // FindThroughIndex uses each one's position as a subscript to get its type.
    bool known = std::all_of(ri.columns.begin(), ri.columns.end(), [&](const IndexColumn& ic) {
      return def.ColumnIndexByNumber(ic.column_number) >= 0;
    });
    if (!known) continue;
    std::vector<size_t> o;
    for (size_t k = 0; k < columns.size(); ++k) {
      int c = def.ColumnIndexByNumber(ri.columns[k].column_number);
      auto at = std::find(columns.begin(), columns.end(), c);
      if (at == columns.end()) break;
      // o[k] is the place in `columns` of the index's k-th key column. For columns {4, 2} and an
      // index on 2, 4, 7 the result is {1, 0}, so the caller's second value leads the key.
      o.push_back(static_cast<size_t>(at - columns.begin()));
    }
    if (o.size() != columns.size()) continue;
    // A repeated position, such as {0, 0}, would mean that one of the requested columns is not
    // covered and its value would go untested.
    std::vector<size_t> sorted = o;
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) continue;
    *order = std::move(o);
    return static_cast<int>(r);
  }
  return -1;
}

// Seeks with the values put into key order. `kc` describes the whole key while `ordered` may be
// shorter; the prefix then covers the leading columns and the rest of the key is free.
Status FindThroughIndex(Table& table, int real, const std::vector<size_t>& order,
                        const std::vector<Variant>& values, size_t limit, bool* no_match,
                        std::vector<RowId>* out) {
  const TableDef& def = table.def();
  const RealIndexDef& ri = def.real_indexes[real];
  std::vector<IndexKeyColumn> kc;
  for (const IndexColumn& ic : ri.columns) {
    kc.push_back({def.columns[def.ColumnIndexByNumber(ic.column_number)].type, ic.ascending});
  }
  std::vector<Variant> ordered;
  for (size_t k : order) ordered.push_back(values[k]);
  std::string prefix;
  Status s = EncodeSeekPrefix(kc, ordered, table.code_page(), &prefix);
  if (!s.ok()) {
    // A value the column cannot hold matches no row.
    *no_match = s.number() == err::kTypeMismatch;
    return *no_match ? Status::OK() : s;
  }
  BTree tree(table.pager(), def.page, ri.root_page, ri.usage_map);
  JET_RETURN_IF_ERROR(tree.FindPrefix(prefix, out));
  // The limit is applied after the lookup, so it shortens the result but not the search.
  if (limit != 0 && out->size() > limit) out->resize(limit);
  return Status::OK();
}

// Encodes the wanted values once, then encodes the same columns of each row and compares the
// bytes. The direction is given as ascending throughout; any choice would do as long as both sides
// share it.
Status FindByScan(Table& table, const std::vector<int>& columns, const std::vector<Variant>& values,
                  size_t limit, std::vector<RowId>* out) {
  std::vector<IndexKeyColumn> kc;
  for (int c : columns) kc.push_back({table.def().columns[c].type, true});
  std::string target;
  Status s = EncodeIndexKey(kc, values, table.code_page(), &target);
  // A wanted value of the wrong type means no matches, as in the index path. The same error from a
  // stored row, further down, ends the scan as a failure.
  if (!s.ok()) return s.number() == err::kTypeMismatch ? Status::OK() : s;
  std::unique_ptr<Table::Cursor> cursor = table.NewCursor();
  std::vector<Variant> row(columns.size());
  std::string key;
  for (;;) {
    bool has = false;
    JET_RETURN_IF_ERROR(cursor->Next(&has));
    if (!has) break;
    for (size_t k = 0; k < columns.size(); ++k)
      JET_RETURN_IF_ERROR(cursor->Value(columns[k], &row[k]));
    key.clear();
    JET_RETURN_IF_ERROR(EncodeIndexKey(kc, row, table.code_page(), &key));
    if (key != target) continue;
    out->push_back(cursor->row_id());
    // Stops reading as soon as enough rows are found; a limit of 1 makes this a cheap existence
    // test when a match comes early.
    if (limit != 0 && out->size() >= limit) break;
  }
  return Status::OK();
}

}  // namespace

// On an error *out may hold incomplete relationships and must not be used.
Status ReadRelationships(JetFile& file, std::vector<Relationship>* out) {
  out->clear();
  std::unique_ptr<Table> table;
  Status s = file.OpenTable("MSysRelationships", &table);
  if (s.number() == err::kTableNotFound) return Status::OK();
  JET_RETURN_IF_ERROR(s);
  RelationshipColumns rc;
  JET_RETURN_IF_ERROR(FindColumns(file, table->def(), &rc));
  std::map<std::string, size_t> by_name;
  std::vector<std::vector<bool>> seen;
  std::unique_ptr<Table::Cursor> cursor = table->NewCursor();
  std::vector<Variant> row;
  for (;;) {
    bool has = false;
    JET_RETURN_IF_ERROR(cursor->Next(&has));
    if (!has) break;
    JET_RETURN_IF_ERROR(cursor->Values(&row));
    JET_RETURN_IF_ERROR(AddRow(file, rc, row, &by_name, out, &seen));
  }
  // Gaps can be judged only after the last row, since a relationship's rows need not be adjacent.
  // A count of 2 with only icolumn 0 present leaves {true, false} and is reported as corrupt.
  for (size_t i = 0; i < out->size(); ++i) {
    if (std::find(seen[i].begin(), seen[i].end(), false) != seen[i].end()) {
      return Bad(file, (*out)[i].name, "lacks some of its column rows");
    }
  }
  return Status::OK();
}

// The pointers are into `all`, which must outlive the result and stay unchanged. A relationship
// from a table to itself is returned for either value of as_primary.
std::vector<const Relationship*> EnforcedRelationshipsOf(const std::vector<Relationship>& all,
                                                         std::string_view table_name,
                                                         bool as_primary) {
  std::vector<const Relationship*> out;
  for (const Relationship& r : all) {
    if (!r.enforced()) continue;
    if (SameName(as_primary ? r.primary_table : r.foreign_table, table_name)) out.push_back(&r);
  }
  return out;
}

Status FindRowsWithValues(Table& table, const std::vector<int>& columns,
                          const std::vector<Variant>& values, size_t limit,
                          std::vector<RowId>* out) {
  out->clear();
  // An empty column list has to be refused here: IndexOver would accept an index for it, with
  // nothing to match on.
  if (columns.size() != values.size() || columns.empty()) {
    return Status::Error(err::kInvalidArgument,
                         "Row lookup in '" + table.name() + "' needs one value per column.");
  }
  std::vector<size_t> order;
  int real = IndexOver(table.def(), columns, &order);
  if (real < 0) return FindByScan(table, columns, values, limit, out);
  bool no_match = false;
  return FindThroughIndex(table, real, order, values, limit, &no_match, out);
}

}  // namespace jet
