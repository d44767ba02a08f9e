// Two processes on one database: an exclusive open keeps the other out, and
// two writers never interleave inside a change nor write from stale pages.
#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "db/check/check.h"
#include "db/dao.h"
#include "tests/support/child.h"
#include "tests/support/exclusive_holder.h"
#include "tests/support/fixtures.h"
#include "tests/support/peers.h"

namespace jet {
namespace {

using agg::testing::BackgroundProgram;
using agg::testing::ChildCommand;
using agg::testing::TempDir;

std::string MakeDatabase(const TempDir& dir) {
  std::string path = dir.File("shared.mdb");
  std::unique_ptr<Database> db;
  EXPECT_TRUE(Database::Create(path, &db).ok());
  EXPECT_TRUE(db->Execute("Create table T (Id counter, Writer long, Name text(40), "
                          "constraint PK primary key (Id))")
                  .ok());
  EXPECT_TRUE(db->Execute("Create index ByWriter on T (Writer, Name)").ok());
  return path;
}

// A child process (args: the database, w, rows) adding `rows` rows as
// writer `w`; its exit status tells how it went.
int Writer(const std::vector<std::string>& args) {
  const std::string& path = args.at(0);
  int w = std::stoi(args.at(1)), rows = std::stoi(args.at(2));
  std::unique_ptr<Database> db;
  if (!Database::Open(path, &db).ok()) return 2;
  for (int i = 0; i < rows; ++i) {
    std::vector<Variant> params = {int32_t(w), std::string("riga ") + std::to_string(i)};
    if (!db->Execute("Insert into T (Writer, Name) values (?, ?)", params).ok()) return 3;
  }
  db->Close();
  return 0;
}
const agg::testing::ChildMode kWriter("writer", &Writer);

TEST(SharingTest, TwoWritingProcessesKeepEveryRowAndEveryIndexEntry) {
  TempDir dir;
  std::string path = MakeDatabase(dir);
  const int kRows = 150;
  std::vector<std::unique_ptr<BackgroundProgram>> children;
  for (int w = 1; w <= 2; ++w) {
    children.push_back(std::make_unique<BackgroundProgram>(
        ChildCommand("writer", {path, std::to_string(w), std::to_string(kRows)})));
  }
  for (auto& child : children) {
    const agg::testing::CommandResult& r = child->Wait();
    ASSERT_TRUE(r.started) << r.err;
    EXPECT_EQ(r.exit_code, 0) << r.err;
  }
  std::unique_ptr<Database> db;
  ASSERT_TRUE(Database::Open(path, &db).ok());
  std::unique_ptr<Recordset> rs;
  ASSERT_TRUE(db->OpenRecordset("Select * from T", &rs).ok());
  std::set<int32_t> ids;
  int per_writer[3] = {0, 0, 0};
  if (rs->RecordCount() > 0) {
    ASSERT_TRUE(rs->MoveFirst().ok());
  }
  while (!rs->Eof()) {
    Field *id, *writer;
    ASSERT_TRUE(rs->Fields("Id", &id).ok());
    ASSERT_TRUE(rs->Fields("Writer", &writer).ok());
    ids.insert(std::get<int32_t>(id->Value()));
    ++per_writer[std::get<int32_t>(writer->Value())];
    ASSERT_TRUE(rs->MoveNext().ok());
  }
  EXPECT_EQ(per_writer[1], kRows);
  EXPECT_EQ(per_writer[2], kRows);
  EXPECT_EQ(ids.size(), size_t(2 * kRows));  // each AutoNumber given once
  db->Close();
  std::vector<std::string> problems;
  ASSERT_TRUE(CheckDatabase(path, &problems).ok());
  EXPECT_TRUE(problems.empty()) << problems.front();
  std::string verifier;
  EXPECT_EQ(agg::testing::RunVerifier(path, &verifier), 0) << verifier;
}

// Two handles on one file taking turns: each row write reads the table's maps
// again (what the other handle wrote since), whatever it kept from its own
// last write.
TEST(SharingTest, HandlesTakingTurnsSeeEachOthersPages) {
  TempDir dir;
  std::string path = MakeDatabase(dir);
  std::unique_ptr<Database> a, b;
  ASSERT_TRUE(Database::Open(path, &a).ok());
  ASSERT_TRUE(Database::Open(path, &b).ok());
  const int kRows = 120;  // enough for the table to take several pages
  for (int i = 0; i < kRows; ++i) {
    Database* db = (i / 7) % 2 == 0 ? a.get() : b.get();
    std::vector<Variant> params = {int32_t(i % 2 + 1), std::string(30, 'a' + i % 26)};
    Status s = db->Execute("Insert into T (Writer, Name) values (?, ?)", params);
    ASSERT_TRUE(s.ok()) << i << ": " << s.ToString();
    if (i % 10 == 9) {
      s = db->Execute("Update T set Name = 'x' where Id = ?", {int32_t(i / 2 + 1)});
      ASSERT_TRUE(s.ok()) << i << ": " << s.ToString();
    }
  }
  a->Close();
  b->Close();
  std::vector<std::string> problems;
  ASSERT_TRUE(CheckDatabase(path, &problems).ok());
  EXPECT_TRUE(problems.empty()) << problems.front();
  std::unique_ptr<Database> db;
  ASSERT_TRUE(Database::Open(path, &db).ok());
  std::unique_ptr<Recordset> rs;
  ASSERT_TRUE(db->OpenRecordset("Select * from T", &rs).ok());
  EXPECT_EQ(rs->RecordCount(), kRows);
  std::string verifier;
  EXPECT_EQ(agg::testing::RunVerifier(path, &verifier), 0) << verifier;
}

// A handle that reads, between writes of another handle, sees every row
// the other wrote, however the table and the file grew, once it has let go
// of the pages it read before (RefreshCache).
TEST(SharingTest, AReaderSeesAnotherHandlesRowsAfterRefreshingItsCache) {
  TempDir dir;
  std::string path = MakeDatabase(dir);
  std::unique_ptr<Database> reader, writer;
  ASSERT_TRUE(Database::Open(path, &reader).ok());
  ASSERT_TRUE(Database::Open(path, &writer).ok());
  for (int i = 0; i < 200; ++i) {
    std::vector<Variant> params = {int32_t(1), std::string(30, 'a' + i % 26) + std::to_string(i)};
    ASSERT_TRUE(writer->Execute("Insert into T (Writer, Name) values (?, ?)", params).ok()) << i;
    ASSERT_TRUE(reader->RefreshCache().ok());
    std::unique_ptr<Recordset> rs;
    Status s = reader->OpenRecordset("Select * from T where Writer = ? and Name = ?", params, &rs);
    ASSERT_TRUE(s.ok()) << i << ": " << s.ToString();
    EXPECT_EQ(rs->RecordCount(), 1) << i;
    s = reader->OpenRecordset("Select * from T", &rs);
    ASSERT_TRUE(s.ok()) << i << ": " << s.ToString();
    EXPECT_EQ(rs->RecordCount(), i + 1) << i;
  }
}

TEST(SharingTest, ExclusiveUseByAnotherProcessRefusesTheOpen) {
  TempDir dir;
  std::string path = MakeDatabase(dir);
  agg::testing::ExclusiveHolder other(path);
  ASSERT_TRUE(other.holds()) << other.why_not();
  std::unique_ptr<Database> db;
  Status s = Database::Open(path, &db);
  EXPECT_EQ(s.number(), err::kInUse) << s.ToString();
  EXPECT_NE(s.description().find("shared.mdb"), std::string::npos) << s.description();
  EXPECT_EQ(other.Release(), 0);
  EXPECT_TRUE(Database::Open(path, &db).ok());  // free again once it has gone
}

}  // namespace
}  // namespace jet
