// jetdump, the third reader of written files (Jackcess with its index
// checks), from the shared tools folder beside the project.
#pragma once

#include <string>

namespace agg::testing {

// True when jetdump and Java are there; otherwise records a skip saying so.
bool UseJetdump();
// "" when jetdump reads `file` without a problem (rows not printed);
// otherwise what it said.
std::string JetdumpProblems(const std::string& file);
// Every row of `table` as jetdump prints them (one JSON object a line), or
// "" with *failure set when it fails.
std::string JetdumpRows(const std::string& file, const std::string& table, std::string* failure);

}  // namespace agg::testing
