/*
 * Walks the tables of a list of Jet files and hands each table, with its rows already in memory,
 * to the caller's visitor. ForEachFixtureTable turns names into paths; VisitFile opens one file at
 * a time and goes through its catalog, passing over objects that are not tables.
 */
#include "tests/db/support/fixture_tables.h"

#include <gtest/gtest.h>

#include "tests/support/fixtures.h"

namespace agg::testing {

namespace {

void ReadAll(jet::Table& table, TableRows* rows) {
  auto cursor = table.NewCursor();
  for (bool has = false; cursor->Next(&has).ok() && has;) {
    ASSERT_TRUE(cursor->Values(&rows->emplace_back()).ok());
  }
}

void VisitFile(const std::string& path,
               const std::function<void(jet::JetFile&, const std::string&, jet::Table&,
                                        const TableRows&)>& visit) {
  std::unique_ptr<jet::JetFile> file;
  ASSERT_TRUE(jet::JetFile::Open(path, jet::FileOptions{.read_only = true}, &file).ok()) << path;
  const jet::Catalog* catalog;
  ASSERT_TRUE(file->GetCatalog(&catalog).ok()) << path;
  for (const jet::CatalogObject& o : catalog->objects()) {
    if (!o.is_table()) continue;
    SCOPED_TRACE(path + " : " + o.name);
    std::unique_ptr<jet::Table> table;
    ASSERT_TRUE(file->OpenTable(o.name, &table).ok());
    TableRows rows;
    ReadAll(*table, &rows);
    // The visitor must not keep these references: the table and rows are destroyed after this
    // pass, and the file when VisitFile returns.
    visit(*file, o.name, *table, rows);
  }
}

}  // namespace

void ForEachFixtureTable(const std::vector<std::string>& files,
                         const std::function<void(jet::JetFile&, const std::string&, jet::Table&,
                                                  const TableRows&)>& visit) {
  for (const std::string& name : files) {
    std::string path = FixturePath(name);
    // A name that is no fixture is tried as a path, so a missing fixture shows up as a failed
    // open, not a skip.
    if (path.empty()) path = name;
    VisitFile(path, visit);
  }
}

}  // namespace agg::testing
