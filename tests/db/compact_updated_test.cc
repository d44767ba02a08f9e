// jetdb compact over files written here: a heavily updated one, whose free
// space goes and whose AutoNumber goes on where it was, and one grown past
// the global map's switch; each copy reads as its original to every judge.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/db/compact_judges.h"

namespace {

using agg::testing::TempDir;
using compact_test::CommandResult;
using compact_test::ExpectCompactedCopy;
using compact_test::Jetdb;
using compact_test::JetdbOk;
using compact_test::MakeNotesFile;

bool WriteRows(const std::string& csv, int rows) {
  std::ofstream out(csv, std::ios::binary);
  out << "Name,Body\n";
  for (int i = 0; i < rows; ++i)
    out << "row" << i << ',' << std::string(100 + i % 400, 'n') << '\n';
  return static_cast<bool>(out);
}

// Rewrites the memos of overlapping runs of rows, each time longer: every
// update frees the long values it replaces.
bool UpdateHeavily(const std::string& db, int rows, int updates) {
  for (int k = 1; k <= updates; ++k) {
    const int low = (k * 700) % rows;
    std::string body;
    for (int n = 0; n < 300 + 40 * k; ++n) body += "u" + std::to_string(k);
    if (!JetdbOk({"exec", db, "Update Notes set Body = ? where Id >= ? and Id < ?", body,
                  std::to_string(low), std::to_string(low + rows * 2 / 5)})) {
      return false;
    }
  }
  return true;
}

// One heavily updated file for the suite; tests that write copy it first.
class CompactUpdatedFileTest : public ::testing::Test {
 protected:
  static constexpr int kRows = 1500;
  static void SetUpTestSuite() {
    suite_dir_ = new TempDir;
    const std::string db = suite_dir_->File("updated.mdb"), csv = suite_dir_->File("rows.csv");
    if (MakeNotesFile(db) && WriteRows(csv, kRows) && JetdbOk({"import", db, "Notes", csv}) &&
        UpdateHeavily(db, kRows, 15) &&
        // Freed long values are used again by later writes; the room of
        // deleted rows stays with the table until a compact.
        JetdbOk({"exec", db, "Delete from Notes where Id > ? and Id <= ?",
                 std::to_string(kRows / 3), std::to_string(kRows * 2 / 3)}) &&
        JetdbOk({"exec", db, "Delete from Notes where Id > ?", std::to_string(kRows - 10)})) {
      made_ = db;
    }
  }
  static void TearDownTestSuite() { delete suite_dir_; }
  void SetUp() override {
    ASSERT_FALSE(made_.empty()) << "the updated file was not made";
    source_ = dir_.File("updated.mdb");
    ASSERT_TRUE(agg::testing::WriteFileBytes(source_, agg::testing::ReadFileBytes(made_)));
  }
  static TempDir* suite_dir_;
  static std::string made_;
  TempDir dir_;
  std::string source_;
};
TempDir* CompactUpdatedFileTest::suite_dir_ = nullptr;
std::string CompactUpdatedFileTest::made_;

TEST_F(CompactUpdatedFileTest, TheCopyReadsAsTheOriginalToEveryJudge) {
  ExpectCompactedCopy(source_, dir_.File("compacted.mdb"));
}

TEST_F(CompactUpdatedFileTest, TheFreeSpaceIsGoneAsIfTheRowsWereImportedAfresh) {
  const std::string compacted = dir_.File("compacted.mdb"), fresh = dir_.File("fresh.mdb");
  ASSERT_TRUE(JetdbOk({"compact", source_, compacted}));
  CommandResult rows = Jetdb({"export", source_, "Notes"});
  ASSERT_TRUE(rows.ok()) << rows.err;
  ASSERT_TRUE(agg::testing::WriteFileBytes(dir_.File("now.csv"), rows.out));
  ASSERT_TRUE(MakeNotesFile(fresh));
  ASSERT_TRUE(JetdbOk({"import", fresh, "Notes", dir_.File("now.csv")}));

  const double updated = agg::testing::ReadFileBytes(source_).size();
  const double size = agg::testing::ReadFileBytes(compacted).size();
  const double afresh = agg::testing::ReadFileBytes(fresh).size();
  EXPECT_LT(size, updated * 0.8) << "the deleted rows' space is still there";
  EXPECT_LE(size, afresh * 1.10);
}

TEST_F(CompactUpdatedFileTest, TheNextAutoNumberIsTheOneTheOriginalWouldGive) {
  // The last rows were deleted: their numbers stay used, as in the original.
  const std::string compacted = dir_.File("compacted.mdb");
  ASSERT_TRUE(JetdbOk({"compact", source_, compacted}));
  for (const std::string& db : {source_, compacted}) {
    ASSERT_TRUE(JetdbOk({"exec", db, "Insert into Notes (Name) values ('next')"}));
    CommandResult r = Jetdb({"query", db, "Select Id from Notes where Name = 'next'"});
    ASSERT_TRUE(r.ok()) << r.err;
    EXPECT_NE(r.out.find(std::to_string(kRows + 1)), std::string::npos) << db << ":\n" << r.out;
  }
}

// A file of one row a page, more than the inline global map covers, so that
// the copy's map must turn into the reference form on the way.
TEST(CompactLargeFileTest, ACopyPastTheGlobalMapsSwitchReadsAsTheOriginal) {
  constexpr int kRows = 16000;
  TempDir dir;
  const std::string db = dir.File("wide.mdb"), csv = dir.File("wide.csv");
  {
    std::ofstream out(csv, std::ios::binary);
    out << "A,B,C,D,E,F,G\n";
    for (int i = 0; i < kRows; ++i) {
      const std::string v = std::to_string(100000 + i) + std::string(249, 'x');
      out << v << ',' << v << ',' << v << ',' << v << ',' << v << ',' << v << ',' << v << '\n';
    }
  }
  ASSERT_TRUE(JetdbOk({"create", db}));
  ASSERT_TRUE(JetdbOk({"exec", db,
                       "Create table Wide (Id counter, A text(255), B text(255), C text(255), "
                       "D text(255), E text(255), F text(255), G text(255), constraint PK "
                       "primary key (Id))"}));
  ASSERT_TRUE(JetdbOk({"import", db, "Wide", csv}));
  ExpectCompactedCopy(db, dir.File("compacted.mdb"));
  EXPECT_GT(agg::testing::ReadFileBytes(dir.File("compacted.mdb")).size() / 2048, 15500u);
}

}  // namespace
