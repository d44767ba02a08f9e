// jetdb compact: the new file reads as the old one in every reader (our
// own, mdb-json, jetdump), every checker calls it clean, the old file is
// untouched, and the free space of a heavily updated file is gone. Bad
// sources and an existing target are refused, naming the file, and leave
// nothing behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <sstream>

#include "tests/db/support/jetdump.h"
#include "tests/db/support/write_oracles.h"
#include "tests/support/command.h"
#include "tests/support/exclusive_holder.h"
#include "tests/support/files.h"
#include "tests/support/fixtures.h"
#include "tests/support/peers.h"
#include "tests/support/temp_dir.h"

namespace {

using agg::testing::CommandResult;
using agg::testing::TempDir;
using nlohmann::json;

CommandResult Jetdb(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {agg::testing::JetdbPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  return agg::testing::RunProgram(argv);
}

bool JetdbOk(const std::vector<std::string>& args) {
  CommandResult r = Jetdb(args);
  EXPECT_TRUE(r.ok()) << "jetdb " << args[0] << ": " << r.err;
  return r.ok();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

// Each table's rows as one reader gives them: its JSON text of each row.
using TableRows = std::map<std::string, std::vector<std::string>>;

std::vector<std::string> TableNames(const std::string& file) {
  CommandResult r = Jetdb({"tables", file, "--system"});
  EXPECT_TRUE(r.ok()) << r.err;
  return Lines(r.out);
}

TableRows OurRows(const std::string& file) {
  TableRows rows;
  for (const std::string& table : TableNames(file)) {
    CommandResult r = Jetdb({"export", "--json", file, table});
    EXPECT_TRUE(r.ok()) << table << ": " << r.err;
    rows[table] = Lines(r.out);
  }
  return rows;
}

TableRows MdbJsonRows(const std::string& file) {
  TableRows rows;
  for (const std::string& table : TableNames(file)) {
    CommandResult r = agg::testing::RunPeer({"mdb-json", file, table});
    EXPECT_TRUE(r.ok()) << table << ": " << r.err;
    rows[table] = Lines(r.out);
  }
  return rows;
}

// What jetdump says beside the rows (its index checks, its summary).
std::string Problems(const std::string& out) {
  std::string said;
  for (const std::string& line : Lines(out))
    if (line.rfind("{\"table\":", 0) != 0) said += line + "\n";
  return said;
}

// jetdump prints every table's rows in one start-up of Java, which reading
// them table by table would pay for each; its lines are
// {"table":NAME,"row":{...}}.
TableRows JetdumpRows(const std::string& file) {
  const std::string jetdump = AGG_SOURCE_DIR "/../shared/tools/jackcess-dump/jetdump";
  CommandResult r = agg::testing::RunProgram({"sh", jetdump, "--system", file});
  EXPECT_TRUE(r.ok()) << "jetdump on " << file << ":\n" << r.err << Problems(r.out);
  const std::string head = "{\"table\":", row = ",\"row\":";
  TableRows rows;
  for (const std::string& line : Lines(r.out)) {
    const size_t at = line.find(row);
    if (line.rfind(head, 0) != 0 || at == std::string::npos) continue;
    const std::string table = json::parse(line.substr(head.size(), at - head.size()));
    rows[table].push_back(line.substr(at + row.size(), line.size() - at - row.size() - 1));
  }
  return rows;
}

// A table's Id is its TDEF page, which compacting changes: the columns that
// hold Ids are compared by the name of the object they name.
std::map<int64_t, std::string> ObjectNames(const TableRows& rows) {
  std::map<int64_t, std::string> by_id, names;
  auto it = rows.find("MSysObjects");
  if (it == rows.end()) return names;
  std::vector<json> objects;
  for (const std::string& text : it->second) objects.push_back(json::parse(text));
  for (const json& o : objects)
    if (o.contains("Id") && o.contains("Name")) by_id[o["Id"]] = o["Name"];
  for (const json& o : objects) {
    if (!o.contains("Id") || !o.contains("Name")) continue;
    std::string parent = o.contains("ParentId") && by_id.count(o["ParentId"])
                             ? by_id[o["ParentId"]]
                             : "";
    names[o["Id"]] = parent + "/" + o["Name"].get<std::string>();
  }
  return names;
}

std::string WithIdsAsNames(const std::string& text, const std::vector<std::string>& columns,
                           const std::map<int64_t, std::string>& names) {
  json row = json::parse(text);
  for (const std::string& c : columns)
    if (row.contains(c) && row[c].is_number() && names.count(row[c])) row[c] = names.at(row[c]);
  return row.dump();
}

// Sorted row texts per table, the Id columns as names.
TableRows Comparable(TableRows rows) {
  const std::map<int64_t, std::string> names = ObjectNames(rows);
  const std::map<std::string, std::vector<std::string>> id_columns = {
      {"MSysObjects", {"Id", "ParentId"}}, {"MSysACEs", {"ObjectId"}}};
  for (auto& [table, texts] : rows) {
    auto ids = id_columns.find(table);
    if (ids != id_columns.end())
      for (std::string& text : texts) text = WithIdsAsNames(text, ids->second, names);
    std::sort(texts.begin(), texts.end());
  }
  return rows;
}

// "" when both files read alike; else the first table that differs.
std::string ReadDifference(const TableRows& source, const TableRows& target) {
  auto want = Comparable(source), got = Comparable(target);
  if (want.size() != got.size() || want.empty()) {
    return std::to_string(want.size()) + " tables before, " + std::to_string(got.size()) +
           " after";
  }
  for (const auto& [table, rows] : want) {
    std::string diff = agg::testing::RowDifference(rows, got[table]);
    if (!diff.empty()) return table + ": " + diff;
  }
  return "";
}

// Compacts `source` into `target`, then judges the result with every judge.
void ExpectCompactedCopy(const std::string& source, const std::string& target) {
  const std::string before = agg::testing::ReadFileBytes(source);
  ASSERT_FALSE(before.empty()) << source;
  CommandResult r = Jetdb({"compact", source, target});
  ASSERT_TRUE(r.ok()) << r.err;
  EXPECT_EQ(agg::testing::ReadFileBytes(source), before) << "the source was written";
  EXPECT_LE(agg::testing::ReadFileBytes(target).size(), before.size());

  EXPECT_EQ(ReadDifference(OurRows(source), OurRows(target)), "") << "our reader";
  CommandResult check = Jetdb({"check", target});
  EXPECT_TRUE(check.ok()) << check.out << check.err;
  if (agg::testing::UsePeer(agg::testing::Peer::kVerifier)) {
    EXPECT_EQ(agg::testing::CheckerProblems(target), "");
  }
  if (agg::testing::UsePeer(agg::testing::Peer::kMdbTools)) {
    EXPECT_EQ(ReadDifference(MdbJsonRows(source), MdbJsonRows(target)), "") << "mdb-json";
  }
  // jetdump's run over every table checks their indexes too.
  if (agg::testing::UseJetdump()) {
    EXPECT_EQ(ReadDifference(JetdumpRows(source), JetdumpRows(target)), "") << "jetdump";
  }
}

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

// A table of AutoNumber ids, names and memos, with two indexes.
bool MakeNotesFile(const std::string& db) {
  return JetdbOk({"create", db}) &&
         JetdbOk({"exec", db,
                  "Create table Notes (Id counter, Name text(50), Body memo, "
                  "constraint PK primary key (Id))"}) &&
         JetdbOk({"exec", db, "Create index ByName on Notes (Name)"});
}

bool WriteRows(const std::string& csv, int rows) {
  std::ofstream out(csv, std::ios::binary);
  out << "Name,Body\n";
  for (int i = 0; i < rows; ++i) out << "row" << i << ',' << std::string(100 + i % 400, 'n') << '\n';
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
        JetdbOk({"exec", db, "Delete from Notes where Id > ?", std::to_string(kRows - 10)})) {
      made_ = db;
    }
  }
  static void TearDownTestSuite() { delete suite_dir_; }
  void SetUp() override {
    ASSERT_FALSE(made_.empty()) << "the updated file was not made";
    source_ = dir_.File("updated.mdb");
    ASSERT_TRUE(
        agg::testing::WriteFileBytes(source_, agg::testing::ReadFileBytes(made_)));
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
  EXPECT_LT(size, updated / 2) << "the updates' free space is still there";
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

// What compact refuses, and how it says so; a file in the way stays as it
// was, and no half-written target is left.
TEST(CompactRefusalTest, BadSourcesAndAnExistingTargetAreRefusedNamingTheFile) {
  TempDir dir;
  const std::string good = dir.File("good.mdb");
  ASSERT_TRUE(MakeNotesFile(good));
  const std::string good_bytes = agg::testing::ReadFileBytes(good);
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

}  // namespace
