#include "db/schema/table_writer.h"

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "db/index/btree.h"
#include "db/schema/column_properties.h"
#include "db/index/index_key.h"
#include "db/schema/relationships.h"
#include "db/schema/schema_cache.h"
#include "db/sql/coerce.h"
#include "db/page/usage_map.h"

namespace jet {
namespace {

// Cascades deeper than this are refused rather than followed: a chain of
// relationships that long is a cycle in practice.
constexpr int kMaxCascadeDepth = 32;

// ---- Messages (Jet's wording, followed by where it happened) -------------

std::string In(const JetFile& file) { return " ('" + file.name() + "')"; }

std::string FieldName(const Table& t, const ColumnDef& c) { return t.name() + "." + c.name; }

Status RequiredError(const JetFile& f, const Table& t, const ColumnDef& c) {
  return Status::Error(err::kRequired,
                       "The field '" + FieldName(t, c) +
                           "' can't contain a Null value because the Required property for "
                           "this field is set to True. Enter a value in this field." +
                           In(f));
}

Status ZeroLengthError(const JetFile& f, const Table& t, const ColumnDef& c) {
  return Status::Error(err::kZeroLength,
                       "Field '" + FieldName(t, c) + "' can't be a zero-length string." + In(f));
}

Status DuplicateError(const JetFile& f, const Table& t, const std::string& index) {
  return Status::Error(err::kDuplicateKey,
                       "The changes you requested to the table were not successful because "
                       "they would create duplicate values in the index, primary key, or "
                       "relationship. (table '" +
                           t.name() + "', index '" + index + "')" + In(f));
}

Status IndexNullError(const JetFile& f, const Table& t, const std::string& index) {
  return Status::Error(err::kIndexNull,
                       "Index or primary key can't contain a Null value. (table '" + t.name() +
                           "', index '" + index + "')" + In(f));
}

// ---- Values ---------------------------------------------------------------

bool IsTextual(ColumnType t) { return t == ColumnType::kText || t == ColumnType::kMemo; }
bool IsEmptyText(const Variant& v) {
  auto* s = std::get_if<std::string>(&v);
  return s != nullptr && s->empty();
}

// ---- Indexes --------------------------------------------------------------

// One column of an index key.
struct KeyPart {
  int column = 0;  // into def().columns
  IndexKeyColumn key;
};

// What the writer needs of one real index.
struct IndexInfo {
  size_t real = 0;             // into def().real_indexes
  std::string name;            // of its first logical index, for messages
  std::vector<KeyPart> parts;  // in key order
  bool unique = false;         // unique flag, or backs the primary key
  bool no_nulls = false;       // required flag, or backs the primary key
  bool ignore_nulls = false;
};

// Every entry of *out is set anew; those it held before lend their buffers.
Status DescribeIndexes(const JetFile& file, const Table& table, std::vector<IndexInfo>* out) {
  const TableDef& def = table.def();
  out->resize(def.real_indexes.size());
  for (size_t r = 0; r < def.real_indexes.size(); ++r) {
    const RealIndexDef& ri = def.real_indexes[r];
    IndexInfo& info = (*out)[r];
    info.real = r;
    info.name.clear();
    info.parts.clear();
    info.unique = ri.unique();
    info.no_nulls = (ri.flags & kIndexFlagRequired) != 0;
    info.ignore_nulls = ri.ignore_nulls();
    const std::string* name = nullptr;
    for (const LogicalIndexDef& li : def.logical_indexes) {
      if (li.real_index != r) continue;
      if (name == nullptr || name->empty() || li.kind == kLogicalIndexPrimary) name = &li.name;
      if (li.kind == kLogicalIndexPrimary) info.unique = info.no_nulls = true;
    }
    if (name != nullptr) info.name = *name;
    info.parts.reserve(ri.columns.size());
    for (const IndexColumn& ic : ri.columns) {
      int c = def.ColumnIndexByNumber(ic.column_number);
      if (c < 0) {
        return Status::Error(err::kCorrupt, "'" + file.name() + "': an index of table '" +
                                                table.name() + "' names column number " +
                                                std::to_string(ic.column_number) +
                                                ", which the table does not have.");
      }
      info.parts.push_back({c, {def.columns[c].type, ic.ascending}});
    }
  }
  return Status::OK();
}

// One row's standing in one index.
struct KeyState {
  std::string key;
  bool any_null = false;
  bool all_null = true;
};

// Each column is appended as it is read, without a copy of the row's values.
Status KeyOf(const IndexInfo& index, const Table& table, const std::vector<Variant>& row,
             KeyState* out) {
  const Variant no(false);
  out->any_null = false;
  out->all_null = true;
  out->key.clear();
  for (const KeyPart& part : index.parts) {
    const int c = part.column;
    const Variant& v = row[c];
    // Yes/No is never Null in a row; a Null there reads as No.
    bool boolean = table.def().columns[c].type == ColumnType::kBoolean;
    bool null = IsNull(v) && !boolean;
    out->any_null |= null;
    out->all_null &= null;
    JET_RETURN_IF_ERROR(
        AppendKeyColumn(part.key, boolean && IsNull(v) ? no : v, table.code_page(), &out->key));
  }
  return Status::OK();
}

// Whether `a` and `b` are the same value bit for bit (0.0 and -0.0 differ),
// so that they make the same index key.
bool Identical(const Variant& a, const Variant& b) {
  if (a.index() != b.index()) return false;
  if (auto* x = std::get_if<double>(&a))
    return std::memcmp(x, &std::get<double>(b), sizeof *x) == 0;
  if (auto* x = std::get_if<float>(&a)) return std::memcmp(x, &std::get<float>(b), sizeof *x) == 0;
  if (auto* x = std::get_if<DateTime>(&a)) {
    return std::memcmp(&x->days, &std::get<DateTime>(b).days, sizeof x->days) == 0;
  }
  return a == b;
}

// Whether `index`'s columns hold identical values in both rows: its key and
// its entry are then the same for both.
bool SameKeyValues(const IndexInfo& index, const std::vector<Variant>& a,
                   const std::vector<Variant>& b) {
  for (const KeyPart& part : index.parts) {
    if (!Identical(a[part.column], b[part.column])) return false;
  }
  return true;
}

// Rows whose entries an "ignore nulls" index leaves out: those whose key
// columns are all Null.
bool HasEntry(const IndexInfo& index, const KeyState& k) {
  return !(index.ignore_nulls && k.all_null);
}

// Each column's evaluated DefaultValue; Null where none, and for AutoNumber.
Status Defaults(const Table& t, const std::vector<ColumnProperties>& props,
                std::vector<Variant>* out) {
  const TableDef& def = t.def();
  out->assign(def.columns.size(), Variant(Null()));
  for (size_t c = 0; c < def.columns.size() && c < props.size(); ++c) {
    const ColumnDef& col = def.columns[c];
    if (col.is_autonumber() || !props[c].default_value) continue;
    JET_RETURN_IF_ERROR(DefaultOf(col, props[c], t.code_page(), &(*out)[c]));
  }
  return Status::OK();
}

// ---- The change in progress -----------------------------------------------

// What one row write at one cascade depth works with. A cascade writes
// other rows one depth deeper, so each depth has its own.
struct Level {
  std::vector<std::optional<Variant>> typed;
  std::vector<Variant> defaults;
  std::vector<Variant> old_row, row, stored;
  std::vector<IndexInfo> indexes;
  std::vector<KeyState> old_keys, keys;
  std::vector<char> same;
};
using Levels = std::vector<std::unique_ptr<Level>>;

// One change of the file: the tables it touches (the caller's and those
// reached through relationships) and what it read about them.
class Session {
 public:
  Session(JetFile& file, Table& first) : file_(file), first_(first), levels_(std::move(Spare())) {}
  ~Session() { Spare() = std::move(levels_); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  Status Insert(Table& t, const RowValues& values, RowId* out);
  Status Update(Table& t, RowId id, const RowValues& values, int depth);
  Status Delete(Table& t, RowId id, int depth);
  Status DefaultsOf(const Table& t, std::vector<Variant>* out);

 private:
  struct OpenTable {
    Table* table = nullptr;
    std::unique_ptr<Table> owned;
  };

  // Sessions come and go with each change; their levels' buffers stay, so
  // that a row write allocates no row or key vectors.
  static Levels& Spare() {
    thread_local Levels spare;
    return spare;
  }
  Level& LevelAt(int depth) {
    while (levels_.size() <= static_cast<size_t>(depth))
      levels_.push_back(std::make_unique<Level>());
    return *levels_[depth];
  }

  Status TableNamed(const std::string& name, Table** out);
  Status Properties(const Table& t, const std::vector<ColumnProperties>** out);
  Status AllRelationships(const std::vector<Relationship>** out);

  Status Prepare(const Table& t, const RowValues& values, bool insert,
                 std::vector<std::optional<Variant>>* typed, std::vector<Variant>* defaults);
  Status Merge(const Table& t, std::vector<std::optional<Variant>>* typed,
               const std::vector<Variant>& old_row, std::vector<Variant>* row);
  // On insert (`numbering`) a Null AutoNumber column is about to get its
  // number, so it is not Null.
  Status CheckColumns(const Table& t, const std::vector<Variant>& row, bool numbering);
  Status CheckIndexes(const Table& t, const std::vector<IndexInfo>& indexes,
                      const std::vector<KeyState>& keys);
  Status KeysOf(const Table& t, const std::vector<IndexInfo>& indexes,
                const std::vector<Variant>& row, std::vector<KeyState>* out);
  // *counted (optional) is set when a new distinct key was counted in t's
  // definition.
  Status AddEntry(Table& t, const IndexInfo& index, const KeyState& k, RowId id,
                  bool* counted = nullptr);
  Status RemoveEntry(Table& t, const IndexInfo& index, const KeyState& k, RowId id);
  BTree TreeOf(const Table& t, const IndexInfo& index) {
    const RealIndexDef& ri = t.def().real_indexes[index.real];
    return BTree(file_.pager(), t.def().page, ri.root_page, ri.usage_map);
  }

  Status CheckParents(const Table& t, const std::vector<Variant>* old_row,
                      const std::vector<Variant>& row);
  Status RelatedRows(const Relationship& rel, const std::vector<Variant>& values, bool all,
                     Table** child, std::vector<int>* fcols, std::vector<RowId>* found);
  Status CascadeDelete(const Table& t, const std::vector<Variant>& old_row, int depth);
  Status CascadeUpdate(const Table& t, const std::vector<Variant>& old_row,
                       const std::vector<Variant>& row, int depth);
  Status ColumnsOf(const Table& t, const std::vector<std::string>& names, std::vector<int>* out);

  JetFile& file_;
  Table& first_;                          // the caller's table
  std::map<uint32_t, OpenTable> tables_;  // the others reached, by TDEF page
  Levels levels_;                         // by cascade depth
};

Status Session::TableNamed(const std::string& name, Table** out) {
  const Catalog* catalog = nullptr;
  JET_RETURN_IF_ERROR(file_.GetCatalog(&catalog));
  const CatalogObject* object = nullptr;
  JET_RETURN_IF_ERROR(catalog->FindTable(name, &object));
  if (object->tdef_page() == first_.def().page) {
    *out = &first_;
    return Status::OK();
  }
  OpenTable& slot = tables_[object->tdef_page()];
  if (slot.table == nullptr) {
    JET_RETURN_IF_ERROR(file_.OpenTable(name, &slot.owned));
    slot.table = slot.owned.get();
  }
  *out = slot.table;
  return Status::OK();
}

// Both read once per open database (db/schema_cache.h).
Status Session::Properties(const Table& t, const std::vector<ColumnProperties>** out) {
  return CachedColumnProperties(file_, t, out);
}

Status Session::AllRelationships(const std::vector<Relationship>** out) {
  return CachedRelationships(file_, out);
}

Status Session::DefaultsOf(const Table& t, std::vector<Variant>* out) {
  const std::vector<ColumnProperties>* props = nullptr;
  JET_RETURN_IF_ERROR(Properties(t, &props));
  return Defaults(t, *props, out);
}

// Converts the written values to their columns' types (by the SQL layer's
// rules, which are Jet's) and, on insert, fills the unwritten columns with
// their defaults.
Status Session::Prepare(const Table& t, const RowValues& values, bool insert,
                        std::vector<std::optional<Variant>>* typed,
                        std::vector<Variant>* defaults) {
  const TableDef& def = t.def();
  if (values.size() > def.columns.size()) {
    return Status::Error(err::kInvalidArgument,
                         "'" + file_.name() + "': " + std::to_string(values.size()) +
                             " values given for table '" + t.name() + "', which has " +
                             std::to_string(def.columns.size()) + " columns.");
  }
  typed->assign(def.columns.size(), std::nullopt);
  if (insert) JET_RETURN_IF_ERROR(DefaultsOf(t, defaults));
  for (size_t c = 0; c < def.columns.size(); ++c) {
    const ColumnDef& col = def.columns[c];
    if (c < values.size() && values[c]) {
      Variant v;
      std::string why;
      if (!sql::ConvertToType(*values[c], col.type, &v, &why)) {
        return Status::Error(err::kTypeMismatch, "Data type mismatch in '" + FieldName(t, col) +
                                                     "': " + why + "." + In(file_));
      }
      (*typed)[c] = std::move(v);
    } else if (insert) {
      (*typed)[c] = std::move((*defaults)[c]);  // the defaults are not used after
    }
  }
  return Status::OK();
}

// Required and AllowZeroLength, over the whole row being saved.
Status Session::CheckColumns(const Table& t, const std::vector<Variant>& row, bool numbering) {
  const std::vector<ColumnProperties>* props = nullptr;
  JET_RETURN_IF_ERROR(Properties(t, &props));
  const TableDef& def = t.def();
  for (size_t c = 0; c < def.columns.size(); ++c) {
    const ColumnDef& col = def.columns[c];
    if ((*props)[c].required && IsNull(row[c]) && col.type != ColumnType::kBoolean &&
        !(numbering && col.is_autonumber())) {
      return RequiredError(file_, t, col);
    }
    if (!(*props)[c].allow_zero_length && IsTextual(col.type) && IsEmptyText(row[c])) {
      return ZeroLengthError(file_, t, col);
    }
  }
  return Status::OK();
}

Status Session::KeysOf(const Table& t, const std::vector<IndexInfo>& indexes,
                       const std::vector<Variant>& row, std::vector<KeyState>* out) {
  out->assign(indexes.size(), KeyState());
  for (size_t i = 0; i < indexes.size(); ++i) {
    JET_RETURN_IF_ERROR(KeyOf(indexes[i], t, row, &(*out)[i]));
  }
  return Status::OK();
}

// Indexes that refuse Nulls. Unique indexes are checked as the entry goes
// in (AddEntry), in the same descent: the change is rolled back whole when
// the key is taken.
Status Session::CheckIndexes(const Table& t, const std::vector<IndexInfo>& indexes,
                             const std::vector<KeyState>& keys) {
  for (size_t i = 0; i < indexes.size(); ++i) {
    if (indexes[i].no_nulls && keys[i].any_null) return IndexNullError(file_, t, indexes[i].name);
  }
  return Status::OK();
}

// A key with a Null column never collides in a unique index: Jet lets a
// unique index hold many such rows.
Status Session::AddEntry(Table& t, const IndexInfo& index, const KeyState& k, RowId id,
                         bool* counted) {
  if (!HasEntry(index, k)) return Status::OK();
  PageAllocator alloc(file_.pager());
  bool new_key = false;
  JET_RETURN_IF_ERROR(TreeOf(t, index).Insert(IndexEntry{k.key, id, 0}, &alloc, &new_key));
  if (index.unique && !k.any_null && !new_key) return DuplicateError(file_, t, index.name);
  JET_RETURN_IF_ERROR(alloc.Flush());
  // Jet counts a key as distinct when it is first added and never counts down.
  if (new_key) {
    ++t.mutable_def()->real_indexes[index.real].stat_distinct;
    if (counted != nullptr) *counted = true;
  }
  return Status::OK();
}

Status Session::RemoveEntry(Table& t, const IndexInfo& index, const KeyState& k, RowId id) {
  if (!HasEntry(index, k)) return Status::OK();
  PageAllocator alloc(file_.pager());
  JET_RETURN_IF_ERROR(TreeOf(t, index).Remove(IndexEntry{k.key, id, 0}, &alloc));
  return alloc.Flush();
}

Status Session::ColumnsOf(const Table& t, const std::vector<std::string>& names,
                          std::vector<int>* out) {
  out->clear();
  for (const std::string& n : names) {
    int c = t.def().FindColumn(n);
    if (c < 0) {
      return Status::Error(err::kCorrupt, "'" + file_.name() + "': a relationship names column '" +
                                              n + "', which table '" + t.name() +
                                              "' does not have.");
    }
    out->push_back(c);
  }
  return Status::OK();
}

std::vector<Variant> Pick(const std::vector<Variant>& row, const std::vector<int>& columns) {
  std::vector<Variant> out;
  for (int c : columns) out.push_back(row[c]);
  return out;
}

bool AnyNull(const std::vector<Variant>& values) {
  for (const Variant& v : values) {
    if (IsNull(v)) return true;
  }
  return false;
}

// A foreign row needs its primary row, unless a related column is Null. On
// update only relationships whose columns changed are checked.
Status Session::CheckParents(const Table& t, const std::vector<Variant>* old_row,
                             const std::vector<Variant>& row) {
  const std::vector<Relationship>* all = nullptr;
  JET_RETURN_IF_ERROR(AllRelationships(&all));
  for (const Relationship* rel : EnforcedRelationshipsOf(*all, t.name(), /*as_primary=*/false)) {
    std::vector<int> fcols;
    JET_RETURN_IF_ERROR(ColumnsOf(t, rel->foreign_columns, &fcols));
    std::vector<Variant> values = Pick(row, fcols);
    if (AnyNull(values)) continue;
    if (old_row != nullptr && Pick(*old_row, fcols) == values) continue;
    Table* parent = nullptr;
    JET_RETURN_IF_ERROR(TableNamed(rel->primary_table, &parent));
    std::vector<int> pcols;
    JET_RETURN_IF_ERROR(ColumnsOf(*parent, rel->primary_columns, &pcols));
    std::vector<RowId> found;
    JET_RETURN_IF_ERROR(FindRowsWithValues(*parent, pcols, values, 1, &found));
    if (found.empty()) {
      return Status::Error(err::kRelatedRecordRequired,
                           "You can't add or change a record because a related record is "
                           "required in table '" +
                               parent->name() + "'. (relationship '" + rel->name + "')" +
                               In(file_));
    }
  }
  return Status::OK();
}

// Whether `a` and `b`, values of `columns`, are equal as an index compares them.
Status SameKey(const Table& t, const std::vector<int>& columns, const std::vector<Variant>& a,
               const std::vector<Variant>& b, bool* same) {
  std::vector<IndexKeyColumn> kc;
  for (int c : columns) kc.push_back({t.def().columns[c].type, true});
  std::string ka, kb;
  JET_RETURN_IF_ERROR(EncodeIndexKey(kc, a, t.code_page(), &ka));
  JET_RETURN_IF_ERROR(EncodeIndexKey(kc, b, t.code_page(), &kb));
  *same = ka == kb;
  return Status::OK();
}

Status RelatedRecordsError(const JetFile& f, const Table& child, const Relationship& rel) {
  return Status::Error(err::kRelatedRecordsExist,
                       "The record cannot be deleted or changed because table '" + child.name() +
                           "' includes related records. (relationship '" + rel.name + "')" + In(f));
}

// The rows of `rel`'s foreign table whose related columns (*fcols) hold
// `values`: all of them when `all`, else the first only (enough to refuse).
Status Session::RelatedRows(const Relationship& rel, const std::vector<Variant>& values, bool all,
                            Table** child, std::vector<int>* fcols, std::vector<RowId>* found) {
  JET_RETURN_IF_ERROR(TableNamed(rel.foreign_table, child));
  JET_RETURN_IF_ERROR(ColumnsOf(**child, rel.foreign_columns, fcols));
  return FindRowsWithValues(**child, *fcols, values, all ? 0 : 1, found);
}

Status Session::CascadeDelete(const Table& t, const std::vector<Variant>& old_row, int depth) {
  const std::vector<Relationship>* all = nullptr;
  JET_RETURN_IF_ERROR(AllRelationships(&all));
  for (const Relationship* rel : EnforcedRelationshipsOf(*all, t.name(), /*as_primary=*/true)) {
    std::vector<int> pcols;
    JET_RETURN_IF_ERROR(ColumnsOf(t, rel->primary_columns, &pcols));
    std::vector<Variant> values = Pick(old_row, pcols);
    if (AnyNull(values)) continue;
    Table* child = nullptr;
    std::vector<int> fcols;
    std::vector<RowId> found;
    JET_RETURN_IF_ERROR(RelatedRows(*rel, values, rel->cascade_deletes(), &child, &fcols, &found));
    if (found.empty()) continue;
    if (!rel->cascade_deletes()) return RelatedRecordsError(file_, *child, *rel);
    for (RowId r : found) JET_RETURN_IF_ERROR(Delete(*child, r, depth + 1));
  }
  return Status::OK();
}

Status Session::CascadeUpdate(const Table& t, const std::vector<Variant>& old_row,
                              const std::vector<Variant>& row, int depth) {
  const std::vector<Relationship>* all = nullptr;
  JET_RETURN_IF_ERROR(AllRelationships(&all));
  for (const Relationship* rel : EnforcedRelationshipsOf(*all, t.name(), /*as_primary=*/true)) {
    std::vector<int> pcols;
    JET_RETURN_IF_ERROR(ColumnsOf(t, rel->primary_columns, &pcols));
    std::vector<Variant> old_values = Pick(old_row, pcols);
    std::vector<Variant> new_values = Pick(row, pcols);
    if (old_values == new_values || AnyNull(old_values)) continue;
    Table* child = nullptr;
    std::vector<int> fcols;
    std::vector<RowId> found;
    JET_RETURN_IF_ERROR(
        RelatedRows(*rel, old_values, rel->cascade_updates(), &child, &fcols, &found));
    if (found.empty()) continue;
    if (!rel->cascade_updates()) {
      // Still related when the new values equal the old as an index compares
      // them (a change of letter case only).
      bool same = false;
      JET_RETURN_IF_ERROR(SameKey(t, pcols, old_values, new_values, &same));
      if (same) continue;
      return RelatedRecordsError(file_, *child, *rel);
    }
    RowValues change(child->def().columns.size());
    for (size_t i = 0; i < fcols.size(); ++i) change[fcols[i]] = new_values[i];
    for (RowId r : found) JET_RETURN_IF_ERROR(Update(*child, r, change, depth + 1));
  }
  return Status::OK();
}

// Checks come before the writes they guard, except the unique-key check,
// made as each entry goes in, and the relationship check, which runs once
// the row is in its indexes (a row may be its own parent); a failure rolls
// the whole change back.
Status Session::Insert(Table& t, const RowValues& values, RowId* out) {
  Level& lv = LevelAt(0);
  std::vector<std::optional<Variant>>& typed = lv.typed;
  JET_RETURN_IF_ERROR(Prepare(t, values, /*insert=*/true, &typed, &lv.defaults));
  const TableDef& def = t.def();
  std::vector<Variant>& row = lv.row;
  row.resize(def.columns.size());
  for (size_t c = 0; c < def.columns.size(); ++c) {
    if (typed[c]) {
      row[c] = std::move(*typed[c]);
    } else {
      row[c] = Null();
    }
    if (def.columns[c].type == ColumnType::kBoolean && IsNull(row[c])) row[c] = false;
  }
  // An AutoNumber column left Null gets its number from Table: never Null.
  JET_RETURN_IF_ERROR(CheckColumns(t, row, /*numbering=*/true));

  RowId id;
  // The definition changes again when a key is counted: it is stored once,
  // below. The stored row (with its AutoNumber) is what the indexes must
  // describe.
  std::vector<Variant>& stored = lv.stored;
  JET_RETURN_IF_ERROR(t.InsertRowLeavingDefinition(row, &id, &stored));
  std::vector<IndexInfo>& indexes = lv.indexes;
  JET_RETURN_IF_ERROR(DescribeIndexes(file_, t, &indexes));
  std::vector<KeyState>& keys = lv.keys;
  JET_RETURN_IF_ERROR(KeysOf(t, indexes, stored, &keys));
  JET_RETURN_IF_ERROR(CheckIndexes(t, indexes, keys));
  for (size_t i = 0; i < indexes.size(); ++i) {
    JET_RETURN_IF_ERROR(AddEntry(t, indexes[i], keys[i], id));
  }
  JET_RETURN_IF_ERROR(CheckParents(t, nullptr, stored));
  // The row count changed, and a counted key too, perhaps: stored once here.
  JET_RETURN_IF_ERROR(t.WriteDefinition());
  if (out != nullptr) *out = id;
  return Status::OK();
}

// The row `old_row` becomes with the written values (moved out of *typed);
// an AutoNumber column keeps its number.
Status Session::Merge(const Table& t, std::vector<std::optional<Variant>>* typed,
                      const std::vector<Variant>& old_row, std::vector<Variant>* row) {
  const TableDef& def = t.def();
  *row = old_row;
  for (size_t c = 0; c < def.columns.size(); ++c) {
    if (!(*typed)[c]) continue;
    Variant& v = *(*typed)[c];  // taken: the typed values are not used after
    if (def.columns[c].type == ColumnType::kBoolean && IsNull(v)) v = false;
    if (def.columns[c].is_autonumber() && v != old_row[c]) {
      return Status::Error(err::kFieldNotUpdatable, "Field '" + FieldName(t, def.columns[c]) +
                                                        "' can't be updated (AutoNumber)." +
                                                        In(file_));
    }
    (*row)[c] = std::move(v);
  }
  return Status::OK();
}

Status Session::Update(Table& t, RowId id, const RowValues& values, int depth) {
  if (depth > kMaxCascadeDepth) {
    return Status::Error(err::kNotSupported, "'" + file_.name() +
                                                 "': cascading updates go deeper than " +
                                                 std::to_string(kMaxCascadeDepth) + " tables.");
  }
  Level& lv = LevelAt(depth);
  std::vector<std::optional<Variant>>& typed = lv.typed;
  JET_RETURN_IF_ERROR(Prepare(t, values, /*insert=*/false, &typed, &lv.defaults));
  std::vector<Variant>& old_row = lv.old_row;
  std::vector<Variant>& row = lv.row;
  JET_RETURN_IF_ERROR(t.ReadRow(id, &old_row));
  JET_RETURN_IF_ERROR(Merge(t, &typed, old_row, &row));
  JET_RETURN_IF_ERROR(CheckColumns(t, row, /*numbering=*/false));

  std::vector<IndexInfo>& indexes = lv.indexes;
  JET_RETURN_IF_ERROR(DescribeIndexes(file_, t, &indexes));
  std::vector<KeyState>& old_keys = lv.old_keys;
  std::vector<KeyState>& keys = lv.keys;
  keys.resize(indexes.size());
  JET_RETURN_IF_ERROR(KeysOf(t, indexes, old_row, &old_keys));
  // An index whose columns the update leaves as they were keeps its entry:
  // its new key, the old one, is not encoded again.
  std::vector<char>& same = lv.same;
  same.assign(indexes.size(), 0);
  for (size_t i = 0; i < indexes.size(); ++i) {
    same[i] = SameKeyValues(indexes[i], old_row, row);
    if (same[i]) {
      keys[i].key.clear();
      keys[i].any_null = old_keys[i].any_null;
      keys[i].all_null = old_keys[i].all_null;
    } else {
      JET_RETURN_IF_ERROR(KeyOf(indexes[i], t, row, &keys[i]));
    }
  }
  JET_RETURN_IF_ERROR(CheckIndexes(t, indexes, keys));

  JET_RETURN_IF_ERROR(t.UpdateRow(id, row));
  bool counted = false;
  for (size_t i = 0; i < indexes.size(); ++i) {
    if (same[i]) continue;
    bool had = HasEntry(indexes[i], old_keys[i]), has = HasEntry(indexes[i], keys[i]);
    if (had && has && old_keys[i].key == keys[i].key) continue;
    JET_RETURN_IF_ERROR(RemoveEntry(t, indexes[i], old_keys[i], id));
    JET_RETURN_IF_ERROR(AddEntry(t, indexes[i], keys[i], id, &counted));
  }
  JET_RETURN_IF_ERROR(CheckParents(t, &old_row, row));
  if (counted) JET_RETURN_IF_ERROR(t.mutable_def()->Write(file_.pager()));
  return CascadeUpdate(t, old_row, row, depth);
}

Status Session::Delete(Table& t, RowId id, int depth) {
  if (depth > kMaxCascadeDepth) {
    return Status::Error(err::kNotSupported, "'" + file_.name() +
                                                 "': cascading deletes go deeper than " +
                                                 std::to_string(kMaxCascadeDepth) + " tables.");
  }
  Level& lv = LevelAt(depth);
  std::vector<Variant>& old_row = lv.old_row;
  Status s = t.ReadRow(id, &old_row);
  // A row a cascade reached twice is already gone.
  if (!s.ok() && depth > 0 && s.number() == err::kNoCurrentRecord) return Status::OK();
  JET_RETURN_IF_ERROR(s);
  std::vector<IndexInfo>& indexes = lv.indexes;
  JET_RETURN_IF_ERROR(DescribeIndexes(file_, t, &indexes));
  std::vector<KeyState>& keys = lv.keys;
  JET_RETURN_IF_ERROR(KeysOf(t, indexes, old_row, &keys));
  // The row write stores the definition; removing entries leaves it as it is.
  JET_RETURN_IF_ERROR(t.DeleteRow(id));
  for (size_t i = 0; i < indexes.size(); ++i) {
    JET_RETURN_IF_ERROR(RemoveEntry(t, indexes[i], keys[i], id));
  }
  return CascadeDelete(t, old_row, depth);
}

// Runs `op` as one change: commit on success; on any failure roll back and
// re-read the table, so the file and `table` are as they were.
template <typename Op>
Status AsOneChange(JetFile& file, Table& table, Op op) {
  Pager* pager = file.pager();
  if (pager->in_change()) {
    return Status::Error(err::kInternal,
                         "'" + file.name() + "': a row write began inside another change.");
  }
  JET_RETURN_IF_ERROR(pager->BeginChange());
  Status s = table.Reload();
  if (s.ok()) {
    Session session(file, table);
    s = op(session);
  }
  if (s.ok()) s = pager->Commit();
  // A write to a system table may change what the schema cache holds
  // (relationships, properties).
  if (s.ok() && table.def().table_type == 'S') file.ReloadCatalog();
  if (!s.ok()) {
    pager->Rollback();
    table.Reload().ok();  // the reason reported is the write's, not this
    if (s.description().find(file.name()) == std::string::npos) {
      s = Status::Error(s.number(), s.description() + In(file));
    }
  }
  return s;
}

}  // namespace

Status InsertRow(JetFile& file, Table& table, const RowValues& values, RowId* out) {
  return AsOneChange(file, table, [&](Session& s) { return s.Insert(table, values, out); });
}

Status UpdateRow(JetFile& file, Table& table, RowId id, const RowValues& values) {
  return AsOneChange(file, table, [&](Session& s) { return s.Update(table, id, values, 0); });
}

Status DeleteRow(JetFile& file, Table& table, RowId id) {
  return AsOneChange(file, table, [&](Session& s) { return s.Delete(table, id, 0); });
}

Status NewRowValues(JetFile& file, const Table& table, std::vector<Variant>* out) {
  const std::vector<ColumnProperties>* props = nullptr;
  JET_RETURN_IF_ERROR(CachedColumnProperties(file, table, &props));
  return Defaults(table, *props, out);
}

}  // namespace jet
