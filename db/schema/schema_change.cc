/*
 * Turns a Create Table or Create Index statement into new pages and system-table rows. Both run
 * through AsOneChange, which joins or opens a pager change and has the file reload its catalog
 * afterwards. A new table is checked and built in memory as a TableDef, then given its pages, maps
 * and roots, then listed in MSysObjects and MSysACEs under an id equal to its TDEF page. A new
 * index joins the opened table's TableDef; its entries are made and checked before its tree is
 * built. The TDEF is written last of a table's own pages, once the map pointers and roots are
 * known.
 */
#include "db/schema/schema_change.h"

#include "db/jet_date.h"

#include <algorithm>
#include <memory>
#include <span>

#include "db/index/btree.h"
#include "db/schema/catalog.h"
#include "db/text/collation.h"
#include "db/page/data_page.h"
#include "db/page/header.h"
#include "db/index/index_key.h"
#include "db/index/index_page.h"
#include "db/schema/property_blob.h"
#include "db/record/table.h"
#include "db/page/usage_map.h"

namespace jet {

namespace {

// Counted in code page bytes: CheckName measures the converted name, not the UTF-8 text of the
// statement.
constexpr size_t kMaxNameLength = 64;
constexpr size_t kMaxColumns = 255;
constexpr uint8_t kUserColumnFlags = 0x02;
constexpr uint8_t kCascadeNone = 0x04;  // both cascade bytes of a non-relationship index [observed]
// A map row takes 133 bytes plus 2 for its place in the page's row list, 135 in all. The division
// rounds down, so a remainder too small for another row stays unused.
constexpr size_t kMapRowsPerPage = (kPageSize - kDataPageHeaderSize) / (kMapRowLength + 2);

// The ACEs Jet gives a new table: Admin, the workgroup's Admins group and
// SID 02 01, each with all rights (ACM 0x000FFEFF), not inheritable [observed].
constexpr uint32_t kNewTableAcm = 0x000FFEFF;

// The Admins group of one workgroup, the one that occurs in most fixtures
// (testV1997, test2V1997, indexTestV1997, testIndexCodesV1997, nwind)
// [observed]; any workgroup's Admins SID would do.
const uint8_t kWorkgroupAdminsSid[] = {
    0x01, 0xdb, 0x87, 0x93, 0x20, 0x81, 0x4f, 0xab, 0x38, 0xdf, 0x56, 0x1a, 0x17, 0x23, 0x6a,
    0x4b, 0x11, 0x72, 0xcc, 0x76, 0xe4, 0x77, 0x6c, 0xb1, 0x72, 0xdf, 0x56, 0x1a, 0x17, 0x23,
    0x6a, 0x4b, 0x11, 0xdf, 0x56, 0x1a, 0x17, 0x23, 0x6a, 0x4b, 0x11, 0xdf, 0x56, 0x1a, 0x17,
    0x23, 0x6a, 0x4b, 0x11, 0xdf, 0x56, 0x1a, 0x17, 0x23, 0x6a, 0x4b, 0x11, 0x72, 0xcc, 0x76,
    0xe4, 0x77, 0x6c, 0xb1, 0x72, 0xdf, 0x56, 0x1a, 0x17, 0x23, 0x6a, 0x4b, 0x11, 0xdf, 0x56,
    0x1a, 0x17, 0x23, 0x6a, 0x4b, 0x11, 0xdf, 0x56, 0x1a, 0x17, 0x23, 0x6a, 0x4b, 0x11, 0xdf,
    0x56, 0x1a, 0x17, 0x23, 0x6a, 0x4b, 0x11, 0xdf, 0x56, 0x1a, 0x17, 0x23};

Status Invalid(const std::string& what) { return Status::Error(err::kInvalidArgument, what); }

std::string Quote(const std::string& s) { return "'" + s + "'"; }

// --- Pager change scope ---

// Begins a change unless the caller has one open; Finish commits or rolls
// back only a change it began.
class ChangeScope {
 public:
  explicit ChangeScope(Pager* pager) : pager_(pager) {}
  // When a change is already open, owned_ stays false and Finish then neither commits nor rolls
  // back: what was written so far is the caller's to keep or drop.
  Status Begin() {
    if (pager_->in_change()) return Status::OK();
    owned_ = true;
    return pager_->BeginChange();
  }
  Status Finish(Status s) {
    if (!owned_) return s;
    if (s.ok()) return pager_->Commit();
    // The status returned is still the failure that led here, not the outcome of the rollback.
    pager_->Rollback();
    return s;
  }

