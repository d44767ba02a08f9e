/*
 * Lets a test program run itself again as a helper process. Each ChildMode stores a function under
 * a name, ChildCommand builds a command line carrying that name, and RunChildModeIfAsked, called
 * first in main, finds the function in the new process and runs it. SignalFile and WaitForFile let
 * processes wait for each other through files.
 */
#include "tests/support/child.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>

#include "tests/support/files.h"

namespace agg::testing {
namespace {

const char kChildFlag[] = "--agg-child=";

std::map<std::string, ChildFunction>& Registry() {
  // Built on first use, so a ChildMode constructed during static initialization in another source
  // file can register.
  static std::map<std::string, ChildFunction> children;
  return children;
}

}  // namespace

ChildMode::ChildMode(const char* name, ChildFunction function) { Registry()[name] = function; }

Command ChildCommand(const std::string& name, std::vector<std::string> args) {
  Command command;
  command.argv = {ThisProgram(), kChildFlag + name};
  command.argv.insert(command.argv.end(), args.begin(), args.end());
  return command;
}

CommandResult RunChild(const std::string& name, std::vector<std::string> args) {
  return RunProgram(ChildCommand(name, std::move(args)));
}

BackgroundProgram::BackgroundProgram(Command command)
    : thread_([this, command = std::move(command)] { result_ = RunProgram(command); }) {}

BackgroundProgram::~BackgroundProgram() { Wait(); }

const CommandResult& BackgroundProgram::Wait() {
  // The join makes result_ complete before it is read; later calls skip it.
  if (thread_.joinable()) thread_.join();
  return result_;
}

void SignalFile(const std::string& path, const std::string& text) {
  std::string part = path + ".part";
  WriteFileBytes(part, text);
  // Renaming after the write keeps a waiter from reading half the text.
  std::error_code ec;
  std::filesystem::rename(part, path, ec);
}

bool WaitForFile(const std::string& path, std::string* text, int seconds) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!FileExists(path)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (text != nullptr) *text = ReadFileBytes(path);
  return true;
}

int RunChildModeIfAsked(int argc, char** argv) {
  std::vector<std::string> args = ProgramArguments(argc, argv);
  if (args.size() < 2 || args[1].rfind(kChildFlag, 0) != 0) return -1;
  // sizeof counts the terminating null, hence 13 - 1 = 12 characters dropped: "--agg-child=lock"
  // gives "lock".
  std::string name = args[1].substr(sizeof kChildFlag - 1);
  auto child = Registry().find(name);
  if (child == Registry().end()) {
    std::fprintf(stderr, "no child mode %s in this test program\n", name.c_str());
    return 125;
  }
  UseBinaryStandardStreams();
  return child->second(std::vector<std::string>(args.begin() + 2, args.end()));
}

}  // namespace agg::testing
