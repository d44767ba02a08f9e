/*
 * Runs the jetdump script as a child process and turns its exit status and output into strings a
 * test can compare or print. Tests ask UseJetdump first; the other two functions start the script
 * without looking for it.
 */
#include "tests/db/support/jetdump.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/command.h"
#include "tests/support/deferred_judge.h"
#include "tests/support/peers.h"

namespace agg::testing {
namespace {

std::string JetdumpPath() { return AGG_SOURCE_DIR "/../shared/tools/jackcess-dump/jetdump"; }

std::string Missing() {
  // With an error code passed in, a path that cannot be examined counts as missing instead of
  // throwing.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(JetdumpPath(), ec)) return "no " + JetdumpPath();
  if (FindProgram("java").empty() || FindProgram("sh").empty()) return "no java or sh in PATH";
  return "";
}

CommandResult Run(std::vector<std::string> args) {
  Command command;
  command.argv = {"sh", JetdumpPath()};
  command.argv.insert(command.argv.end(), args.begin(), args.end());
  // The JVM reads this variable itself, so the script need not pass the options on.
  command.environment = {{"JAVA_TOOL_OPTIONS", kJetdumpJavaOptions}};
  return RunProgram(command);
}

// GTEST_SKIP returns from the function it stands in, which must be void, so UseJetdump cannot hold
// it. The caller of UseJetdump still has to return by itself on false.
void RecordSkip(const std::string& why) { GTEST_SKIP() << why; }

}  // namespace

// Missing, it fails the test, as every judge of written files does, with
// UsePeer's two exceptions.
bool UseJetdump() {
  const std::string missing = Missing();
  if (missing.empty()) return true;
  if (JudgesDeferred() || JudgeDeclaredUnavailable("jetdump")) {
    RecordSkip("jetdump is missing (" + missing + ")");
  } else {
    ADD_FAILURE() << "jetdump is missing (" << missing << "); scripts/deps installs Java";
  }
  return false;
}

std::string JetdumpProblems(const std::string& file) {
  CommandResult r = Run({"--no-rows", file});
  // Only the exit status decides: the JVM reports JAVA_TOOL_OPTIONS on standard error even when
  // all goes well.
  if (r.ok()) return "";
  return "jetdump (exit " + std::to_string(r.exit_code) + "):\n" + r.out + r.err;
}

std::string JetdumpRows(const std::string& file, const std::string& table, std::string* failure) {
  CommandResult r = Run({"--system", "--table", table, file});
  if (!r.ok()) {
    *failure = "jetdump (exit " + std::to_string(r.exit_code) + "): " + r.err;
    return "";
  }
  return r.out;
}

}  // namespace agg::testing