 private:
  Pager* pager_;
  bool owned_ = false;
};

// --- Columns ---

// The length field Jet writes: a value's size, 1 for Yes/No (whose value is
// its null-mask bit and takes no room in the row).
uint16_t FixedSize(ColumnType t) {
  return t == ColumnType::kBoolean ? 1 : static_cast<uint16_t>(StoredSize(t));
}

// Decides how LayOutColumns places a column. It has to agree with BuildColumn, whose default case
// sets kColumnFlagFixed: a type listed here but left to that case would be flagged as fixed yet
// get a slot in the variable table.
bool IsVariable(ColumnType t) {
  return t == ColumnType::kText || t == ColumnType::kBinary || t == ColumnType::kMemo ||
         t == ColumnType::kOle;
}

// Jet's rule for object names: 1 to 64 characters, not starting with a
// blank, without control characters or any of . ! ` [ ].
bool ValidNameCharacters(std::string_view bytes) {
  if (bytes.empty() || bytes[0] == ' ') return false;
  for (char ch : bytes) {
    // Plain char may be signed, and then a byte such as 0xE9 would be negative and fall under the
    // control character test. The cast keeps accented letters valid.
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == '.' || c == '!' || c == '`' || c == '[' || c == ']') return false;
  }
  return true;
}

// On success *bytes holds the name in the database's code page, the form that definitions store
// and the duplicate checks compare. Length and characters are checked on that form, so in a
// single-byte code page an accented letter counts once even where UTF-8 needs two bytes for it.
Status CheckName(const std::string& what, const std::string& name, const CodePage& cp,
                 std::string* bytes) {
  if (name.empty()) return Invalid("The " + what + " name is empty.");
  Status s = cp.FromUtf8(name, bytes);
  if (!s.ok())
    return Invalid("The " + what + " name " + Quote(name) +
                   " has characters the database's code page lacks.");
  if (bytes->size() > kMaxNameLength)
    return Invalid("The " + what + " name " + Quote(name) + " is longer than 64 characters.");
  if (!ValidNameCharacters(*bytes))
    return Invalid(Quote(name) + " isn't a valid " + what +
                   " name: it may not start with a blank "
                   "or contain control characters, '.', '!', '`', '[' or ']'.");
  return Status::OK();
}

// Fills in what follows from the column's own declaration. Its number, offset and variable slot
// depend on the columns before it and are left to LayOutColumns. *out is assigned only on success.
Status BuildColumn(const sql::ColumnDefinition& c, const CodePage& cp, ColumnDef* out) {
  ColumnDef d;
  JET_RETURN_IF_ERROR(CheckName("column", c.name, cp, &d.name_bytes));
  d.name = c.name;
  d.type = c.type;
  d.collation = kGeneralSortOrder;
  d.code_page = static_cast<uint16_t>(cp.number());
  d.flags = kUserColumnFlags;
  switch (c.type) {
    case ColumnType::kText:
    case ColumnType::kBinary:
      if (c.size < 1 || c.size > 255)
        return Invalid("The width of column " + Quote(c.name) + " must be from 1 to 255.");
      d.length = static_cast<uint16_t>(c.size);
      break;
    case ColumnType::kMemo:
    case ColumnType::kOle: d.length = 0; break;
    case ColumnType::kNumeric:
      return Status::Error(err::kNotSupported,
                           "Column " + Quote(c.name) + ": the Numeric type is not supported.");
    default:
      d.length = FixedSize(c.type);
      // Yes/No has length 1 by now, so a 0 can only come from StoredSize and is taken to mean a
      // type without a known width.
      if (d.length == 0) return Invalid("Column " + Quote(c.name) + " has an unknown type.");
      d.flags |= kColumnFlagFixed;
  }
  if (c.auto_number) {
    if (c.type != ColumnType::kLong)
      return Invalid("Only a Long column can be a counter (" + Quote(c.name) + ").");
    d.flags |= kColumnFlagAutoNumber;
  }
  *out = std::move(d);
  return Status::OK();
}

// --- Indexes ---

// One index to make: its columns (TDEF column numbers), flags and kind.
struct IndexSpec {
  std::string name;
  std::vector<IndexColumn> columns;
  uint8_t flags = 0;
  uint8_t kind = 0;
};

// Turns column names into the column numbers an index stores, keeping the order given, which is
// the key order. The numbers come from LayOutColumns, so for a new table that has to run first.
// The bool of each pair is true for ascending.
Status ResolveIndexColumns(const TableDef& def, const std::string& index,
                           const std::vector<std::pair<std::string, bool>>& names,
                           std::vector<IndexColumn>* out) {
  if (names.empty()) return Invalid("Index " + Quote(index) + " has no columns.");
  if (names.size() > kMaxIndexColumns)
    return Invalid("Index " + Quote(index) + " has more than 10 columns.");
  out->clear();
  for (const auto& [name, ascending] : names) {
    int i = def.FindColumn(name);
    if (i < 0)
      return Status::Error(err::kItemNotFound,
                           "Index " + Quote(index) + ": there is no column " + Quote(name) + ".");
    const ColumnDef& c = def.columns[static_cast<size_t>(i)];
    if (c.is_long_value())
      return Invalid("Index " + Quote(index) + ": Memo and OLE Object column " + Quote(name) +
                     " cannot be indexed.");
    // Compares numbers rather than names, so two spellings that FindColumn resolves to the same
    // column also count as a repeat.
    for (const IndexColumn& prev : *out)
      if (prev.column_number == c.number)
        return Invalid("Index " + Quote(index) + " names column " + Quote(name) + " twice.");
    out->push_back(IndexColumn{c.number, ascending});
  }
  return Status::OK();
}

bool HasLogicalIndex(const TableDef& def, const std::string& name_bytes) {
  for (const LogicalIndexDef& l : def.logical_indexes)
    if (TextEquals(l.name_bytes, name_bytes)) return true;
  return false;
}

bool HasPrimaryKey(const TableDef& def) {
  for (const LogicalIndexDef& l : def.logical_indexes)
    if (l.kind == kLogicalIndexPrimary) return true;
  return false;
}

// Adds the real and logical definitions of `wanted` (map and root filled in
// later) and keeps the logical definitions sorted by name.
Status AddIndexDef(const IndexSpec& wanted, const CodePage& cp, TableDef* def) {
  // The checks come before the first push_back, so a refused index leaves *def as it was, without
  // a real index that no logical one names.
  std::string name_bytes;
  JET_RETURN_IF_ERROR(CheckName("index", wanted.name, cp, &name_bytes));
  if (HasLogicalIndex(*def, name_bytes))
    return Invalid("Table already has an index named " + Quote(wanted.name) + ".");
  if (wanted.kind == kLogicalIndexPrimary && HasPrimaryKey(*def))
    return Invalid("Table already has a primary key; " + Quote(wanted.name) +
                   " cannot be another.");
  RealIndexDef r;
  r.columns = wanted.columns;
  r.flags = wanted.flags;
  r.EncodeColumns();
  LogicalIndexDef l;
  // Both numbers are the list sizes before the new entries go in, so the first index of a table
  // gets 0 and 0. A logical index keeps its number when the sort below moves it.
  l.number = static_cast<uint32_t>(def->logical_indexes.size());
  l.real_index = static_cast<uint32_t>(def->real_indexes.size());
  l.cascade_updates = kCascadeNone;
  l.cascade_deletes = kCascadeNone;
  l.kind = wanted.kind;
  l.name = wanted.name;
  l.name_bytes = name_bytes;
  def->real_indexes.push_back(std::move(r));
  def->logical_indexes.push_back(std::move(l));
  // Only the logical list is sorted. The real list stays in creation order because real_index
  // points into it by position, and CreateIndexInChange finds its new index at the back. For
  // example, PrimaryKey made first (number 0) and City second (number 1) are stored as City 1,
  // PrimaryKey 0, and each still names its own real index.
  std::stable_sort(def->logical_indexes.begin(), def->logical_indexes.end(),
                   [](const LogicalIndexDef& a, const LogicalIndexDef& b) {
                     return CompareText(a.name_bytes, b.name_bytes) < 0;
                   });
  return Status::OK();
}

// Tries the base name, then the base with 1, 2 and so on appended: with PrimaryKey and PrimaryKey1
// taken, the result is PrimaryKey2. The search is bounded, so the last name it can return, ending
// in 999, has not been tested; AddIndexDef still refuses it if it is taken.
std::string UniqueIndexName(const TableDef& def, const std::string& base, const CodePage& cp) {
  std::string name = base;
  for (int n = 1; n < 1000; ++n) {
    std::string bytes;
    // A name that cannot be converted is returned as it is, so that CheckName, called from
    // AddIndexDef, reports the reason.
    if (!cp.FromUtf8(name, &bytes).ok() || !HasLogicalIndex(def, bytes)) return name;
    name = base + std::to_string(n);
  }
  return name;
}

// The indexes of a Create Table, in statement order: the columns' own
// `primary key` and `unique`, then the `constraint` clauses.
Status AddStatementIndexes(const sql::CreateTableStatement& stmt, const CodePage& cp,
                           TableDef* def) {
  // A column declared both `primary key` and `unique` gets two indexes over the same column: Id
  // would have PrimaryKey and Id. A second primary key, whether from another column or from a
  // constraint, is refused by AddIndexDef.
  for (const sql::ColumnDefinition& c : stmt.columns) {
    if (!c.primary_key && !c.unique) continue;
    IndexSpec wanted;
    JET_RETURN_IF_ERROR(ResolveIndexColumns(*def, c.name, {{c.name, true}}, &wanted.columns));
    if (c.primary_key) {
      wanted.name = UniqueIndexName(*def, "PrimaryKey", cp);
      wanted.flags = kIndexFlagUnique | kIndexFlagRequired;
      wanted.kind = kLogicalIndexPrimary;
      JET_RETURN_IF_ERROR(AddIndexDef(wanted, cp, def));
    }
    if (c.unique) {
      wanted.name = UniqueIndexName(*def, c.name, cp);
      wanted.flags = kIndexFlagUnique;
      wanted.kind = 0;
      JET_RETURN_IF_ERROR(AddIndexDef(wanted, cp, def));
    }
  }
  for (const sql::TableConstraint& k : stmt.constraints) {
    IndexSpec wanted;
    bool primary = k.kind == sql::ConstraintKind::kPrimaryKey;
    // A name written in the statement is used unchanged, so a clash with an earlier index is an
    // error. Only made-up names are varied until they are free.
    if (!k.name.empty()) {
      wanted.name = k.name;
    } else {
      // The test for an empty list guards columns[0]; ResolveIndexColumns then refuses the
      // constraint for having no columns.
      std::string base = primary || k.columns.empty() ? "PrimaryKey" : k.columns[0];
      wanted.name = UniqueIndexName(*def, base, cp);
    }
    std::vector<std::pair<std::string, bool>> cols;
    for (const std::string& n : k.columns) cols.emplace_back(n, true);
    JET_RETURN_IF_ERROR(ResolveIndexColumns(*def, wanted.name, cols, &wanted.columns));
    wanted.flags = primary ? kIndexFlagUnique | kIndexFlagRequired : kIndexFlagUnique;
    wanted.kind = primary ? kLogicalIndexPrimary : 0;
    JET_RETURN_IF_ERROR(AddIndexDef(wanted, cp, def));
  }
  return Status::OK();
}

// --- Properties ---

// The LvProp blob of a new table (empty when no column has a property).
Status ColumnPropertiesBlob(const sql::CreateTableStatement& stmt, const TableDef& def,
                            const CodePage& cp, std::string* out) {
  PropertyBlob blob;
  for (size_t i = 0; i < stmt.columns.size(); ++i) {
    const sql::ColumnDefinition& c = stmt.columns[i];
    // Statement and definition columns run in parallel, since BuildTableDef adds one definition
    // per declared column in order. The group is made even if nothing is put in it.
    PropertyGroup* g = blob.FindOrAdd(PropertyTarget::kColumn, def.columns[i].name_bytes);
    if (!c.auto_number) g->Set(BoolProperty("Required", c.not_null));
    if (c.type == ColumnType::kText || c.type == ColumnType::kMemo)
      g->Set(BoolProperty("AllowZeroLength", true));
    if (c.has_default) {
      std::string bytes;
      if (!cp.FromUtf8(c.default_text, &bytes).ok())
        return Invalid("The default of column " + Quote(c.name) +
                       " has characters the database's code page lacks.");
      g->Set(TextProperty("DefaultValue", std::move(bytes)));
    }
  }
  // Looks at the properties and not at the number of groups, because each column has a group by
  // now. A table whose only column is a counter without a default has one empty group and so gets
  // no blob.
  bool empty = std::all_of(blob.groups.begin(), blob.groups.end(),
                           [](const PropertyGroup& g) { return g.properties.empty(); });
  out->clear();
  if (!empty) *out = blob.Serialize();
  return Status::OK();
}

// --- Pages ---

// Places new map rows: on `first` while it has room (an existing map page),
// then on new owner-0 data pages of up to 15 map rows each, as Jet fills them.
class MapPages {
 public:
  MapPages(Pager* pager, PageAllocator* alloc, uint32_t first = 0)
      : pager_(pager), alloc_(alloc), first_(first) {}
  // Adds one empty map row and gives back its pointer, the page number above a low byte for the
  // row. The existing page, if one was given, is tried once: first_ is cleared, and when that page
  // is full later rows go to new pages.
  Status Add(uint32_t* where) {
    if (first_ != 0) {
      JET_RETURN_IF_ERROR(pager_->GetMutable(first_, &page_));
      page_no_ = first_;
      // Counts only rows added here, not those the page already holds. On an existing page it is
      // therefore AddRow failing, rather than the count, that shows the page is full.
      rows_ = 0;
      first_ = 0;
    }
    uint16_t slot = 0;
    // The order of the tests matters: AddRow changes the page when it succeeds, so it runs only
    // when there is a page and the count allows another row. On a new page the 16th row fails the
    // count test and starts the next page.
    if (page_ == nullptr || rows_ == kMapRowsPerPage || !AddRow(page_, EmptyMapRow(), 0, &slot)) {
      JET_RETURN_IF_ERROR(alloc_->Allocate(&page_no_, &page_));
      InitDataPage(page_, 0);
      rows_ = 0;
      if (!AddRow(page_, EmptyMapRow(), 0, &slot))
        return Status::Error(err::kInternal, "A new usage map did not fit its page.");
    }
    ++rows_;
    *where = RowId{page_no_, static_cast<uint8_t>(slot)}.pointer();
    return Status::OK();
  }

