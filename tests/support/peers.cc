/*
 * Finds the outside programs that read or judge Jet files, runs them as child processes and turns
 * their output into JSON rows, table names or an exit status. A test asks UsePeer first, which
 * rests on PeerAvailable and on a miss chooses between a skip and a failure; the functions that
 * run a peer do not repeat that check. Where JudgesDeferred() holds, the verifier and jetdump
 * start no process here: their files go to DeferJudgement, and the status returned tells only
 * whether the handover worked.
 */
#include "tests/support/peers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "tests/support/deferred_judge.h"

namespace agg::testing {

namespace {

// Appended in steps: GCC 12 warns falsely on one chain of + (its bug 105329).
std::string PeersDir() {
  std::string dir = AGG_SOURCE_DIR;
  dir += "/tools/peers";
  return dir;
}

std::string MdbReaderModule() {
  std::string dir = PeersDir();
  dir += "/node_modules/mdb-reader";
  return dir;
}

// Expects one JSON value a line and drops empty lines. With exceptions off, a line that does not
// parse still adds an entry, a discarded json value, so the caller sees it in the row count
// instead of getting a throw.
std::vector<nlohmann::json> ParseLines(const std::string& text) {
  std::vector<nlohmann::json> rows;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    rows.push_back(nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false));
  }
  return rows;
}

// Output is parsed even after a failed run, so the rows may be a partial table; *failure is what
// tells the two apart. A good run resets it to empty, so one string can serve several calls.
std::vector<nlohmann::json> Rows(const CommandResult& r, std::string* failure) {
  if (failure != nullptr) *failure = r.ok() ? "" : r.out + r.err;
  return ParseLines(r.out);
}

// GTEST_SKIP contains a return without a value, so it compiles only in a void function; UsePeer
// returns bool and has to call it through here. It leaves only this function: the test itself must
// still return when UsePeer gives false.
void RecordSkip(const std::string& why) { GTEST_SKIP() << why; }

}  // namespace

const char* PeerName(Peer peer) {
  switch (peer) {
    case Peer::kMdbTools: return "mdbtools";
    case Peer::kMdbReader: return "mdb-reader";
    case Peer::kVerifier: return "jet3verify";
    case Peer::kJackcess: return "jetdump";
  }
  return "";
}

// Compares whole words: with "mdb-reader jetdump" both of those names are declared, while "mdb" is
// not. An unset variable declares nothing.
bool JudgeDeclaredUnavailable(const std::string& name) {
  const char* list = std::getenv("AGG_JUDGES_UNAVAILABLE");
  if (list == nullptr) return false;
  std::istringstream words(list);
  std::string word;
  while (words >> word) {
    if (word == name) return true;
  }
  return false;
}

bool PeerAvailable(Peer peer) {
  switch (peer) {
    case Peer::kMdbTools:
      return !FindProgram("mdb-json").empty() && !FindProgram("mdb-tables").empty();
    case Peer::kMdbReader: {
      // The error_code overload makes a path that cannot be examined count as absent instead of
      // throwing out of the test.
      std::error_code ec;
      return std::filesystem::is_directory(MdbReaderModule(), ec) && !FindProgram("node").empty();
    }
    case Peer::kVerifier: {
      if (JudgesDeferred()) return true;  // RunVerifier hands the files over
      std::error_code ec;
      return std::filesystem::is_regular_file(JET3_VERIFY, ec) && !FindProgram("python3").empty();
    }
    case Peer::kJackcess: {
      if (JudgesDeferred()) return true;  // RunJetdump hands the files over
      std::error_code ec;
      return std::filesystem::is_regular_file(JETDUMP, ec) && !FindProgram("java").empty();
    }
  }
  return false;
}

std::string PeerMissing(Peer peer) {
  // Tested before the switch because under deferral the install advice below would mislead. The
  // verifier and jetdump are left out: they have a handover, so PeerAvailable already answers true
  // for them.
  if (JudgesDeferred() && peer != Peer::kVerifier && peer != Peer::kJackcess) {
    return "mdbtools and mdb-reader are Linux programs; in the Windows build only the rows of "
           "tables "
           "compared through write_oracles reach them, afterwards (see deferred_judge.h)";
  }
  switch (peer) {
    case Peer::kMdbTools:
      return "mdbtools is missing (no mdb-json or mdb-tables in PATH); scripts/deps installs it";
    case Peer::kMdbReader:
      return "mdb-reader is missing (no " + MdbReaderModule() +
             " or no node in PATH); scripts/deps installs it from the npm registry";
    // JET3_VERIFY and JETDUMP must be string literals, since they are joined to their neighbours
    // at compile time.
    case Peer::kVerifier:
      return "the verifier is missing (no " JET3_VERIFY " or no python3 in PATH)";
    case Peer::kJackcess:
      return "jetdump is missing (no " JETDUMP " or no java in PATH); scripts/deps installs Java";
  }
  return "unknown peer";
}

