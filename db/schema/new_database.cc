/*
 * Builds an empty database, either as a file on disk or as bytes in memory. Build first writes a
 * fixed skeleton of pages straight to the page file: header, usage maps, table definitions and
 * empty index roots. It then puts a Pager over that file and, within one change, fills the maps
 * and inserts the catalog and permission rows. The layout tables below must agree with each other,
 * since definitions refer to map rows and root pages by number.
 */
#include "db/schema/new_database.h"

#include "db/jet_date.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "db/codepage.h"
#include "db/text/collation.h"
#include "db/page/data_page.h"
#include "db/page/header.h"
#include "db/index/index_page.h"
#include "db/page/pager.h"
#include "db/page/row_id.h"
#include "db/schema/schema_change.h"
#include "db/record/table_def.h"
#include "db/page/usage_map.h"
#include "db/schema/catalog.h"

namespace jet {
namespace {

// Everything below is what Jet 3.5 writes into a new database, as the
// fixtures show it; the values are the same in all of them unless noted.

constexpr uint32_t kSkeletonPages = 18;     // pages 0..17 exist before the first row
// 128 bytes of 8 bits cover pages 0 to 1023.
constexpr uint32_t kGlobalMapPages = 1024;  // a 128-byte bitmap

// Packs a page and a row number into the pointer form in which definitions refer to usage map
// rows.
constexpr uint32_t Ptr(uint32_t page, uint8_t row) { return RowId{page, row}.pointer(); }

// Column flags of the system tables: 0x10 on every column, 0x02, 0x01 when
// fixed, 0x20 on the columns holding security identifiers.
constexpr uint8_t kSysFixed = 0x13;
constexpr uint8_t kSysVariable = 0x12;
constexpr uint8_t kSysSid = 0x32;

// One column of a system table; its place in the list is the number that indexes and long value
// maps use for it.
struct ColumnSpec {
  const char* name;
  ColumnType type;
  uint8_t flags;
  uint16_t length;
};

// An index of a system table. The columns are positions in SystemTable::columns, map points to the
// usage map row, and root is a plain page number.
struct IndexSpec {
  const char* name;
  std::vector<uint16_t> columns;  // ascending
  uint8_t flags;
  uint8_t kind;
  uint32_t map;
  uint32_t root;
};

// The two usage maps, owned and free, of one memo or OLE column, which is named by its position.
struct LongValueSpec {
  uint16_t column;
  uint32_t owned;
  uint32_t free;
};

struct SystemTable {
  const char* name;
  uint32_t page;
  std::vector<ColumnSpec> columns;
  uint32_t owned_map;
  uint32_t free_map;
  std::vector<IndexSpec> indexes;          // in real-index order
  std::vector<LongValueSpec> long_values;  // in stored order
};

// Built on the first call and kept for the life of the program, so callers may hold the reference.
const std::vector<SystemTable>& SystemTables() {
  using T = ColumnType;
  // Each map row is used once. Page 6 supplies rows 0 to 14 to MSysObjects, whose sixteenth map
  // goes on at row 0 of page 7; page 12 supplies rows 0 to 12 to the other three tables. Adding a
  // map here means raising the row count in kMapPages, and a new page also has to lie below
  // kSkeletonPages.
  static const std::vector<SystemTable> tables = {
      {"MSysObjects",
       kCatalogTdefPage,
       {{"Id", T::kLong, kSysFixed, 4},
        {"ParentId", T::kLong, kSysFixed, 4},
        {"Name", T::kText, kSysVariable, 255},
        {"Type", T::kInteger, kSysFixed, 2},
        {"DateCreate", T::kDateTime, kSysFixed, 8},
        {"DateUpdate", T::kDateTime, kSysFixed, 8},
        {"Owner", T::kBinary, kSysSid, 255},
        {"Flags", T::kLong, kSysFixed, 4},
        {"Database", T::kMemo, kSysVariable, 0},
        {"Connect", T::kMemo, kSysVariable, 0},
        {"ForeignName", T::kText, kSysVariable, 255},
        {"RmtInfoShort", T::kBinary, kSysVariable, 255},
        {"RmtInfoLong", T::kOle, kSysVariable, 0},
        {"Lv", T::kOle, kSysVariable, 0},
        {"LvProp", T::kOle, kSysVariable, 0},
        {"LvModule", T::kOle, kSysVariable, 0},
        {"LvExtra", T::kOle, kSysVariable, 0}},
       Ptr(6, 0),
       Ptr(6, 1),
       {{"ParentIdName", {1, 2}, kIndexFlagUnique, 0, Ptr(8, 0), 9},
        {"Id", {0}, kIndexFlagUnique, kLogicalIndexPrimary, Ptr(10, 0), 11}},
       // The maps were made in column order but are listed by column name.
       {{9, Ptr(6, 4), Ptr(6, 5)},
        {8, Ptr(6, 2), Ptr(6, 3)},
        {13, Ptr(6, 8), Ptr(6, 9)},
        {16, Ptr(6, 14), Ptr(7, 0)},
        {15, Ptr(6, 12), Ptr(6, 13)},
        {14, Ptr(6, 10), Ptr(6, 11)},
        {12, Ptr(6, 6), Ptr(6, 7)}}},
      {"MSysACEs",
       kAcesTdefPage,
       {{"ObjectId", T::kLong, kSysFixed, 4},
        {"SID", T::kBinary, kSysSid, 255},
        {"ACM", T::kLong, kSysFixed, 4},
        {"FInheritable", T::kBoolean, kSysFixed, 1}},
       Ptr(12, 0),
       Ptr(12, 1),
       {{"ObjectId", {0}, kIndexFlagRequired, 0, Ptr(12, 2), 13}},
       {}},
      {"MSysQueries",
       kQueriesTdefPage,
       {{"ObjectId", T::kLong, kSysFixed, 4},
        {"Attribute", T::kByte, kSysFixed, 1},
        {"Order", T::kBinary, kSysVariable, 255},
        {"Name1", T::kText, kSysVariable, 255},
        {"Name2", T::kText, kSysVariable, 255},
        {"Expression", T::kMemo, kSysVariable, 0},
        {"Flag", T::kInteger, kSysFixed, 2}},
       Ptr(12, 3),
       Ptr(12, 4),
       {{"ObjectIdAttribute", {0, 1, 2}, kIndexFlagUnique, kLogicalIndexPrimary, Ptr(12, 7), 14}},
       {{5, Ptr(12, 5), Ptr(12, 6)}}},
      {"MSysRelationships",
       kRelationshipsTdefPage,
       {{"szRelationship", T::kText, kSysVariable, 255},
        {"grbit", T::kLong, kSysFixed, 4},
        {"ccolumn", T::kLong, kSysFixed, 4},
        {"icolumn", T::kLong, kSysFixed, 4},
        {"szObject", T::kText, kSysVariable, 255},
        {"szColumn", T::kText, kSysVariable, 255},
        {"szReferencedObject", T::kText, kSysVariable, 255},
        {"szReferencedColumn", T::kText, kSysVariable, 255}},
       Ptr(12, 8),
       Ptr(12, 9),
       {{"szRelationship", {0}, kIndexFlagIgnoreNulls, 0, Ptr(12, 10), 15},
        {"szObject", {4}, kIndexFlagIgnoreNulls, 0, Ptr(12, 11), 16},
        {"szReferencedObject", {6}, kIndexFlagIgnoreNulls, 0, Ptr(12, 12), 17}},
       {}},
  };
  return tables;
}

// Map pages and how many map rows each holds.
constexpr std::pair<uint32_t, int> kMapPages[] = {{6, 15}, {7, 1}, {8, 1}, {10, 1}, {12, 13}};

// Turns the compact description into the TableDef that is serialized to the table's page. Real
// indexes keep the order of the description, while logical ones are sorted by name afterwards.
TableDef BuildSystemDef(const SystemTable& t) {
  TableDef d;
  d.page = t.page;
  d.pages = {t.page};
  d.table_type = 'S';
  for (const ColumnSpec& c : t.columns) {
    ColumnDef col;
    col.type = c.type;
    col.flags = c.flags;
    col.length = c.length;
    col.collation = kGeneralSortOrder;
    col.code_page = kDefaultCodePage;
    col.name = c.name;
    // The system names are plain ASCII, so the same bytes serve as UTF-8 and as code-page text.
    col.name_bytes = c.name;
    d.columns.push_back(col);
  }
  // Called once the column list is complete, because the layout covers all the columns together.
  LayOutColumns(&d);
  d.owned_map = t.owned_map;
  d.free_map = t.free_map;
  for (size_t i = 0; i < t.indexes.size(); ++i) {
    const IndexSpec& x = t.indexes[i];
    RealIndexDef r;
    for (uint16_t c : x.columns) r.columns.push_back(IndexColumn{c, true});
    // Has to follow the loop above, which supplies the columns to encode.
    r.EncodeColumns();
    r.usage_map = x.map;
    r.root_page = x.root;
    r.flags = x.flags;
    d.real_indexes.push_back(r);
    LogicalIndexDef l;
    l.number = static_cast<uint32_t>(i);
    // The link is stored as a number, so it survives the sort below. In MSysObjects, ParentIdName
    // is 0 and Id is 1; after sorting Id comes first but still refers to real index 1.
    l.real_index = static_cast<uint32_t>(i);
    l.cascade_updates = 0x04;
    l.cascade_deletes = 0x04;
    l.kind = x.kind;
    l.name = x.name;
    l.name_bytes = x.name;
    d.logical_indexes.push_back(l);
  }
  std::stable_sort(d.logical_indexes.begin(), d.logical_indexes.end(),
                   [](const LogicalIndexDef& a, const LogicalIndexDef& b) {
                     return CompareText(a.name_bytes, b.name_bytes) < 0;
                   });
  // Copied in the order given, which for MSysObjects is not column order.
  for (const LongValueSpec& v : t.long_values)
    d.long_value_maps.push_back(LongValueMaps{v.column, v.owned, v.free});
  return d;
}

// Makes a data page holding the given number of empty usage map rows. Pointers such as Ptr(6, 14)
// rely on the rows taking slots 0 to rows - 1 in the order they are added.
PageBytes MapPage(uint32_t owner, int rows) {
  PageBytes page{};
  InitDataPage(&page, owner);
  uint16_t slot = 0;
  for (int i = 0; i < rows; ++i) {
    // At most 15 rows of 133 bytes: they always fit on the empty page.
    (void)AddRow(&page, EmptyMapRow(), 0, &slot);
  }
  return page;
}

// Encodes an index root with no entries, which is a leaf as long as the tree has one level. The
// owner is the definition page of the table.
Status RootLeaf(uint32_t owner, PageBytes* page) {
  page->fill(0);
  IndexPage leaf;
  leaf.leaf = true;
  leaf.owner = owner;
  return EncodeIndexPage(leaf, page);
}

Status TdefPage(const TableDef& def, PageBytes* page) {
  std::string s = def.Serialize();
  // Checked before the copy, which would otherwise run past the end of the page.
  if (s.size() > kPageSize)
    return Status::Error(err::kInternal,
                         std::string("The definition of a system table does not fit a page."));
  // The definition may be shorter than the page; the rest stays zero.
  page->fill(0);
  std::copy(s.begin(), s.end(), page->begin());
  return Status::OK();
}

// Pages 0..17: everything but the rows.
Status WriteSkeleton(PageFile* file) {
  // The pages are assembled in memory first, so they can be filled in any order and still be
  // written in sequence.
  std::vector<PageBytes> pages(kSkeletonPages);
  for (PageBytes& p : pages) p.fill(0);
  pages[0] = DatabaseHeader::NewJet3().Serialize();
  pages[1] = MapPage(1, 2);  // the global map and the second map
  for (const SystemTable& t : SystemTables()) {
    JET_RETURN_IF_ERROR(TdefPage(BuildSystemDef(t), &pages[t.page]));
    // Only the roots are placed here; FillMaps records them in the index maps later, through the
    // pager.
    for (const IndexSpec& x : t.indexes) JET_RETURN_IF_ERROR(RootLeaf(t.page, &pages[x.root]));
  }
  // With these, all 18 pages have content: header 0, global maps 1, definitions 2 to 5, map pages
  // 6, 7, 8, 10 and 12, and index roots 9, 11 and 13 to 17.
  for (const auto& [page, rows] : kMapPages) pages[page] = MapPage(0, rows);
  // Written in ascending order from page 0, so the file grows without gaps.
  for (uint32_t n = 0; n < kSkeletonPages; ++n) JET_RETURN_IF_ERROR(file->Write(n, pages[n]));
  return Status::OK();
}

// The global map: every page past the skeleton free; each index's map: its root.
Status FillMaps(Pager* pager) {
  UsageMap global;
  JET_RETURN_IF_ERROR(UsageMap::ReadGlobal(pager, &global));
  // Marks pages 18 to 1023, 1006 in all, as free. The skeleton pages stay unmarked, so they are
  // not handed out to new rows.
  for (uint32_t n = kSkeletonPages; n < kGlobalMapPages; ++n) JET_RETURN_IF_ERROR(global.Add(n));
  JET_RETURN_IF_ERROR(global.Write(pager));
  for (const SystemTable& t : SystemTables()) {
    for (const IndexSpec& x : t.indexes) {
      // A root page already exists for each index, so its map must list it. The tables' own maps
      // are left empty here, as no table has a data page yet.
      UsageMap m;
      JET_RETURN_IF_ERROR(UsageMap::Read(pager, x.map, &m));
      JET_RETURN_IF_ERROR(m.Add(x.root));
      JET_RETURN_IF_ERROR(m.Write(pager));
    }
  }
  return Status::OK();
}

// --- Rows ---

constexpr int32_t kRootId = 0x0F000000;
// The parent of MSysDb in kObjects, and an object in its own right with a row and permissions.
constexpr int32_t kDatabasesContainerId = 0x0F000002;
constexpr int32_t kRelationshipsContainerId = 0x0F000003;
constexpr int32_t kMSysDbId = 0x10000000;
// A system table's Id is its TDEF page.
constexpr int32_t kObjectsTableId = static_cast<int32_t>(kCatalogTdefPage);
constexpr int32_t kAcesTableId = static_cast<int32_t>(kAcesTdefPage);
constexpr int32_t kQueriesTableId = static_cast<int32_t>(kQueriesTdefPage);
constexpr int32_t kRelationshipsTableId = static_cast<int32_t>(kRelationshipsTdefPage);

// The part of an MSysObjects row that differs between the objects; ObjectRow supplies the rest.
struct ObjectSpec {
  int32_t id;
  int32_t parent;
  const char* name;
  int16_t type;
  bool engine_owned;  // else the Admin user's
};

// MSysObjects' rows in the order Jet inserts them.
constexpr ObjectSpec kObjects[] = {
    {kTablesContainerId, kRootId, "Tables", 3, true},
    {kDatabasesContainerId, kRootId, "Databases", 3, true},
    {kRelationshipsContainerId, kRootId, "Relationships", 3, true},
    {kMSysDbId, kDatabasesContainerId, "MSysDb", 2, false},
    {kObjectsTableId, kTablesContainerId, "MSysObjects", kObjectTypeTable, true},
    {kAcesTableId, kTablesContainerId, "MSysACEs", kObjectTypeTable, true},
    {kQueriesTableId, kTablesContainerId, "MSysQueries", kObjectTypeTable, true},
    {kRelationshipsTableId, kTablesContainerId, "MSysRelationships", kObjectTypeTable, true},
};

// Security identifiers of the ACEs: the Admin user (03 01), the Users group
// (02 04), SID 02 01, and the Admins group of the workgroup (a 102-byte SID
// of the workgroup the fixtures' Jet 3.5 ran in).
enum class Sid { kAdmin, kUsers, k0201, kAdmins };

// One permission entry: object is the Id of a row in kObjects, and acm is stored unchanged in the
// ACM column.
struct AceSpec {
  int32_t object;
  Sid sid;
  uint32_t acm;
  bool inheritable;
};

// MSysACEs' rows in the order Jet inserts them [observed in delTestV1997.mdb].
constexpr AceSpec kAces[] = {
    {kObjectsTableId, Sid::kAdmin, 0x00060000, false},
    {kAcesTableId, Sid::kAdmin, 0x00060000, false},
    {kQueriesTableId, Sid::kAdmin, 0x00060000, false},
    {kRelationshipsTableId, Sid::kAdmin, 0x000E0000, false},
    {kTablesContainerId, Sid::kUsers, 0x000F00FE, true},
    {kTablesContainerId, Sid::kAdmin, 0x000FFEFF, true},
    {kRelationshipsContainerId, Sid::kUsers, 0x000F00FE, true},
    {kRelationshipsContainerId, Sid::kAdmin, 0x00060001, false},
    {kDatabasesContainerId, Sid::kAdmin, 0x00060000, false},
    {kMSysDbId, Sid::kAdmin, 0x0006000E, false},
    {kMSysDbId, Sid::k0201, 0x0000000E, false},
    {kMSysDbId, Sid::kAdmins, 0x0006000E, false},
    {kObjectsTableId, Sid::kAdmins, 0x00060054, false},
    {kAcesTableId, Sid::kAdmins, 0x00060054, false},
    {kQueriesTableId, Sid::kAdmins, 0x00060014, false},
    {kQueriesTableId, Sid::k0201, 0x00000014, false},
    {kRelationshipsTableId, Sid::kAdmins, 0x00060014, false},
    {kRelationshipsTableId, Sid::k0201, 0x00000014, false},
    {kObjectsTableId, Sid::k0201, 0x00000014, false},
    {kTablesContainerId, Sid::kAdmins, 0x000FFEFF, true},
    {kTablesContainerId, Sid::k0201, 0x000FFEFF, true},
    {kRelationshipsContainerId, Sid::kAdmins, 0x000FFFFF, true},
    {kRelationshipsContainerId, Sid::k0201, 0x000FFFFF, true},
};

std::string SidBytes(Sid sid) {
  switch (sid) {
    case Sid::kAdmin: return AdminSid();
    case Sid::kUsers: return UsersSid();
    case Sid::k0201: return Sid0201();
    // Leaves the switch for the return below, so the function ends in a return whatever the value.
    case Sid::kAdmins: break;
  }
  return WorkgroupAdminsSid();
}

// Builds the row in the column order of MSysObjects in SystemTables: the first eight columns get
// values, and the remaining nine of the 17 stay Null. A change to the columns there has to be
// repeated here.
std::vector<Variant> ObjectRow(const ObjectSpec& o, double created) {
  std::vector<Variant> v(17, Null());
  v[0] = o.id;
  v[1] = o.parent;
  v[2] = std::string(o.name);
  v[3] = o.type;
  // Creation and update dates start out equal.
  v[4] = DateTime{created};
  v[5] = DateTime{created};
  v[6] = Binary{o.engine_owned ? EngineSid() : AdminSid()};
  // The Flags column is a signed Long, so 0x80000000 is stored as -2147483648. Catalog::Read casts
  // it back, which keeps these tables out of UserTables.
  v[7] = static_cast<int32_t>(kObjectFlagSystem);
  return v;
}

// Inserts the rows of the two system tables that do not start empty; MSysQueries and
// MSysRelationships get none. The first failed insert stops the work, and Build rolls back.
Status InsertRows(Pager* pager, double created) {
  CodePage cp;
  for (const ObjectSpec& o : kObjects) {
    JET_RETURN_IF_ERROR(
        InsertSystemRow(pager, cp, kCatalogTdefPage, "MSysObjects", ObjectRow(o, created)));
  }
  for (const AceSpec& a : kAces) {
    // The order is that of the MSysACEs columns: ObjectId, SID, ACM, FInheritable.
    std::vector<Variant> row = {a.object, Binary{SidBytes(a.sid)}, static_cast<int32_t>(a.acm),
                                a.inheritable};
    JET_RETURN_IF_ERROR(InsertSystemRow(pager, cp, kAcesTdefPage, "MSysACEs", row));
  }
  return Status::OK();
}

// Writes the skeleton, then the rows through a pager over the file, which
// *out keeps.
Status Build(std::unique_ptr<PageFile> file, const NewDatabaseOptions& options,
             std::unique_ptr<Pager>* out) {
  // Goes directly to the page file, because the pager's work below reads the maps and definitions
  // that this writes.
  JET_RETURN_IF_ERROR(WriteSkeleton(file.get()));
  auto pager = std::make_unique<Pager>(std::move(file));
  // Opened before the maps are touched, so that map changes and rows are committed or rolled back
  // together.
  JET_RETURN_IF_ERROR(pager->BeginChange());
  // Zero stands for the current time. It is read once, so all the objects carry the same date.
  double created = options.created != 0 ? options.created : JetDateNow();
  Status s = FillMaps(pager.get());
  // Needs the maps from FillMaps, since new data pages are taken from the free pages listed there.
  if (s.ok()) s = InsertRows(pager.get(), created);
  if (s.ok()) s = pager->Commit();
  // Covers a failed Commit as well as a failed step before it. The skeleton was written outside
  // the change, so this does not remove it.
  if (!s.ok()) pager->Rollback();
  *out = std::move(pager);
  // The pager is handed over even on failure, so the caller decides when the file is closed.
  return s;
}

}  // namespace

Status CreateDatabase(const std::string& path, const NewDatabaseOptions& options) {
  std::unique_ptr<PageFile> file;
  // Returning here leaves whatever is at the path alone; the removal below applies only to a file
  // that this call created.
  JET_RETURN_IF_ERROR(CreatePageFile(path, &file));
  std::unique_ptr<Pager> pager;
  Status s = Build(std::move(file), options, &pager);
  pager.reset();  // closes the file
  // Comes after the pager is gone, because some systems, Windows among them, can refuse to delete
  // an open file. A partly built database is thus not left behind.
  if (!s.ok()) std::remove(path.c_str());
  return s;
}

Status NewDatabaseImage(const NewDatabaseOptions& options, std::string* bytes) {
  auto file = std::make_unique<MemoryPageFile>("new database", std::string());
  // Build moves the file into the pager, so this plain pointer is the way back to its bytes. It is
  // valid while pager lives, which is until the function returns.
  MemoryPageFile* memory = file.get();
  std::unique_ptr<Pager> pager;
  JET_RETURN_IF_ERROR(Build(std::move(file), options, &pager));
  *bytes = memory->bytes();
  return Status::OK();
}

}  // namespace jet
