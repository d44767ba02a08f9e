// Space that updates and deletes free is used again, and a file that reaches
// Jet 3's largest size refuses the change that would pass it.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <map>

#include "db/dao.h"
#include "db/page/usage_map.h"
#include "db/schema/jet_file.h"
#include "db/schema/table_writer.h"
#include "tests/db/support/write_oracles.h"
#include "tests/support/files.h"
#include "tests/support/peers.h"
#include "tests/support/temp_dir.h"

namespace jet {
namespace {

namespace fx = agg::testing;

// A text of `n` bytes that differs for each `seed`, so no update is a no-op.
std::string Text(size_t n, int seed) {
  std::string s(n, ' ');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + seed * 13) % 26);
  return s;
}

uint64_t FileSize(const std::string& path) { return std::filesystem::file_size(path); }

void MustExecute(Database& db, const std::string& sql, const std::vector<Variant>& params = {}) {
  Status s = db.Execute(sql, params);
  ASSERT_TRUE(s.ok()) << sql << ": " << s.ToString();
}

// A new file with table T (Id, N, G, M memo) and `rows` rows whose memo is
// `memo_size` bytes; G is N mod 3.
std::string MakeMemoTable(const fx::TempDir& dir, int rows, size_t memo_size) {
  std::string path = dir.File("memo.mdb");
  std::unique_ptr<Database> db;
  EXPECT_TRUE(Database::Create(path, &db).ok());
  MustExecute(*db, "Create table T (Id counter, N long, G long, M memo, constraint PK primary key (Id))");
  EXPECT_TRUE(db->BeginTrans().ok());
  for (int i = 0; i < rows; ++i) {
    MustExecute(*db, "Insert into T (N, G, M) values (?, ?, ?)",
                {int32_t{i}, int32_t{i % 3}, Text(memo_size, i)});
  }
  EXPECT_TRUE(db->CommitTrans().ok());
  db->Close();
  return path;
}

// The memos of T in the order of N.
std::vector<std::string> Memos(const std::string& path) {
  std::unique_ptr<Database> db;
  EXPECT_TRUE(Database::Open(path, &db).ok());
  std::unique_ptr<Recordset> rs;
  Status s = db->OpenRecordset("Select N, M from T", &rs);
  EXPECT_TRUE(s.ok()) << s.ToString();
  std::map<int32_t, std::string> by_n;
  Field* n = nullptr;
  Field* m = nullptr;
  if (!rs || !rs->Fields("N", &n).ok() || !rs->Fields("M", &m).ok()) return {};
  while (!rs->Eof()) {
    const Variant v = m->Value();
    by_n[std::get<int32_t>(n->Value())] = IsNull(v) ? std::string() : std::get<std::string>(v);
    if (!rs->MoveNext().ok()) break;
  }
  std::vector<std::string> out;
  for (auto& [key, memo] : by_n) out.push_back(memo);
  return out;
}

// One memo of 2.5 KB (a chain of two long-value rows, the first filling a
// page) rewritten 200 times: each update frees the old chain and the next
// takes its place.
TEST(SpaceReuseTest, RewrittenMemoTakesTheSpaceOfTheOldOne) {
  fx::TempDir dir;
  const std::string path = MakeMemoTable(dir, 1, 2500);
  const uint64_t before = FileSize(path);
  {
    std::unique_ptr<Database> db;
    ASSERT_TRUE(Database::Open(path, &db).ok());
    for (int i = 1; i <= 200; ++i) {
      MustExecute(*db, "Update T set M = ?", {Text(2500, i)});
    }
  }
  std::cout << "200 updates: " << before << " -> " << FileSize(path) << " bytes\n";
  EXPECT_LE(FileSize(path), before + 4 * kPageSize) << "from " << before;
  EXPECT_TRUE(Memos(path) == std::vector<std::string>{Text(2500, 200)});
  EXPECT_EQ(fx::CheckerProblems(path), "");
}

// While another user has the file open, a freed long value's room is left
// alone (that user may still be reading it); once it is gone, it is used
// again.
TEST(SpaceReuseTest, FreedLongValuesWaitWhileAnotherUserIsIn) {
  fx::TempDir dir;
  const std::string path = MakeMemoTable(dir, 1, 2500);
  std::unique_ptr<Database> db, other;
  ASSERT_TRUE(Database::Open(path, &db).ok());
  ASSERT_TRUE(Database::Open(path, &other).ok());
  const uint64_t before = FileSize(path);
  for (int i = 1; i <= 10; ++i) MustExecute(*db, "Update T set M = ?", {Text(2500, i)});
  const uint64_t shared = FileSize(path);
  EXPECT_GE(shared, before + 9 * kPageSize) << "freed pages were taken while another was in";
  other->Close();
  for (int i = 11; i <= 40; ++i) MustExecute(*db, "Update T set M = ?", {Text(2500, i)});
  db->Close();
  EXPECT_LE(FileSize(path), shared + 2 * kPageSize);
  EXPECT_TRUE(Memos(path) == std::vector<std::string>{Text(2500, 40)});
  EXPECT_EQ(fx::CheckerProblems(path), "");
}

