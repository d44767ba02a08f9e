/*
 * Turns a bare argument vector into a default Command for the platform's RunProgram, and joins
 * arguments into one line for messages.
 */
#include "tests/support/command.h"

namespace agg::testing {

CommandResult RunProgram(std::vector<std::string> argv) {
  Command command;
  command.argv = std::move(argv);
  return RunProgram(command);
}

std::string CommandLine(const std::vector<std::string>& argv) {
  std::string line;
  for (const std::string& a : argv) {
    if (!line.empty()) line += ' ';
    // An empty argument is quoted as well, so that it shows as "".
    bool plain = !a.empty() && a.find_first_of(" \t\"'") == std::string::npos;
    line += plain ? a : "\"" + a + "\"";
  }
  return line;
}

}  // namespace agg::testing
