// A test's second process, the same on every platform: the test program
// itself started again by RunProgram with --agg-child=NAME, which runs the
// child function registered under NAME instead of the tests (see
// test_main.cc). Nothing is shared with the parent but files and the exit
// status, so a child sees only what another process would.
#pragma once

#include <string>
#include <thread>
#include <vector>

#include "tests/support/command.h"

namespace agg::testing {

// A child's body: its arguments in, its exit status out. A child that must
// end without tidying up (as a killed process would) calls std::_Exit.
using ChildFunction = int (*)(const std::vector<std::string>& args);

// Registers `function` as child `name`; one static object per child:
//   const ChildMode kWriter("writer", &Writer);
struct ChildMode {
  ChildMode(const char* name, ChildFunction function);
};

// The command that runs this program as child `name` with `args`.
Command ChildCommand(const std::string& name, std::vector<std::string> args);
// Runs child `name` to its end.
CommandResult RunChild(const std::string& name, std::vector<std::string> args);

// A command running beside the test from construction; Wait (or the
// destructor) waits for its end.
class BackgroundProgram {
 public:
  explicit BackgroundProgram(Command command);
  ~BackgroundProgram();
  BackgroundProgram(const BackgroundProgram&) = delete;
  BackgroundProgram& operator=(const BackgroundProgram&) = delete;
  const CommandResult& Wait();

 private:
  CommandResult result_;
  std::thread thread_;
};

// Signals between processes by files: SignalFile makes `path` holding
// `text` in one step (a reader never sees it half written); WaitForFile
// waits up to `seconds` for it to appear and reads it into *text (may be
// null). False when it did not appear in time.
void SignalFile(const std::string& path, const std::string& text);
bool WaitForFile(const std::string& path, std::string* text, int seconds = 120);

// For the test program's main: when its arguments name a child mode, runs
// it and returns its exit status (an unknown name: 125); otherwise -1.
int RunChildModeIfAsked(int argc, char** argv);

}  // namespace agg::testing
