// Opens a database from arbitrary bytes and reads everything a reader can:
// the catalog, every row of every table, every entry of every index. Any
// damage must come back as an error, never a crash, a hang or a huge
// allocation.
#include <cstddef>
#include <cstdint>
#include <string>

#include "db/index/btree.h"
#include "db/schema/jet_file.h"

namespace {

void ReadTable(jet::JetFile* file, const std::string& name) {
  std::unique_ptr<jet::Table> table;
  if (!file->OpenTable(name, &table).ok()) return;
  auto cursor = table->NewCursor();
  bool has = false;
  std::vector<jet::Variant> values;
  for (int rows = 0; rows < 100000 && cursor->Next(&has).ok() && has; ++rows)
    (void)cursor->Values(&values);
  for (const jet::RealIndexDef& ri : table->def().real_indexes) {
    jet::BTree tree(file->pager(), table->def().page, ri.root_page, ri.usage_map);
    std::vector<jet::IndexEntry> entries;
    (void)tree.ReadAll(&entries);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<jet::PageFile> page_file;
  if (!jet::PageFileFromBytes("fuzz.mdb", std::string(reinterpret_cast<const char*>(data), size),
                              &page_file)
           .ok())
    return 0;
  std::unique_ptr<jet::JetFile> file;
  if (!jet::JetFile::Open(std::move(page_file), &file).ok()) return 0;
  const jet::Catalog* catalog;
  if (!file->GetCatalog(&catalog).ok()) return 0;
  int tables = 0;
  for (const jet::CatalogObject& o : catalog->objects())
    if (o.is_table() && ++tables <= 64) ReadTable(file.get(), o.name);
  return 0;
}
