#include "db/schema/compact.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "db/index/btree.h"
#include "db/index/index_page.h"
#include "db/page/data_page.h"
#include "db/page/page_file.h"
#include "db/page/pager.h"
#include "db/page/usage_map.h"
#include "db/record/table.h"
#include "db/record/table_def.h"
#include "db/schema/catalog.h"
#include "db/schema/jet_file.h"
#include "db/schema/schema_change.h"

namespace jet {
namespace {

// Rows copied in one change: enough that a change's bookkeeping is small
// beside its rows, few enough that its pages stay a few MiB.
constexpr size_t kRowsPerChange = 2000;
constexpr size_t kMapRowsPerPage = 15;  // 133-byte map rows on one page, as Jet packs them
// Bits of the new global map's first bitmap: pages past the file's end are free.
constexpr uint32_t kGlobalMapBits = 8 * (kMapRowLength - 5);

struct TableCopy {
  std::string name;
  uint32_t source_page = 0;
  uint32_t target_page = 0;
  TableDef source_def;
};

// The Ids that name tables, old -> new (a table's Id is its TDEF page).
using IdMap = std::map<int32_t, int32_t>;

// Places new, empty map rows on shared owner-0 pages. The page is fetched
// again for each row: other pages of the change come and go in between.
class MapRows {
 public:
  MapRows(Pager* pager, PageAllocator* alloc) : pager_(pager), alloc_(alloc) {}
  Status Add(uint32_t* where) {
    uint16_t slot = 0;
    PageBytes* page = nullptr;
    if (page_no_ != 0 && rows_ < kMapRowsPerPage) {
      JET_RETURN_IF_ERROR(pager_->GetMutable(page_no_, &page));
      if (AddRow(page, EmptyMapRow(), 0, &slot)) return Placed(slot, where);
    }
    JET_RETURN_IF_ERROR(alloc_->Allocate(&page_no_, &page));
    InitDataPage(page, 0);
    rows_ = 0;
    if (!AddRow(page, EmptyMapRow(), 0, &slot))
      return Status::Error(err::kInternal, "A new usage map did not fit its page.");
    return Placed(slot, where);
  }

