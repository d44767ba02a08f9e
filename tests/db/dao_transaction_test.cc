// Database::BeginTrans / CommitTrans / Rollback on a database the engine creates.
#include <gtest/gtest.h>

#include <cstdlib>

#include "db/dao.h"
#include "tests/support/child.h"
#include "tests/support/files.h"
#include "tests/support/fixtures.h"
#include "tests/support/peers.h"

namespace jet {
namespace {

using agg::testing::ReadFileBytes;
using agg::testing::RunVerifier;
using agg::testing::TempDir;

// A child process (args: the database) that adds rows in a transaction and
// ends without CommitTrans or Close, as a program stopped mid-change would.
int StopBeforeCommit(const std::vector<std::string>& args) {
  std::unique_ptr<Database> db;
  // The exit codes tell the parent how far the child came: 2 for opening or beginning, 3 for an
  // insert, 0 for reaching the end.
  if (!Database::Open(args.at(0), &db).ok() || !db->BeginTrans().ok()) return 2;
  for (int id = 2; id <= 500; ++id) {
    if (!db->Execute("Insert into Items (Id, Name) values (" + std::to_string(id) + ", 'n')").ok())
      return 3;
  }
  std::_Exit(0);  // no destructor runs: the database is never closed
}
// The name given here is the one passed to RunChild below; the two strings must stay equal.
const agg::testing::ChildMode kStopBeforeCommit("stop-before-commit", &StopBeforeCommit);

// Each test starts from a file holding one row, Id 1 named "one". Changes go through db_, while
// IdsInFile and ReadFileBytes look at the file itself, which tells what is only pending from what
// has been written.
class DaoTransactionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.File("t.mdb");
    ASSERT_TRUE(Database::Create(path_, &db_).ok());
    Exec("Create table Items (Id long primary key, Name text(20))");
    Exec("Insert into Items (Id, Name) values (1, 'one')");
  }

  void Exec(const std::string& sql) {
    Status s = db_->Execute(sql);
    ASSERT_TRUE(s.ok()) << sql << ": " << s.ToString();
  }

  // Ids of Items as a fresh open of the file sees them, in scan order.
  static std::vector<int32_t> IdsInFile(const std::string& path) {
    // This is a second Database on the same path, often while db_ is still open, so it cannot see
    // changes that db_ merely holds in memory.
    std::unique_ptr<Database> db;
    EXPECT_TRUE(Database::Open(path, &db).ok());
    std::unique_ptr<Recordset> rs;
    std::vector<int32_t> ids;
    // EXPECT does not stop the function, so a failed open is caught here and gives an empty list.
    if (!db || !db->OpenRecordset("Select Id from Items", &rs).ok()) return ids;
    while (!rs->Eof()) {
      ids.push_back(std::get<int32_t>(rs->FieldAt(0)->Value()));
      if (!rs->MoveNext().ok()) break;
    }
    return ids;
  }

  void ExpectVerifierClean() {
    std::string output;
    int rc = RunVerifier(path_, &output);
    // 127 is the shell's code for a command not found. The skip returns from this helper only, so
    // it is called as the last step of a test.
    if (rc == 127) GTEST_SKIP() << "verifier not available";
    EXPECT_EQ(rc, 0) << output;
  }

  TempDir dir_;
  std::string path_;
  std::unique_ptr<Database> db_;
};

TEST_F(DaoTransactionTest, FailedStatementInsideKeepsTheEarlierOnesAndCommitWritesThemAll) {
  const std::string before = ReadFileBytes(path_);
  ASSERT_TRUE(db_->BeginTrans().ok());
  for (int id = 2; id <= 300; ++id)
    Exec("Insert into Items (Id, Name) values (" + std::to_string(id) + ", 'n')");
  // Id 7 was inserted in this same transaction and is not in the file yet, so the unique check has
  // to see uncommitted rows.
  Status dup = db_->Execute("Insert into Items (Id, Name) values (7, 'again')");
  EXPECT_EQ(dup.number(), err::kDuplicateKey);
  Exec("Update Items set Name = 'seven' where Id = 7");
  Exec("Delete from Items where Id = 300");
  EXPECT_EQ(ReadFileBytes(path_), before);  // nothing written yet
  ASSERT_TRUE(db_->CommitTrans().ok());

  std::vector<int32_t> want;
  // Ids 1 to 299: row 300 was deleted again and the refused insert added nothing.
  for (int id = 1; id < 300; ++id) want.push_back(id);
  EXPECT_EQ(IdsInFile(path_), want);
  std::unique_ptr<Recordset> rs;
  ASSERT_TRUE(db_->OpenRecordset("Select Name from Items where Id = 7", &rs).ok());
  EXPECT_EQ(rs->FieldAt(0)->Value(), Variant(std::string("seven")));
  ExpectVerifierClean();
}

