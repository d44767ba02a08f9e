// jetdb compact over every fixture: the new file reads as the old one in
// every reader (our own, mdb-json, jetdump), every checker calls it clean,
// the old file is untouched. Bad sources, a source in use and an existing
// target are refused, naming the file, and leave nothing behind.
#include <gtest/gtest.h>

#include <cctype>

#include "db/dao.h"
#include "db/page/data_page.h"
#include "tests/db/compact_judges.h"
#include "tests/support/exclusive_holder.h"
#include "tests/support/fixtures.h"

namespace {

using agg::testing::TempDir;
using compact_test::CommandResult;
using compact_test::ExpectCompactedCopy;
using compact_test::Jetdb;
using compact_test::JetdbOk;
using compact_test::MakeNotesFile;

class CompactFixtureTest : public ::testing::TestWithParam<std::string> {};

TEST_P(CompactFixtureTest, TheCopyReadsAsTheOriginalToEveryJudge) {
  const std::string source = agg::testing::FixturePath(GetParam());
  if (source.empty()) GTEST_SKIP() << "fixture " << GetParam() << " is absent";
  TempDir dir;
  ExpectCompactedCopy(source, dir.File("compacted.mdb"));
}

std::vector<std::string> FixtureNames() {
  std::vector<std::string> names;
  for (const std::string& path : agg::testing::AllFixtures())
    names.push_back(path.substr(path.find_last_of("/\\") + 1));
  // One case that says the fixtures are missing, rather than none at all.
  if (names.empty()) names.push_back("(no fixtures)");
  return names;
}

std::string CaseName(const ::testing::TestParamInfo<std::string>& info) {
  std::string name;
  for (char c : info.param.substr(0, info.param.rfind('.')))
    name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, CompactFixtureTest, ::testing::ValuesIn(FixtureNames()),
                         CaseName);

// What compact refuses, and how it says so; a file in the way stays as it
// was, and no half-written target is left.
// `bytes` with the row count of the Notes rows' data page past what a page
// holds: the file opens, and the copy fails on the way, at that page.
bool DamageNotesRows(const std::string& file, std::string* bytes) {
  CommandResult r = Jetdb({"query", file, "Select Id from MSysObjects where Name = 'Notes'"});
  const size_t digits = r.out.find_first_of("0123456789");
  if (!r.ok() || digits == std::string::npos) return false;
  const uint32_t tdef = static_cast<uint32_t>(std::stoul(r.out.substr(digits)));
  for (size_t page = 2; (page + 1) * jet::kPageSize <= bytes->size(); ++page) {
    auto* p = reinterpret_cast<uint8_t*>(bytes->data()) + page * jet::kPageSize;
    if (p[0] == jet::kPageTypeData && jet::GetU32(p + 4) == tdef) {
      jet::PutU16(p + 8, 900);
      return true;
    }
  }
  return false;
}

TEST(CompactRefusalTest, BadSourcesAndAnExistingTargetAreRefusedNamingTheFile) {
  TempDir dir;
  const std::string good = dir.File("good.mdb");
  ASSERT_TRUE(MakeNotesFile(good));
  ASSERT_TRUE(JetdbOk({"exec", good, "Insert into Notes (Name, Body) values ('a', 'b')"}));
  const std::string good_bytes = agg::testing::ReadFileBytes(good);
  std::string damaged = good_bytes;
  ASSERT_TRUE(DamageNotesRows(good, &damaged));
  ASSERT_TRUE(agg::testing::WriteFileBytes(dir.File("damaged.mdb"), damaged));
  ASSERT_TRUE(agg::testing::WriteFileBytes(dir.File("text.mdb"), std::string(8192, 'x')));
  ASSERT_TRUE(agg::testing::WriteFileBytes(dir.File("cut.mdb"), good_bytes.substr(0, 2048 + 100)));
  ASSERT_TRUE(agg::testing::WriteFileBytes(dir.File("taken.mdb"), "mine"));
  struct Case {
    const char* what;
    std::string source, target, names;
  } cases[] = {
      {"an existing target", good, dir.File("taken.mdb"), "taken.mdb"},
      {"the source as target", good, good, "good.mdb"},
      {"a missing source", dir.File("none.mdb"), dir.File("t1.mdb"), "none.mdb"},
      {"a source that is no database", dir.File("text.mdb"), dir.File("t2.mdb"), "text.mdb"},
      {"a cut-off source", dir.File("cut.mdb"), dir.File("t3.mdb"), "cut.mdb"},
      {"a source damaged inside a table", dir.File("damaged.mdb"), dir.File("t5.mdb"),
       "damaged.mdb"},
      {"a target in a missing folder", good, dir.File("no/t4.mdb"), "t4.mdb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool target_was_there = agg::testing::FileExists(c.target);
    const std::string target_bytes = agg::testing::ReadFileBytes(c.target);
    CommandResult r = Jetdb({"compact", c.source, c.target});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find(c.names), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    EXPECT_EQ(agg::testing::FileExists(c.target), target_was_there);
    if (target_was_there) {
      EXPECT_EQ(agg::testing::ReadFileBytes(c.target), target_bytes);
    }
  }
  EXPECT_EQ(agg::testing::ReadFileBytes(good), good_bytes);
}

TEST(CompactRefusalTest, ASourceAnotherProcessHoldsExclusivelyIsRefused) {
  TempDir dir;
  const std::string source = dir.File("held.mdb"), target = dir.File("copy.mdb");
  ASSERT_TRUE(MakeNotesFile(source));
  agg::testing::ExclusiveHolder other(source);
  ASSERT_TRUE(other.holds()) << other.why_not();
  CommandResult r = Jetdb({"compact", source, target});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("held.mdb"), std::string::npos) << r.err;
  EXPECT_FALSE(agg::testing::FileExists(target));
  EXPECT_EQ(other.Release(), 0);
  EXPECT_TRUE(JetdbOk({"compact", source, target}));  // once it has gone
}

// A source another user has open (shared) is refused too: the copy would
// miss or tear that user's changes.
TEST(CompactRefusalTest, ASourceAnotherUserHasOpenIsRefused) {
  TempDir dir;
  const std::string source = dir.File("open.mdb"), target = dir.File("copy.mdb");
  ASSERT_TRUE(MakeNotesFile(source));
  {
    std::unique_ptr<jet::Database> other;
    ASSERT_TRUE(jet::Database::Open(source, &other).ok());
    CommandResult r = Jetdb({"compact", source, target});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("open.mdb'; file already in use"), std::string::npos) << r.err;
    EXPECT_FALSE(agg::testing::FileExists(target));
  }
  EXPECT_TRUE(JetdbOk({"compact", source, target}));  // once it has gone
}

}  // namespace