 private:
  Status Placed(uint16_t slot, uint32_t* where) {
    ++rows_;
    *where = RowId{page_no_, static_cast<uint8_t>(slot)}.pointer();
    return Status::OK();
  }
  Pager* pager_;
  PageAllocator* alloc_;
  uint32_t page_no_ = 0;
  size_t rows_ = 0;
};

Status OneChange(Pager* pager, const std::function<Status()>& work) {
  JET_RETURN_IF_ERROR(pager->BeginChange());
  Status s = work();
  if (s.ok()) s = pager->Commit();
  if (!s.ok()) pager->Rollback();
  return s;
}

// Page 0 as the source has it; page 1 with an empty global map and an empty
// second map, every page but 0 and 1 free.
Status WriteFirstPages(const PageBytes& header, PageFile* file) {
  JET_RETURN_IF_ERROR(file->Write(0, header));
  PageBytes maps{};
  InitDataPage(&maps, 1);
  uint16_t slot = 0;
  for (int i = 0; i < 2; ++i) {
    if (!AddRow(&maps, EmptyMapRow(), 0, &slot))
      return Status::Error(err::kInternal, "Page 1's maps did not fit.");
  }
  return file->Write(1, maps);
}

Status FreeThePagesToCome(Pager* pager) {
  UsageMap global;
  JET_RETURN_IF_ERROR(UsageMap::ReadGlobal(pager, &global));
  for (uint32_t n = 2; n < kGlobalMapBits; ++n) JET_RETURN_IF_ERROR(global.Add(n));
  return global.Write(pager);
}

// Every table of the catalog, in TDEF page order.
Status ListTables(JetFile& source, std::vector<TableCopy>* out) {
  const Catalog* catalog = nullptr;
  JET_RETURN_IF_ERROR(source.GetCatalog(&catalog));
  std::map<uint32_t, std::string> by_page;
  for (const CatalogObject& o : catalog->objects()) {
    if (o.type != kObjectTypeTable) continue;
    const uint32_t page = o.tdef_page();
    if (o.id < 0 || page < 2 || page >= source.pager()->page_count() || by_page.count(page)) {
      return Status::Error(err::kCorrupt, "'" + source.name() + "' is damaged: table '" + o.name +
                                              "' names TDEF page " + std::to_string(page) + ".");
    }
    by_page[page] = o.name;
  }
  if (!by_page.count(kCatalogTdefPage))
    return Status::Error(err::kCorrupt, "'" + source.name() + "' lists no MSysObjects.");
  for (const auto& [page, name] : by_page) {
    TableCopy t;
    t.name = name;
    t.source_page = page;
    JET_RETURN_IF_ERROR(TableDef::Read(source.pager(), page, source.code_page(), &t.source_def));
    out->push_back(std::move(t));
  }
  return Status::OK();
}

// The source's definition on the target's new pages, with no rows yet.
Status PlaceDefinition(Pager* pager, PageAllocator* alloc, MapRows* maps, const IdMap& ids,
                       const TableCopy& t) {
  TableDef def = t.source_def;
  def.page = t.target_page;
  def.pages = {t.target_page};
  def.file_name = pager->name();
  def.row_count = 0;
  JET_RETURN_IF_ERROR(maps->Add(&def.owned_map));
  if (t.source_def.free_map != 0) JET_RETURN_IF_ERROR(maps->Add(&def.free_map));
  for (LongValueMaps& m : def.long_value_maps) {
    if (m.owned_map != 0) JET_RETURN_IF_ERROR(maps->Add(&m.owned_map));
    if (m.free_map != 0) JET_RETURN_IF_ERROR(maps->Add(&m.free_map));
  }
  for (RealIndexDef& ri : def.real_indexes) JET_RETURN_IF_ERROR(maps->Add(&ri.usage_map));
  for (LogicalIndexDef& li : def.logical_indexes) {
    auto it = ids.find(static_cast<int32_t>(li.related_table_page));
    if (li.related_table_page != 0 && it != ids.end())
      li.related_table_page = static_cast<uint32_t>(it->second);
  }
  for (RealIndexDef& ri : def.real_indexes) {
    // The empty root; its entries come once the rows are in.
    PageBytes* page = nullptr;
    JET_RETURN_IF_ERROR(alloc->Allocate(&ri.root_page, &page));
    IndexPage leaf;
    leaf.leaf = true;
    leaf.owner = def.page;
    JET_RETURN_IF_ERROR(EncodeIndexPage(leaf, page));
    UsageMap map;
    JET_RETURN_IF_ERROR(UsageMap::Read(pager, ri.usage_map, &map));
    JET_RETURN_IF_ERROR(map.Add(ri.root_page));
    JET_RETURN_IF_ERROR(map.Write(pager, alloc));
  }
  return def.Write(pager, alloc);
}

// TDEF pages first, one per table in order; then the definitions.
Status PlaceDefinitions(Pager* pager, std::vector<TableCopy>* tables, IdMap* ids) {
  PageAllocator alloc(pager);
  for (TableCopy& t : *tables) {
    PageBytes* page = nullptr;
    JET_RETURN_IF_ERROR(alloc.Allocate(&t.target_page, &page));
    (*ids)[static_cast<int32_t>(t.source_page)] = static_cast<int32_t>(t.target_page);
  }
  MapRows maps(pager, &alloc);
  for (const TableCopy& t : *tables)
    JET_RETURN_IF_ERROR(PlaceDefinition(pager, &alloc, &maps, *ids, t));
  return alloc.Flush();
}

// How one table's rows change on the way: the Ids of tables carried over.
struct IdColumns {
  int id = -1, parent = -1, type = -1;  // MSysObjects
  int object = -1;                      // MSysACEs
};

IdColumns FindIdColumns(const TableCopy& t) {
  IdColumns c;
  if (t.source_page == kCatalogTdefPage) {
    c.id = t.source_def.FindColumn("Id");
    c.parent = t.source_def.FindColumn("ParentId");
    c.type = t.source_def.FindColumn("Type");
  } else if (t.source_page == kAcesTdefPage) {
    c.object = t.source_def.FindColumn("ObjectId");
  }
  return c;
}

bool Remap(const IdMap& ids, Variant* v) {
  auto* n = std::get_if<int32_t>(v);
  if (n == nullptr) return false;
  auto it = ids.find(*n);
  if (it == ids.end()) return false;
  *n = it->second;
  return true;
}

// False when the row is left out: an ACE of a table that is gone.
bool CarryIds(const IdMap& ids, const IdColumns& c, std::vector<Variant>* row) {
  if (c.type >= 0 && c.id >= 0) {
    const auto* type = std::get_if<int16_t>(&(*row)[static_cast<size_t>(c.type)]);
    if (type && *type == kObjectTypeTable) Remap(ids, &(*row)[static_cast<size_t>(c.id)]);
  }
  if (c.parent >= 0) Remap(ids, &(*row)[static_cast<size_t>(c.parent)]);
  if (c.object >= 0) {
    Variant& v = (*row)[static_cast<size_t>(c.object)];
    const auto* n = std::get_if<int32_t>(&v);
    const bool names_a_table = n && *n > 0 && static_cast<uint32_t>(*n) <= kObjectIdPageMask;
    if (!Remap(ids, &v) && names_a_table) return false;
  }
  return true;
}

// Up to kRowsPerChange rows, in one change; *more false once the source is done.
Status CopyBatch(Table::Cursor* cursor, Table* to, const IdMap& ids, const IdColumns& id_columns,
                 const TableCopy& t, bool* more, uint64_t* copied) {
  std::vector<Variant> row;
  for (size_t n = 0; n < kRowsPerChange; ++n) {
    JET_RETURN_IF_ERROR(cursor->Next(more));
    if (!*more) break;
    JET_RETURN_IF_ERROR(cursor->Values(&row));
    if (!CarryIds(ids, id_columns, &row)) continue;
    RowId at;
    JET_RETURN_IF_ERROR(to->InsertRow(row, &at));
    ++*copied;
  }
  if (*more) return Status::OK();
  // The counter as the source left it, past any value copied.
  TableDef* def = to->mutable_def();
  def->last_autonumber = std::max(def->last_autonumber, t.source_def.last_autonumber);
  return to->WriteDefinition();
}

Status CopyRows(JetFile& source, Pager* target, const IdMap& ids, const TableCopy& t,
                uint64_t* copied) {
  std::unique_ptr<Table> from, to;
  JET_RETURN_IF_ERROR(
      Table::Open(source.pager(), source.code_page(), t.source_page, t.name, &from));
  JET_RETURN_IF_ERROR(Table::Open(target, source.code_page(), t.target_page, t.name, &to));
  const IdColumns id_columns = FindIdColumns(t);
  std::unique_ptr<Table::Cursor> cursor = from->NewCursor();
  bool more = true;
  while (more) {
    Status s = OneChange(target, [&] {
      return CopyBatch(cursor.get(), to.get(), ids, id_columns, t, &more, copied);
    });
    if (!s.ok()) return s;
  }
  return Status::OK();
}

// One real index's entries from the copied rows, in full leaves, and its
// distinct-key statistic the exact count.
Status BuildIndex(Pager* target, Table* table, size_t i) {
  RealIndexDef& ri = table->mutable_def()->real_indexes[i];
  std::vector<IndexEntry> entries;
  JET_RETURN_IF_ERROR(IndexEntriesFromRows(*table, ri, &entries));
  ri.stat_distinct = CountDistinctKeys(entries);
  PageAllocator alloc(target);
  BTree tree(target, table->def().page, ri.root_page, ri.usage_map);
  JET_RETURN_IF_ERROR(tree.Rebuild(std::move(entries), &alloc));
  JET_RETURN_IF_ERROR(alloc.Flush());
  return table->WriteDefinition();
}

Status BuildIndexes(Pager* target, const CodePage& cp, const TableCopy& t) {
  std::unique_ptr<Table> table;
  JET_RETURN_IF_ERROR(Table::Open(target, cp, t.target_page, t.name, &table));
  for (size_t i = 0; i < table->def().real_indexes.size(); ++i) {
    Status s = OneChange(target, [&] { return BuildIndex(target, table.get(), i); });
    if (!s.ok()) return s;
  }
  return Status::OK();
}

// The empty file's skeleton: every table's definition on its new pages.
Status PlaceSkeleton(Pager* target, std::vector<TableCopy>* tables, IdMap* ids) {
  JET_RETURN_IF_ERROR(FreeThePagesToCome(target));
  return PlaceDefinitions(target, tables, ids);
}

Status Compact(JetFile& source, std::unique_ptr<PageFile> file, CompactStats* stats) {
  std::vector<TableCopy> tables;
  JET_RETURN_IF_ERROR(ListTables(source, &tables));
  std::shared_ptr<const PageBytes> header;
  JET_RETURN_IF_ERROR(source.pager()->Get(0, &header));
  JET_RETURN_IF_ERROR(WriteFirstPages(*header, file.get()));
  Pager target(std::move(file));
  IdMap ids;
  JET_RETURN_IF_ERROR(OneChange(&target, [&] { return PlaceSkeleton(&target, &tables, &ids); }));
  for (const TableCopy& t : tables)
    JET_RETURN_IF_ERROR(CopyRows(source, &target, ids, t, &stats->rows));
  for (const TableCopy& t : tables)
    JET_RETURN_IF_ERROR(BuildIndexes(&target, source.code_page(), t));
  JET_RETURN_IF_ERROR(target.Flush());
  stats->tables = static_cast<uint32_t>(tables.size());
  stats->source_pages = source.pager()->page_count();
  stats->target_pages = target.page_count();
  return Status::OK();
}

}  // namespace

Status CompactDatabase(const std::string& source, const std::string& target, CompactStats* stats) {
  CompactStats scratch;
  if (stats == nullptr) stats = &scratch;
  *stats = CompactStats{};
  // Alone with the source, as Access compacts: no other user may change it
  // while it is copied (3045 while anyone is in).
  FileOptions options;
  options.read_only = true;
  options.exclusive = true;
  std::unique_ptr<JetFile> from;
  JET_RETURN_IF_ERROR(JetFile::Open(source, options, &from));
  std::unique_ptr<PageFile> file;
  JET_RETURN_IF_ERROR(CreatePageFile(target, &file));
  Status s = Compact(*from, std::move(file), stats);
  if (!s.ok()) std::remove(target.c_str());
  return s;
}

}  // namespace jet
