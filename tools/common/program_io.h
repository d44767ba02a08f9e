// The command-line programs' arguments, standard output and named files,
// the same on every platform: arguments and paths are UTF-8 text, output
// is bytes as written.
//
// On Windows the arguments are taken from the UTF-16 command line
// (CommandLineToArgvW), since the ANSI argv cannot hold every name, and
// standard output is switched to binary so that "\n" is not written as
// CRLF. Paths reach the system through its wide-character calls.
#pragma once

#include <fstream>
#include <string>
#include <vector>

namespace agg {

// The program's arguments after its own name, as UTF-8.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// Standard output and standard error write their bytes unchanged.
void UseBinaryStandardStreams();

// Opens the file named by UTF-8 `path` for binary reading.
void OpenForReading(const std::string& path, std::ifstream* in);

}  // namespace agg
