// Runs another program for a test: an argument vector, never a shell, so
// that no name or text needs quoting and the same call works where there is
// no shell. The platform's part is command_posix.cc (one small file; a
// Windows build puts its own beside it).
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace agg::testing {

struct Command {
  // argv[0] is the program: a path, or a name looked up in PATH.
  std::vector<std::string> argv;
  // The program's working folder; "" = the test's own.
  std::string folder;
  // Files are named as the test sees them, before the change of folder.
  // Standard input: this file, or nothing (an empty input) when "".
  std::string stdin_file;
  // Standard output and error: into these files (replaced), or, when "",
  // into CommandResult::out and ::err.
  std::string stdout_file;
  std::string stderr_file;
  // Standard error into the same place as standard output (a shell's 2>&1).
  bool stderr_to_stdout = false;
  // Changes to the program's environment (ours otherwise): a value sets the
  // variable, nullopt removes it.
  std::vector<std::pair<std::string, std::optional<std::string>>> environment;
};

struct CommandResult {
  bool started = false;  // false: the program could not be run; err says why
  int exit_code = -1;    // -1 when it did not exit by itself (a signal)
  std::string out;
  std::string err;
  bool ok() const { return started && exit_code == 0; }
};

// Runs `command` to its end.
CommandResult RunProgram(const Command& command);
// The same with nothing but an argument vector.
CommandResult RunProgram(std::vector<std::string> argv);

// The path of program `name` as RunProgram would find it, or "" when there
// is none.
std::string FindProgram(const std::string& name);

// The path of the running program.
std::string ThisProgram();
// main's arguments as UTF-8 (on Windows taken again from the wide command
// line, since argv is in the ANSI code page).
std::vector<std::string> ProgramArguments(int argc, char** argv);

// Standard input, output and error as bytes, without the line-end
// translation Windows' C runtime does by default.
void UseBinaryStandardStreams();

// `argv` as one line for messages (arguments with spaces in double quotes);
// never run through a shell.
std::string CommandLine(const std::vector<std::string>& argv);

}  // namespace agg::testing