 private:
  Pager* pager_;
  PageAllocator* alloc_;
  uint32_t first_;
  uint32_t page_no_ = 0;
  PageBytes* page_ = nullptr;
  size_t rows_ = 0;
};

// An empty root leaf for real index `ri`, recorded in the index's map.
Status MakeRootLeaf(Pager* pager, PageAllocator* alloc, uint32_t owner, RealIndexDef* ri) {
  PageBytes* page = nullptr;
  JET_RETURN_IF_ERROR(alloc->Allocate(&ri->root_page, &page));
  IndexPage leaf;
  leaf.leaf = true;
  leaf.owner = owner;
  JET_RETURN_IF_ERROR(EncodeIndexPage(leaf, page));
  UsageMap map;
  JET_RETURN_IF_ERROR(UsageMap::Read(pager, ri->usage_map, &map));
  JET_RETURN_IF_ERROR(map.Add(ri->root_page));
  return map.Write(pager, alloc);
}

// --- Catalog rows ---

// A user table's MSysObjects row. The catalog's 17 columns are in the same
// order in every Jet 3 file: Id, ParentId, Name, Type, DateCreate, DateUpdate,
// Owner, Flags, Database, Connect, ForeignName, RmtInfoShort, RmtInfoLong,
// Lv, LvProp, LvModule, LvExtra.
std::vector<Variant> CatalogRow(int32_t id, const std::string& name, const std::string& blob) {
  // The clock is read once, so DateCreate and DateUpdate of a new table are equal.
  double now = JetDateNow();
  std::vector<Variant> v(17, Null());
  v[0] = id;
  v[1] = kTablesContainerId;
  v[2] = name;
  v[3] = kObjectTypeTable;
  v[4] = DateTime{now};
  v[5] = DateTime{now};
  v[6] = Binary{AdminSid()};
  v[7] = int32_t{0};
  if (!blob.empty()) v[14] = Binary{blob};
  return v;
}

// Each call opens MSysACEs anew, so the second and third rows start from the definition and index
// statistics the one before has written.
Status AddTableAces(Pager* pager, const CodePage& cp, int32_t id) {
  const std::string sids[] = {AdminSid(), WorkgroupAdminsSid(), Sid0201()};
  for (const std::string& sid : sids) {
    std::vector<Variant> row = {id, Binary{sid}, static_cast<int32_t>(kNewTableAcm), false};
    JET_RETURN_IF_ERROR(InsertSystemRow(pager, cp, kAcesTdefPage, "MSysACEs", row));
  }
  return Status::OK();
}

Status CheckNewTableName(JetFile& file, const std::string& name_bytes, const std::string& name) {
  const Catalog* catalog = nullptr;
  JET_RETURN_IF_ERROR(file.GetCatalog(&catalog));
  for (const CatalogObject& o : catalog->objects()) {
    // Names have to differ only among objects under the Tables container, whatever their type; an
    // object of the same name under another parent is no clash.
    if (o.parent_id == kTablesContainerId && TextEquals(o.name_bytes, name_bytes))
      return Status::Error(err::kTableExists, "Table " + Quote(name) + " already exists.");
  }
  return Status::OK();
}

// --- Create Table ---

Status BuildTableDef(const sql::CreateTableStatement& stmt, const CodePage& cp, TableDef* def) {
  if (stmt.columns.empty()) return Invalid("Table " + Quote(stmt.table) + " has no columns.");
  if (stmt.columns.size() > kMaxColumns)
    return Invalid("Table " + Quote(stmt.table) + " has more than 255 columns.");
  def->table_type = 'N';
  def->code_page = cp;
  for (const sql::ColumnDefinition& c : stmt.columns) {
    ColumnDef d;
    JET_RETURN_IF_ERROR(BuildColumn(c, cp, &d));
    for (const ColumnDef& prev : def->columns)
      if (TextEquals(prev.name_bytes, d.name_bytes))
        return Invalid("Table " + Quote(stmt.table) + " names column " + Quote(c.name) + " twice.");
    def->columns.push_back(std::move(d));
  }
  LayOutColumns(def);
  for (ColumnDef& c : def->columns) c.unknown5 = c.number;  // the column's id [observed]
  // Tests the least room a row needs, with 2 bytes per variable column whatever its declared
  // width. The null mask has one bit per column, rounded up to whole bytes. With a 12-byte fixed
  // area and 3 columns, one of them variable, that is 12 + 1 + 1 + 2 + 2 = 18.
  if (def->FixedAreaSize() + 1 + (def->columns.size() + 7) / 8 + 2 * def->var_columns + 2 >
      kMaxRowSize)
    return Invalid("The columns of table " + Quote(stmt.table) + " take more room than a row has.");
  return AddStatementIndexes(stmt, cp, def);
}

// Pages, maps and roots of the new table (the TDEF page first).
Status PlaceTable(Pager* pager, TableDef* def) {
  PageAllocator alloc(pager);
  PageBytes* tdef = nullptr;
  JET_RETURN_IF_ERROR(alloc.Allocate(&def->page, &tdef));
  def->pages = {def->page};
  // One MapPages serves the whole table so that its maps share pages. A table with one Memo column
  // and two indexes needs 2 + 2 + 2 = 6 rows, which fit on one page; seven Memo columns and no
  // index need 16, one more than a page takes.
  MapPages maps(pager, &alloc);
  JET_RETURN_IF_ERROR(maps.Add(&def->owned_map));
  JET_RETURN_IF_ERROR(maps.Add(&def->free_map));
  for (const ColumnDef& c : def->columns) {
    if (!c.is_long_value()) continue;
    LongValueMaps m;
    m.column_number = c.number;
    JET_RETURN_IF_ERROR(maps.Add(&m.owned_map));
    JET_RETURN_IF_ERROR(maps.Add(&m.free_map));
    def->long_value_maps.push_back(m);
  }
  for (RealIndexDef& ri : def->real_indexes) JET_RETURN_IF_ERROR(maps.Add(&ri.usage_map));
  for (RealIndexDef& ri : def->real_indexes)
    JET_RETURN_IF_ERROR(MakeRootLeaf(pager, &alloc, def->page, &ri));
  JET_RETURN_IF_ERROR(def->Write(pager, &alloc));
  return alloc.Flush();
}

// Everything the statement can get wrong is checked before PlaceTable takes the first page. That
// matters when the caller has a change open: Finish does not roll back then, so a refused
// statement must not have left pages behind.
Status CreateTableInChange(JetFile& file, const sql::CreateTableStatement& stmt) {
  const CodePage& cp = file.code_page();
  TableDef def;
  std::string name_bytes;
  JET_RETURN_IF_ERROR(CheckName("table", stmt.table, cp, &name_bytes));
  JET_RETURN_IF_ERROR(CheckNewTableName(file, name_bytes, stmt.table));
  JET_RETURN_IF_ERROR(BuildTableDef(stmt, cp, &def));
  std::string blob;
  JET_RETURN_IF_ERROR(ColumnPropertiesBlob(stmt, def, cp, &blob));
  Pager* pager = file.pager();
  JET_RETURN_IF_ERROR(PlaceTable(pager, &def));
  int32_t id = static_cast<int32_t>(def.page);
  JET_RETURN_IF_ERROR(InsertSystemRow(pager, cp, kCatalogTdefPage, "MSysObjects",
                                      CatalogRow(id, stmt.table, blob)));
  return AddTableAces(pager, cp, id);
}

// --- Create Index ---

// Refuses keys the index's flags forbid in `entries` (sorted, with `nulls`):
// a Null where nulls are refused, equal keys without a Null where unique.
Status CheckEntries(const std::string& index, const RealIndexDef& ri,
                    const std::vector<IndexEntry>& entries, const std::vector<bool>& nulls) {
  for (size_t i = 0; i < entries.size(); ++i) {
    if (nulls[i] && (ri.flags & kIndexFlagRequired) != 0)
      return Status::Error(err::kIndexNull, "Index " + Quote(index) +
                                                " cannot contain a Null value, and a row has one.");
    if (i > 0 && ri.unique() && !nulls[i] && entries[i].key == entries[i - 1].key)
      return Status::Error(err::kDuplicateKey,
                           "The rows hold duplicate values for unique index " + Quote(index) + ".");
  }
  return Status::OK();
}

// Builds the index in memory from the existing rows and takes pages only once the keys have
// passed, so a duplicate or a forbidden Null is reported before anything is written.
Status CreateIndexInChange(JetFile& file, const sql::CreateIndexStatement& stmt) {
  std::unique_ptr<Table> table;
  JET_RETURN_IF_ERROR(file.OpenTable(stmt.table, &table));
  TableDef* def = table->mutable_def();
  IndexSpec wanted;
  wanted.name = stmt.index;
  std::vector<std::pair<std::string, bool>> cols;
  for (const sql::IndexColumn& c : stmt.columns) cols.emplace_back(c.name, !c.descending);
  JET_RETURN_IF_ERROR(ResolveIndexColumns(*def, stmt.index, cols, &wanted.columns));
  // A primary key gets both flags even if the statement asks for neither; `unique` alone still
  // admits Nulls.
  if (stmt.unique || stmt.primary) wanted.flags |= kIndexFlagUnique;
  if (stmt.primary || stmt.disallow_null) wanted.flags |= kIndexFlagRequired;
  if (stmt.ignore_null) wanted.flags |= kIndexFlagIgnoreNulls;
  wanted.kind = stmt.primary ? kLogicalIndexPrimary : 0;
  JET_RETURN_IF_ERROR(AddIndexDef(wanted, file.code_page(), def));
  // AddIndexDef has just appended this entry. The reference holds only while real_indexes does not
  // grow, so no other index may be added below.
  RealIndexDef& ri = def->real_indexes.back();

  std::vector<IndexEntry> sorted;
  std::vector<bool> sorted_nulls;
  JET_RETURN_IF_ERROR(IndexEntriesFromRows(*table, ri, &sorted, &sorted_nulls));
  JET_RETURN_IF_ERROR(CheckEntries(stmt.index, ri, sorted, sorted_nulls));
  // Counted here because `sorted` is moved into the tree further down.
  ri.stat_distinct = CountDistinctKeys(sorted);

  Pager* pager = file.pager();
  PageAllocator alloc(pager);
  // The shift drops the row byte of the map pointer and leaves its page: 0x1502 is row 2 of page
  // 0x15.
  MapPages maps(pager, &alloc, def->owned_map >> 8);  // beside the table's other maps
  JET_RETURN_IF_ERROR(maps.Add(&ri.usage_map));
  JET_RETURN_IF_ERROR(MakeRootLeaf(pager, &alloc, def->page, &ri));
  // The tree is given the root and the map from `ri`, so both must be set by the two steps above.
  // The definition is written after the rebuild and carries the new index with its statistic.
  BTree tree(pager, def->page, ri.root_page, ri.usage_map);
  JET_RETURN_IF_ERROR(tree.Rebuild(std::move(sorted), &alloc));
  JET_RETURN_IF_ERROR(def->Write(pager, &alloc));
  return alloc.Flush();
}

template <typename Op>
Status AsOneChange(JetFile& file, Op op) {
  ChangeScope scope(file.pager());
  JET_RETURN_IF_ERROR(scope.Begin());
  Status s = scope.Finish(op());
  // Runs after success and failure alike, once the change is finished, so that what was cached
  // before or during the operation is not used again. Pointers obtained from the schema cache
  // earlier are no longer valid after this.
  file.ReloadCatalog();
  return s;
}

}  // namespace

