/*
 * Builds the table that kill tests write to, runs jetdb on it with or without a SIGKILL partway,
 * and reads back what is left. A test makes the file with MakeKDatabase, keeps its own KTable
 * model, changes the file through RunJetdb and compares ReadK's rows with the model; JudgeK holds
 * the same model against other readers. What links these calls is the database file itself, as no
 * function here remembers a path or a run.
 */
#include "tests/db/support/kill_table.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

#include "db/dao.h"
#include "tests/support/command.h"
#include "tests/support/files.h"
#include "tests/support/fixtures.h"
#include "tests/support/peers.h"

namespace agg::testing {

const std::vector<ColumnInfo>& KColumns() {
  // KillTest judges from two threads at once; a function-local static is initialised just once
  // even then.
  static const std::vector<ColumnInfo> columns = {{"N", jet::ColumnType::kLong},
                                                  {"G", jet::ColumnType::kLong},
                                                  {"M", jet::ColumnType::kLong},
                                                  {"T", jet::ColumnType::kText},
                                                  {"Memo", jet::ColumnType::kMemo}};
  return columns;
}

std::vector<std::vector<jet::Variant>> KValueRows(const KTable& rows) {
  std::vector<std::vector<jet::Variant>> out;
  // The values must stand in the order of KColumns. The map yields its keys in ascending order, so
  // the rows come out sorted by N.
  for (const auto& [n, r] : rows) out.push_back({n, r.g, r.m, r.t, r.memo});
  return out;
}

// The draws from rng happen in a fixed order (text, memo kind, memo length), which a repeated seed
// relies on: adding or moving one changes all later rows. Memos have 10 to 69 or 2500 to 5499
// characters, so neither text field is ever empty.
KRow MakeKRow(int32_t n, int32_t g, int32_t m, std::mt19937* rng) {
  KRow row{g, m, "riga " + std::to_string(n) + " v" + std::to_string((*rng)() % 1000), ""};
  // One row in eight has a memo longer than a data page holds in line.
  const size_t memo_length = (*rng)() % 8 == 0 ? 2500 + (*rng)() % 3000 : 10 + (*rng)() % 60;
  row.memo.reserve(memo_length);
  // The letters run on from the row number: row 1 starts "bcd", row 25 "zab". Neighbouring rows
  // thus differ even at equal length.
  for (size_t i = 0; i < memo_length; ++i) row.memo += static_cast<char>('a' + (n + i) % 26);
  return row;
}

std::string MakeKDatabase(const std::string& path, const std::string& fixture) {
  if (fixture.empty()) {
    // This handle closes at the end of the block, before the same path is opened again below.
    std::unique_ptr<jet::Database> db;
    jet::Status s = jet::Database::Create(path, &db);
    if (!s.ok()) return s.ToString();
  } else {
    const std::string source = FixturePath(fixture);
    // KillTest::SetUp looks for the word "absent" in this message to skip the test; other wording
    // would make it fail instead.
    if (source.empty()) return "fixture " + fixture + " is absent";
    if (!WriteFileBytes(path, ReadFileBytes(source))) return "cannot copy " + fixture;
  }
  std::unique_ptr<jet::Database> db;
  jet::Status s = jet::Database::Open(path, &db);
  if (s.ok())
    s = db->Execute(
        "Create table K (N long primary key, G long, M long not null, T text(60), Memo memo)");
  if (s.ok()) s = db->Execute("Create index KG on K (G)");
  return s.ok() ? "" : s.ToString();
}

namespace {

// Inner quotes are doubled, as CSV wants: a"b becomes "a""b".
std::string CsvQuoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

// A Null or a value of another type becomes INT32_MIN, which KillTest's models never hold, so it
// shows up as a difference.
int32_t LongOf(const jet::Variant& v) {
  if (const int32_t* x = std::get_if<int32_t>(&v)) return *x;
  return INT32_MIN;
}

std::string TextOf(const jet::Variant& v) {
  if (const std::string* x = std::get_if<std::string>(&v)) return *x;
  return "";
}

}  // namespace

void WriteKCsv(const std::string& path, const KTable& rows) {
  // Binary mode keeps line ends as a single newline on every platform. The stream is flushed and
  // closed on return, before an import reads the file.
  std::ofstream out(path, std::ios::binary);
  out << "N,G,M,T,Memo\n";
  for (const auto& [n, r] : rows)
    out << n << ',' << r.g << ',' << r.m << ',' << CsvQuoted(r.t) << ',' << CsvQuoted(r.memo)
        << '\n';
}

std::string ReadK(const std::string& path, KTable* rows) {
  rows->clear();
  std::unique_ptr<jet::Database> db;
  jet::Status s = jet::Database::Open(path, &db);
  if (!s.ok()) return "open: " + s.ToString();
  std::unique_ptr<jet::Recordset> rs;
  s = db->OpenRecordset("Select N, G, M, T, Memo from K", &rs);
  if (!s.ok()) return "select: " + s.ToString();
  // A failing move ends the loop with its status in s, so the last line can tell a broken read
  // from the end of the table.
  for (s = rs->MoveFirst(); s.ok() && !rs->Eof(); s = rs->MoveNext()) {
    const int32_t n = LongOf(rs->FieldAt(0)->Value());
    // Without this test a repeated N would just overwrite its map entry and go unseen.
    if (rows->count(n)) return "row " + std::to_string(n) + " twice";
    (*rows)[n] = {LongOf(rs->FieldAt(1)->Value()), LongOf(rs->FieldAt(2)->Value()),
                  TextOf(rs->FieldAt(3)->Value()), TextOf(rs->FieldAt(4)->Value())};
  }
  return s.ok() ? "" : "read: " + s.ToString();
}

#ifndef _WIN32
JetdbRun RunJetdb(const std::vector<std::string>& args, long kill_after_us) {
  JetdbRun run;
  // The pid in the name keeps test processes running side by side apart; runs within one process
  // must follow one another. A file, unlike a pipe, needs no reader while jetdb runs.
  const std::string err_file = std::filesystem::temp_directory_path().string() + "/agg-jetdb-" +
                               std::to_string(::getpid()) + ".err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  std::vector<std::string> strings = {JetdbPath()};
  strings.insert(strings.end(), args.begin(), args.end());
  // The pointers lead into strings, which must not grow or change from here until the spawn.
  std::vector<char*> argv;
  for (std::string& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  pid_t pid;
  // Taken before the spawn, so the delay includes the time to start the process.
  const auto start = std::chrono::steady_clock::now();
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    // The defaults stay, killed false and status -1, so callers see a failed run.
    run.err = "cannot run " + strings[0];
    return run;
  }
  int status = 0;
  // A delay of 0 gives a deadline already past, but waitpid then blocks until jetdb ends and does
  // not return 0, so the kill is not reached.
  const auto deadline = start + std::chrono::microseconds(kill_after_us);
  // Polled, so that the kill lands at the moment chosen whatever jetdb does.
  while (::waitpid(pid, &status, kill_after_us > 0 ? WNOHANG : 0) == 0) {
    // If jetdb ended since the last poll, it is still an unreaped child, so its pid cannot belong
    // to another process. The second waitpid then yields its own exit status.
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  // Read from the wait status, not from having sent the signal: a run that finished just before
  // the kill counts as finished. Death by another signal gives killed false and status -1, which
  // KillAndLook reports as a failure.
  run.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.err = ReadFileBytes(err_file);
  std::filesystem::remove(err_file);
  return run;
}
#else
// Nothing is killed on Windows: the tests that kill are Linux's.
JetdbRun RunJetdb(const std::vector<std::string>& args, long) {
  Command command;
  command.argv = {JetdbPath()};
  command.argv.insert(command.argv.end(), args.begin(), args.end());
  CommandResult r = RunProgram(command);
  return {false, r.exit_code, r.err};
}
#endif

std::string JudgeK(const std::string& path, const KTable& rows) {
  // Each judge runs whatever the earlier ones said, and their findings are joined.
  std::string out = CheckerProblems(path);
  const std::vector<std::vector<jet::Variant>> values = KValueRows(rows);
  const std::string json = MdbJsonDifference(path, "K", KColumns(), values);
  if (!json.empty()) out += "mdb-json:\n" + json;
  const std::string reader = MdbReaderDifference(path, "K", KColumns(), values);
  if (!reader.empty()) out += "mdb-reader:\n" + reader;
  return out;
}

bool JournalLeft(const std::string& path) { return FileExists(path + ".jnl"); }

uint32_t KillSeed(const char* what) {
  const char* given = std::getenv("AGG_KILL_SEED");
  const uint32_t seed =
      given ? static_cast<uint32_t>(std::strtoul(given, nullptr, 10)) : std::random_device()();
  // Printed for a random seed too, since that is the one nobody could otherwise repeat.
  std::cout << what << ": seed " << seed << " (AGG_KILL_SEED=" << seed << " repeats it)\n";
  return seed;
}

int KillCount(int fallback) {
  const char* given = std::getenv("AGG_KILLS");
  // With AGG_KILLS=200, RunRounds does 200 rounds, or up to 400 until 66 runs were killed.
  return given ? std::atoi(given) : fallback;
}

}  // namespace agg::testing
