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

// Each table's rows as one reader gives them, in the reader's own JSON.
using TableRows = std::map<std::string, std::vector<json>>;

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
    for (const std::string& line : Lines(r.out)) rows[table].push_back(json::parse(line));
  }
  return rows;
}

TableRows MdbJsonRows(const std::string& file) {
  TableRows rows;
  for (const std::string& table : TableNames(file)) {
    std::string failure;
    rows[table] = agg::testing::MdbJsonRows(file, table, &failure);
    EXPECT_EQ(failure, "") << table;
  }
  return rows;
}

// jetdump prints every table's rows in one start-up of Java, which reading
// them table by table would pay for each.
TableRows JetdumpRows(const std::string& file) {
  const std::string jetdump = AGG_SOURCE_DIR "/../shared/tools/jackcess-dump/jetdump";
  CommandResult r = agg::testing::RunProgram({"sh", jetdump, "--system", file});
  EXPECT_TRUE(r.ok()) << r.out << r.err;
  TableRows rows;
  for (const std::string& line : Lines(r.out)) {
    json j = json::parse(line);
    if (j.contains("table") && j.contains("row")) rows[j["table"]].push_back(j["row"]);
  }
  return rows;
}

// A table's Id is its TDEF page, which compacting changes: the columns that
// hold Ids are compared by the name of the object they name.
std::map<int64_t, std::string> ObjectNames(const TableRows& rows) {
  std::map<int64_t, std::string> by_id, names;
  auto it = rows.find("MSysObjects");
  if (it == rows.end()) return names;
  for (const json& o : it->second)
    if (o.contains("Id") && o.contains("Name")) by_id[o["Id"]] = o["Name"];
  for (const json& o : it->second) {
    if (!o.contains("Id") || !o.contains("Name")) continue;
    std::string parent = o.contains("ParentId") && by_id.count(o["ParentId"])
                             ? by_id[o["ParentId"]]
                             : "";
    names[o["Id"]] = parent + "/" + o["Name"].get<std::string>();
  }
  return names;
}

// Sorted row texts per table, the Id columns as names.
std::map<std::string, std::vector<std::string>> Comparable(const TableRows& rows) {
  const std::map<int64_t, std::string> names = ObjectNames(rows);
  const std::map<std::string, std::vector<std::string>> id_columns = {
      {"MSysObjects", {"Id", "ParentId"}}, {"MSysACEs", {"ObjectId"}}};
  std::map<std::string, std::vector<std::string>> out;
  for (const auto& [table, list] : rows) {
    std::vector<std::string>& texts = out[table];
    auto ids = id_columns.find(table);
    for (json row : list) {
      for (const std::string& c : ids == id_columns.end() ? std::vector<std::string>{}
                                                          : ids->second) {
        if (row.contains(c) && row[c].is_number() && names.count(row[c])) row[c] = names.at(row[c]);
      }
      texts.push_back(row.dump());
    }
    std::sort(texts.begin(), texts.end());
  }
  return out;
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
  if (agg::testing::UseJetdump()) {
    EXPECT_EQ(agg::testing::JetdumpProblems(target), "");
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

class CompactUpdatedFileTest : public ::testing::Test {
 protected:
  static constexpr int kRows = 1500;
  void SetUp() override {
    source_ = dir_.File("updated.mdb");
    ASSERT_TRUE(MakeNotesFile(source_));
    ASSERT_TRUE(WriteRows(dir_.File("rows.csv"), kRows));
    ASSERT_TRUE(JetdbOk({"import", source_, "Notes", dir_.File("rows.csv")}));
    ASSERT_TRUE(UpdateHeavily(source_, kRows, 15));
    ASSERT_TRUE(JetdbOk({"exec", source_, "Delete from Notes where Id > ?",
                         std::to_string(kRows - 10)}));
  }
  TempDir dir_;
  std::string source_;
};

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

}  // namespace