std::string EngineSid() { return std::string("\x02\x03", 2); }
std::string AdminSid() { return std::string("\x03\x01", 2); }
std::string UsersSid() { return std::string("\x02\x04", 2); }
std::string Sid0201() { return std::string("\x02\x01", 2); }
std::string WorkgroupAdminsSid() {
  return std::string(reinterpret_cast<const char*>(kWorkgroupAdminsSid),
                     sizeof kWorkgroupAdminsSid);
}

// Needs the type and length of each column to be set. For Long, Text and an 8-byte Double the
// fixed offsets are 0, 0 and 4 and var_index is 0, 0 and 1: a fixed column records how many
// variable ones come before it. One variable column is counted in var_columns.
void LayOutColumns(TableDef* def) {
  uint16_t fixed_offset = 0;
  uint16_t var_index = 0;
  for (size_t i = 0; i < def->columns.size(); ++i) {
    ColumnDef& c = def->columns[i];
    c.number = static_cast<uint16_t>(i);
    c.var_index = var_index;
    if (IsVariable(c.type)) {
      c.fixed_offset = 0;
      ++var_index;
    } else if (c.type == ColumnType::kBoolean) {
      c.fixed_offset = 0;  // the value is the null-mask bit
    } else {
      c.fixed_offset = fixed_offset;
      fixed_offset = static_cast<uint16_t>(fixed_offset + c.length);
    }
  }
  def->max_columns = static_cast<uint16_t>(def->columns.size());
  def->var_columns = var_index;
}