// A judge that cannot run fails the test: a written file no one judged must
// not pass. Two exceptions only skip, saying why: under Wine the Linux judges
// see the files afterwards, and scripts/test names in AGG_JUDGES_UNAVAILABLE
// the judges its install step could not get (the npm registry refused).
bool UsePeer(Peer peer) {
  if (PeerAvailable(peer)) return true;
  // Under deferral only mdbtools and mdb-reader can get this far, so that half of the test never
  // hides a missing verifier or jetdump.
  if (JudgesDeferred() || JudgeDeclaredUnavailable(PeerName(peer))) {
    RecordSkip(PeerMissing(peer));
  } else {
    ADD_FAILURE() << PeerMissing(peer);
  }
  return false;
}

bool MdbToolsAvailable() { return PeerAvailable(Peer::kMdbTools); }
bool MdbReaderAvailable() { return PeerAvailable(Peer::kMdbReader); }

CommandResult RunPeer(std::vector<std::string> argv, bool stderr_to_stdout) {
  Command command;
  command.argv = std::move(argv);
  command.stderr_to_stdout = stderr_to_stdout;
  command.environment = {{"LC_ALL", "C.UTF-8"}};
  return RunProgram(command);
}

// Splits on line ends only, so a table name with spaces stays whole. The exit status is not looked
// at: an empty list can also mean that the run failed.
std::vector<std::string> MdbToolsTables(const std::string& file) {
  CommandResult r = RunPeer({"mdb-tables", "-S", "-1", file});
  std::vector<std::string> names;
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) names.push_back(line);
  return names;
}

std::vector<nlohmann::json> MdbJsonRows(const std::string& file, const std::string& table,
                                        std::string* failure) {
  // Date-time and date-only output get the same format, so both come out in one shape, as in
  // 1999-12-31T00:00:00.
  return Rows(
      RunPeer({"mdb-json", "-T", "%Y-%m-%dT%H:%M:%S", "-D", "%Y-%m-%dT%H:%M:%S", file, table}),
      failure);
}

std::string MdbReaderScript() {
  std::string script = PeersDir();
  script += "/mdb-reader-json.mjs";
  return script;
}

std::vector<nlohmann::json> MdbReaderRows(const std::string& file, const std::string& table,
                                          std::string* failure) {
  Command command;
  command.argv = {"node", MdbReaderScript(), file, table};
  command.environment = {{"LC_ALL", "C.UTF-8"},
                         // mdb-reader prints dates through JavaScript's clock.
                         {"TZ", "UTC"},
                         // Node reads this whole certificate bundle at start-up, which
                         // mdb-reader never needs; without it each run takes half the time.
                         {"NODE_EXTRA_CA_CERTS", std::nullopt}};
  return Rows(RunProgram(command), failure);
}

int RunVerifier(const std::vector<std::string>& paths, std::string* output) {
  if (JudgesDeferred()) {
    output->clear();
    // The first file that cannot be handed over ends the loop with -1; nothing here takes back the
    // ones before it.
    for (const std::string& p : paths) {
      if (!DeferJudgement(p, Verdict::kClean, output)) return -1;
    }
    return 0;
  }
  Command command;
  command.argv = {"python3", JET3_VERIFY};
  command.argv.insert(command.argv.end(), paths.begin(), paths.end());
  command.stderr_to_stdout = true;
  command.environment = {{"LC_ALL", "C.UTF-8"}};
  // Standard error is merged into r.out, so that holds the whole report; r.err is used only when
  // the process did not start, and exit_code counts only when it did.
  CommandResult r = RunProgram(command);
  *output = r.started ? r.out : r.err;
  return r.started ? r.exit_code : -1;
}

// The vector type is spelled out to pick the overload above; a bare {path} would fit this one too.
int RunVerifier(const std::string& path, std::string* output) {
  return RunVerifier(std::vector<std::string>{path}, output);
}

int RunJetdump(const std::string& path, std::string* output) {
  if (JudgesDeferred()) {
    output->clear();
    return DeferJudgement(path, Verdict::kClean, output) ? 0 : -1;
  }
  Command command;
  command.argv = {JETDUMP, "--no-rows", path};
  command.stderr_to_stdout = true;
  // JETDUMP is started directly, not through a java command line, so the options travel in the
  // environment. A JVM announces JAVA_TOOL_OPTIONS on standard error, so *output can hold that
  // line even when jetdump finds no problem.
  command.environment = {{"LC_ALL", "C.UTF-8"}, {"JAVA_TOOL_OPTIONS", kJetdumpJavaOptions}};
  CommandResult r = RunProgram(command);
  *output = r.started ? r.out : r.err;
  return r.started ? r.exit_code : -1;
}

std::string JetdbPath() {
  const char* env = std::getenv("JETDB");
  // An empty JETDB counts as unset. The path is returned without a check that a program is there.
  if (env != nullptr && *env != '\0') return env;
  std::string path = AGG_BINARY_DIR;
  path += "/tools/jetdb/jetdb";
  return path;
}

}  // namespace agg::testing
