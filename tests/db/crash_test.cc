// Every change is whole or absent after a stop at any point: each scenario
// runs once to count its disk operations, then once per operation with the
// disk stopping there, followed by a kill (every write kept) or a power cut
// (each unsynced write lost, kept or torn, by the seed). The next open
// recovers; the file must then pass our checker and hold exactly the changes
// committed before the stop, the one in flight whole or absent (after a
// power cut in normal sync mode, any state since the last durable point). The
// external judges see a sample of the points.
//
// AGG_CRASH_SEED=<n> replays a run; the seed used is printed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <iostream>
#include <random>

#include "db/check/check.h"
#include "db/dao.h"
#include "db/query/query.h"
#include "db/schema/jet_file.h"
#include "tests/db/support/crash_files.h"
#include "tests/db/support/write_oracles.h"
#include "tests/support/files.h"
#include "tests/support/fixtures.h"
#include "tests/support/temp_dir.h"

namespace {

using agg::testing::CrashDisk;
using jet::Database;
using jet::Status;

constexpr char kPath[] = "/disk/Impostazioni.mdb";
// External judges on this many points of each scenario.
constexpr int kJudgedPoints = 3;

uint32_t BaseSeed() {
  static const uint32_t seed = [] {
    const char* env = std::getenv("AGG_CRASH_SEED");
    uint32_t s = env ? static_cast<uint32_t>(std::strtoul(env, nullptr, 10)) : std::random_device{}();
    std::cout << "crash_test: AGG_CRASH_SEED=" << s << "\n";
    return s;
  }();
  return seed;
}

using Step = std::function<Status(Database&)>;

struct Scenario {
  const char* name;
  const char* fixture;             // or nullptr: a new database with `setup` run in it
  std::vector<std::string> setup;  // statements; "#N text" runs text N times with ? = 1..N
  std::vector<Step> steps;         // each one change (or one transaction)
  std::vector<std::string> tables;  // compared
  bool full_sync = false;
};

Step Sql(std::string text) {
  return [text](Database& db) { return db.Execute(text); };
}

// The tables' rows and index counts, in one text; "error: ..." if unreadable.
std::string Content(jet::JetFile* file, const std::vector<std::string>& tables) {
  std::string out;
  for (const std::string& name : tables) {
    std::unique_ptr<jet::QueryRows> q;
    Status s = jet::QueryRows::Open(file, name, nullptr, {}, &q);
    if (!s.ok()) return "error: " + s.ToString();
    std::vector<agg::testing::ColumnInfo> columns;
    for (const auto& c : q->table()->def().columns) columns.push_back({c.name, c.type});
    std::vector<std::vector<jet::Variant>> rows;
    bool has = false;
    while ((s = q->Next(&has)).ok() && has) rows.push_back(q->values());
    if (!s.ok()) return "error: " + s.ToString();
    out += name + " (" + std::to_string(q->table()->def().real_indexes.size()) + " indexes)\n";
    for (const std::string& r : agg::testing::NormalValueRows(columns, rows)) out += r + "\n";
  }
  return out;
}

Status OpenOver(CrashDisk* disk, bool full_sync, std::unique_ptr<jet::JetFile>* out) {
  jet::ChangeOptions changes;
  changes.journal = disk->journal_fs();
  changes.sync_each_change = full_sync;
  return jet::JetFile::Open(disk->OpenPageFile(kPath), changes, out);
}

std::string ContentOfBytes(const std::string& bytes, const std::vector<std::string>& tables) {
  std::unique_ptr<jet::PageFile> pages;
  std::unique_ptr<jet::JetFile> file;
  Status s = jet::PageFileFromBytes(kPath, bytes, &pages);
  if (s.ok()) s = jet::JetFile::Open(std::move(pages), &file);
  return s.ok() ? Content(file.get(), tables) : "error: " + s.ToString();
}

// The scenario's file before its steps.
std::string BaseBytes(const Scenario& sc) {
  if (sc.fixture) return agg::testing::ReadFileBytes(agg::testing::FixturePath(sc.fixture));
  agg::testing::TempDir dir;
  const std::string path = dir.path() + "/base.mdb";
  std::unique_ptr<Database> db;
  EXPECT_TRUE(Database::Create(path, &db).ok());
  db.reset();
  jet::OpenOptions fast;
  fast.exclusive = true;
  fast.journal = false;
  EXPECT_TRUE(Database::Open(path, fast, &db).ok());
  for (const std::string& st : sc.setup) {
    int times = 1;
    std::string text = st;
    if (st[0] == '#') {
      times = std::stoi(st.substr(1));
      text = st.substr(st.find(' ') + 1);
    }
    for (int i = 1; i <= times; ++i) {
      std::vector<jet::Variant> params;
      if (text.find('?') != std::string::npos) params.push_back(int32_t{i});
      Status s = db->Execute(text, params);
      EXPECT_TRUE(s.ok()) << text << ": " << s.ToString();
    }
  }
  db.reset();
  return agg::testing::ReadFileBytes(path);
}

struct StepsRun {
  int completed = 0;  // steps that returned OK
  std::vector<int64_t> returned_at;  // operations when each returned
  int64_t last_durable_point = -1;
};

// Runs the steps over `disk` until one fails; then the database is closed.
StepsRun RunSteps(const Scenario& sc, CrashDisk* disk) {
  StepsRun run;
  std::unique_ptr<jet::JetFile> file;
  Status s = OpenOver(disk, sc.full_sync, &file);
  if (!s.ok()) return run;
  std::unique_ptr<Database> db;
  EXPECT_TRUE(Database::Adopt(std::move(file), kPath, &db).ok());
  for (const Step& step : sc.steps) {
    if (!step(*db).ok()) break;
    ++run.completed;
    run.returned_at.push_back(disk->operations());
  }
  db.reset();  // Close: a durable point
  run.last_durable_point = disk->last_durable_point();
  return run;
}

void PrintTo(const Scenario& sc, std::ostream* os) { *os << sc.name; }

class CrashTest : public ::testing::TestWithParam<Scenario> {};

TEST_P(CrashTest, EveryStopLeavesWholeCommittedChanges) {
  const Scenario& sc = GetParam();
  const uint32_t seed = BaseSeed();
  if (sc.fixture && !agg::testing::FileExists(agg::testing::FixturePath(sc.fixture))) {
    GTEST_SKIP() << sc.fixture << " is not among the fixtures";
  }
  const std::string base = BaseBytes(sc);
  ASSERT_FALSE(base.empty());

  // The reference run: the state after each step, and the operations it takes.
  std::vector<std::string> states{ContentOfBytes(base, sc.tables)};
  int64_t total = 0;
  {
    CrashDisk disk;
    disk.PutFile(kPath, base);
    std::unique_ptr<jet::JetFile> file;
    ASSERT_TRUE(OpenOver(&disk, sc.full_sync, &file).ok());
    std::unique_ptr<Database> db;
    ASSERT_TRUE(Database::Adopt(std::move(file), kPath, &db).ok());
    for (const Step& step : sc.steps) {
      Status s = step(*db);
      ASSERT_TRUE(s.ok()) << s.ToString();
      states.push_back(ContentOfBytes(disk.AfterCut(CrashDisk::Cut::kKill, 0)[kPath], sc.tables));
    }
    db.reset();
    total = disk.operations();
  }
  ASSERT_NE(states.front(), states.back()) << "the steps change nothing";
  std::cout << sc.name << ": " << total << " stop points\n";

  const int64_t judge_every = std::max<int64_t>(1, total / kJudgedPoints);
  for (int64_t at = 0; at < total; ++at) {
    for (CrashDisk::Cut cut : {CrashDisk::Cut::kKill, CrashDisk::Cut::kPower}) {
      const uint32_t point_seed = seed + static_cast<uint32_t>(at);
      const bool power = cut == CrashDisk::Cut::kPower;
      SCOPED_TRACE(std::string(power ? "power cut" : "kill") + " before operation " +
                   std::to_string(at) + " of " + std::to_string(total) +
                   ", AGG_CRASH_SEED=" + std::to_string(seed));
      CrashDisk disk;
      disk.PutFile(kPath, base);
      disk.StopAt(at);
      const StepsRun run = RunSteps(sc, &disk);
      // A step that returned before the last durable point ended is durable.
      int durable = 0;
      while (durable < run.completed && run.returned_at[durable] <= run.last_durable_point) {
        ++durable;
      }
      int lowest = power && !sc.full_sync ? durable : run.completed;
      int highest = std::min<int>(run.completed + 1, static_cast<int>(sc.steps.size()));

      CrashDisk after;
      for (const auto& [path, bytes] : disk.AfterCut(cut, point_seed)) after.PutFile(path, bytes);
      std::unique_ptr<jet::JetFile> file;
      Status s = OpenOver(&after, sc.full_sync, &file);
      ASSERT_TRUE(s.ok()) << "recovery: " << s.ToString();
      EXPECT_FALSE(after.journal_fs()->Exists(jet::JournalPathFor(kPath)));
      jet::CheckReport report;
      ASSERT_TRUE(jet::CheckPager(file->pager(), &report).ok());
      ASSERT_TRUE(report.clean()) << report.problems.front();
      const std::string content = Content(file.get(), sc.tables);
      bool expected = false;
      for (int i = lowest; i <= highest && !expected; ++i) expected = content == states[i];
      ASSERT_TRUE(expected) << "steps done " << run.completed << ", durable " << durable
                            << "; content:\n"
                            << content.substr(0, 400);
      if (power && at % judge_every == 0) {
        agg::testing::TempDir dir;
        const std::string judged = dir.path() + "/recovered.mdb";
        file.reset();
        ASSERT_TRUE(agg::testing::WriteFileBytes(
            judged, after.AfterCut(CrashDisk::Cut::kKill, 0)[kPath]));
        EXPECT_EQ(agg::testing::CheckerProblems(judged), "");
      }
    }
  }
}

std::string Repeat(char c, int n) { return std::string(static_cast<size_t>(n), c); }

Step InsertKey(char c) {
  return Sql("Insert into K (Id, Name) values (" + std::to_string(c) + ", '" + Repeat(c, 240) +
             "')");
}

Step Transaction(int adds) {
  return [adds](Database& db) {
    JET_RETURN_IF_ERROR(db.BeginTrans());
    for (int i = 0; i < adds; ++i) {
      Status s = db.Execute("Insert into A (Id, Name) values (?, 'riga')", {int32_t{i}});
      if (!s.ok()) {
        (void)db.Rollback();
        return s;
      }
    }
    return db.CommitTrans();
  };
}

const Scenario kScenarios[] = {
    {"InsertSplittingTheRootLeaf",
     nullptr,
     {"Create table K (Id long, Name text(255))", "Create index ByName on K (Name)",
      "Insert into K (Id, Name) values (1, '" + Repeat('e', 240) + "')",
      "Insert into K (Id, Name) values (2, '" + Repeat('f', 240) + "')",
      "Insert into K (Id, Name) values (3, '" + Repeat('g', 240) + "')",
      "Insert into K (Id, Name) values (4, '" + Repeat('h', 240) + "')",
      "Insert into K (Id, Name) values (5, '" + Repeat('i', 240) + "')",
      "Insert into K (Id, Name) values (6, '" + Repeat('j', 240) + "')"},
     // The leaf that is the root fills and splits: a new root above two leaves.
     {InsertKey('a'), InsertKey('b'), InsertKey('c'), InsertKey('d')},
     {"K"}},
    {"UpdateRelocatingARow",
     nullptr,
     {"Create table R (Id long, T text(255))",
      "#40 Insert into R (Id, T) values (?, 'quaranta caratteri di testo, piu o meno')"},
     {Sql("Update R set T = '" + Repeat('x', 250) + "' where Id = 5")},
     {"R"}},
    {"LongValueChain",
     nullptr,
     {"Create table M (Id long, Note memo)"},
     {Sql("Insert into M (Id, Note) values (1, '" + Repeat('m', 9000) + "')")},
     {"M"},
     /*full_sync=*/true},
    {"DeleteWithCascades",
     "nwind.mdb",
     {},
     {Sql("Delete from Orders where OrderID = 10248")},
     {"Orders", "Order Details"}},
    {"CreateIndexOnAFullTable",
     nullptr,
     {"Create table F (Id long, Name text(50))",
      "#300 Insert into F (Id, Name) values (?, 'nome')"},
     {Sql("Create index ById on F (Id)")},
     {"F"}},
    {"UpdateOf900Rows",
     nullptr,
     {"Create table U (Id long, V long)", "Create index ById on U (Id)",
      "#900 Insert into U (Id, V) values (?, 1)"},
     {Sql("Update U set V = 2")},
     {"U"}},
    {"TransactionOf1000Adds",
     nullptr,
     {"Create table A (Id long, Name text(20))", "Create index ById on A (Id)"},
     {Transaction(1000)},
     {"A"}},
};

INSTANTIATE_TEST_SUITE_P(Scenarios, CrashTest, ::testing::ValuesIn(kScenarios),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