std::string EmptyMapRow() { return std::string(kMapRowLength, '\0'); }

// `values` needs one entry per column in the table's column order, since both the row and the
// index keys are taken from it by position. The row goes in first because each index entry carries
// its row id.
Status InsertSystemRow(Pager* pager, const CodePage& cp, uint32_t tdef_page,
                       const std::string& table_name, const std::vector<Variant>& values) {
  std::unique_ptr<Table> table;
  JET_RETURN_IF_ERROR(Table::Open(pager, cp, tdef_page, table_name, &table));
  RowId id;
  JET_RETURN_IF_ERROR(table->InsertRow(values, &id));
  TableDef* def = table->mutable_def();
  PageAllocator alloc(pager);
  for (RealIndexDef& ri : def->real_indexes) {
    std::vector<IndexKeyColumn> cols;
    std::vector<Variant> key_values;
    // Key columns follow the index's own order, which may differ from the table's, so each one is
    // looked up by number.
    for (const IndexColumn& c : ri.columns) {
      int i = def->ColumnIndexByNumber(c.column_number);
      if (i < 0)
        return Status::Error(err::kCorrupt, "'" + pager->name() + "': an index of " + table_name +
                                                " names a missing column.");
      cols.push_back(IndexKeyColumn{def->columns[static_cast<size_t>(i)].type, c.ascending});
      key_values.push_back(values[static_cast<size_t>(i)]);
    }
    IndexEntry e;
    e.row = id;
    JET_RETURN_IF_ERROR(EncodeIndexKey(cols, key_values, cp, &e.key));
    BTree tree(pager, def->page, ri.root_page, ri.usage_map);
    bool new_key = false;
    JET_RETURN_IF_ERROR(tree.Insert(e, &alloc, &new_key));
    // A key that the index already holds adds an entry but leaves the count alone, so the
    // statistic counts keys and not rows. It changes only in memory here; the Write after the loop
    // stores it for all the indexes at once.
    if (new_key) ++ri.stat_distinct;
  }
  JET_RETURN_IF_ERROR(def->Write(pager, &alloc));
  return alloc.Flush();
}

Status CreateTable(JetFile& file, const sql::CreateTableStatement& stmt) {
  return AsOneChange(file, [&] { return CreateTableInChange(file, stmt); });
}

Status CreateIndex(JetFile& file, const sql::CreateIndexStatement& stmt) {
  return AsOneChange(file, [&] { return CreateIndexInChange(file, stmt); });
}

}  // namespace jet