// Many rows' memos rewritten by whole-table statements, each freeing what the
// one before wrote; the file stays near the size of one generation.
TEST(SpaceReuseTest, MultiRowMemoUpdatesStayNearOneGeneration) {
  fx::TempDir dir;
  const int kRows = 300;
  const std::string path = MakeMemoTable(dir, kRows, 2500);
  const uint64_t before = FileSize(path);
  {
    std::unique_ptr<Database> db;
    ASSERT_TRUE(Database::Open(path, &db).ok());
    for (int round = 1; round <= 15; ++round) {
      MustExecute(*db, "Update T set M = ?", {Text(2500, round)});
    }
  }
  std::cout << "15 whole-table updates: " << before << " -> " << FileSize(path) << " bytes\n";
  EXPECT_LE(FileSize(path), before + before / 10) << "from " << before;
  const std::vector<std::string> memos = Memos(path);
  ASSERT_EQ(memos.size(), size_t{kRows});
  for (int i = 0; i < kRows; ++i) EXPECT_TRUE(memos[i] == Text(2500, 15)) << i;
  EXPECT_EQ(fx::CheckerProblems(path), "");
}

// Shorter and longer values in turn: freed slots and partly filled pages
// take rows of other sizes without damage.
TEST(SpaceReuseTest, MemosOfChangingSizesReadBackAndCheckClean) {
  fx::TempDir dir;
  const std::string path = MakeMemoTable(dir, 40, 100);
  const size_t sizes[] = {40, 3000, 500, 2032, 2033, 60, 7000, 1200};
  {
    std::unique_ptr<Database> db;
    ASSERT_TRUE(Database::Open(path, &db).ok());
    for (int round = 0; round < 24; ++round) {
      const size_t size = sizes[round % std::size(sizes)];
      MustExecute(*db, "Update T set M = ? where G = ?",
                  {Text(size, round), int32_t{round % 3}});
    }
  }
  const std::vector<std::string> memos = Memos(path);
  ASSERT_EQ(memos.size(), 40u);
  for (int i = 0; i < 40; ++i) {
    const int last = 21 + i % 3;  // the last round that chose this row
    EXPECT_TRUE(memos[i] == Text(sizes[last % std::size(sizes)], last)) << i;
  }
  EXPECT_EQ(fx::CheckerProblems(path), "");
}

// A page the global map lists as free inside the file is handed out again,
// zeroed, before the file grows.
TEST(SpaceReuseTest, AllocatorReusesAFreedPageZeroed) {
  fx::TempDir dir;
  const std::string path = MakeMemoTable(dir, 1, 10);
  std::unique_ptr<JetFile> file;
  ASSERT_TRUE(JetFile::Open(path, FileOptions{}, &file).ok());
  Pager* pager = file->pager();
  const uint32_t pages = pager->page_count();
  uint32_t a = 0, b = 0, c = 0;
  PageBytes* page = nullptr;
  ASSERT_TRUE(pager->BeginChange().ok());
  {
    PageAllocator alloc(pager);
    ASSERT_TRUE(alloc.Allocate(&a, &page).ok());
    page->fill(0x5A);
    ASSERT_TRUE(alloc.Allocate(&b, &page).ok());
    ASSERT_TRUE(alloc.Free(a).ok());
    ASSERT_TRUE(alloc.Allocate(&c, &page).ok());
    EXPECT_EQ(c, a);
    EXPECT_EQ(std::count(page->begin(), page->end(), 0), static_cast<long>(kPageSize));
    ASSERT_TRUE(alloc.Free(c).ok());
    ASSERT_TRUE(alloc.Free(b).ok());
    ASSERT_TRUE(alloc.Flush().ok());
  }
  ASSERT_TRUE(pager->Commit().ok());
  EXPECT_EQ(a, pages);
  EXPECT_EQ(b, pages + 1);
}

// At the largest size (lowered here to a few pages past the file) the insert
// that needs a new page fails with "database full", whole: the file keeps
// every row added before and checks clean.
TEST(SpaceReuseTest, FullFileRefusesTheChangeThatWouldGrowIt) {
  fx::TempDir dir;
  const std::string path = MakeMemoTable(dir, 0, 0);
  std::unique_ptr<JetFile> file;
  ASSERT_TRUE(JetFile::Open(path, FileOptions{}, &file).ok());
  const uint32_t limit = file->pager()->page_count() + 3;
  file->pager()->set_max_pages(limit);
  std::unique_ptr<Table> table;
  ASSERT_TRUE(file->OpenTable("T", &table).ok());
  int added = 0;
  Status s;
  for (; added < 1000; ++added) {
    RowValues values(table->def().columns.size());
    values[1] = Variant{int32_t{added}};
    values[2] = Variant{int32_t{0}};
    values[3] = Variant{Text(1500, added)};
    s = InsertRow(*file, *table, values);
    if (!s.ok()) break;
  }
  ASSERT_EQ(s.number(), err::kDatabaseFull) << s.ToString();
  EXPECT_NE(s.description().find("memo.mdb"), std::string::npos) << s.description();
  EXPECT_GT(added, 0);
  EXPECT_LE(file->pager()->page_count(), limit);
  file.reset();
  EXPECT_LE(FileSize(path), uint64_t{limit} * kPageSize);
  EXPECT_EQ(Memos(path).size(), static_cast<size_t>(added));
  EXPECT_EQ(fx::CheckerProblems(path), "");
}

}  // namespace
}  // namespace jet