TEST_F(DaoTransactionTest, RollbackDropsEveryChangeSinceBeginTrans) {
  const std::string before = ReadFileBytes(path_);
  ASSERT_TRUE(db_->BeginTrans().ok());
  for (int id = 2; id <= 200; ++id)
    Exec("Insert into Items (Id, Name) values (" + std::to_string(id) + ", 'n')");
  Exec("Update Items set Name = 'uno' where Id = 1");
  Exec("Create table Extra (X long)");
  ASSERT_TRUE(db_->Rollback().ok());

  // The file is the same byte for byte, so not even unused pages remain from the 199 inserts or
  // the new table.
  EXPECT_EQ(ReadFileBytes(path_), before);
  std::unique_ptr<Recordset> rs;
  // The same Database object is asked, to show that what it holds in memory went back too, not
  // only the file.
  ASSERT_TRUE(db_->OpenRecordset("Select * from Items", &rs).ok());
  EXPECT_EQ(rs->RecordCount(), 1);
  Field* name = nullptr;
  ASSERT_TRUE(rs->Fields("Name", &name).ok());
  EXPECT_EQ(name->Value(), Variant(std::string("one")));
  EXPECT_EQ(db_->OpenRecordset("Select * from Extra", &rs).number(), err::kTableNotFound);
  // The database goes on working after the rollback.
  Exec("Insert into Items (Id, Name) values (2, 'two')");
  EXPECT_EQ(IdsInFile(path_), (std::vector<int32_t>{1, 2}));
  ExpectVerifierClean();
}

TEST_F(DaoTransactionTest, NestedRollbackKeepsTheOuterTransaction) {
  ASSERT_TRUE(db_->BeginTrans().ok());
  Exec("Insert into Items (Id, Name) values (2, 'n')");
  ASSERT_TRUE(db_->BeginTrans().ok());
  Exec("Insert into Items (Id, Name) values (3, 'n')");
  // Undoes the innermost level only, so row 3 goes while row 2 stays pending in the outer
  // transaction.
  ASSERT_TRUE(db_->Rollback().ok());
  Exec("Insert into Items (Id, Name) values (4, 'n')");
  // Row 4 was added after the inner rollback and belongs to the outer level, so it is written
  // together with row 2.
  ASSERT_TRUE(db_->CommitTrans().ok());
  EXPECT_EQ(IdsInFile(path_), (std::vector<int32_t>{1, 2, 4}));
}

TEST_F(DaoTransactionTest, StopBeforeCommitTransLeavesTheFileAsBefore) {
  const std::string before = ReadFileBytes(path_);
  // This process closes its own database before the child opens the file. The snapshot was taken
  // earlier, so the comparison covers this close too.
  db_.reset();
  agg::testing::CommandResult r = agg::testing::RunChild("stop-before-commit", {path_});
  ASSERT_TRUE(r.started) << r.err;
  // Exit code 0 means all 499 inserts succeeded, so the unchanged file below is not due to a child
  // that failed early.
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ReadFileBytes(path_), before);
  EXPECT_EQ(IdsInFile(path_), (std::vector<int32_t>{1}));
}

TEST_F(DaoTransactionTest, CommitOrRollbackWithoutOneAndTooDeepNestingAreRefused) {
  EXPECT_EQ(db_->CommitTrans().number(), 3034);
  EXPECT_EQ(db_->Rollback().number(), 3034);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(db_->BeginTrans().ok()) << i;
  // Five levels are accepted and the sixth is refused. The refusal leaves the open five intact, so
  // exactly five commits succeed before the error returns.
  EXPECT_EQ(db_->BeginTrans().number(), 3003);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(db_->CommitTrans().ok()) << i;
  EXPECT_EQ(db_->CommitTrans().number(), 3034);
}

}  // namespace
}  // namespace jet
