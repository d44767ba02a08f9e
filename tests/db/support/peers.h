// What other readers of Jet files see in a database: mdbtools' mdb-json and
// mdb-tables, and the npm package mdb-reader. Tests compare our engine with them.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace testing_peers {

// Runs a shell command; returns its standard output, or sets *ok false.
std::string RunCommand(const std::string& command, bool* ok);
std::string ShellQuote(const std::string& s);

bool MdbToolsAvailable();
bool MdbReaderAvailable();

// Table names as `mdb-tables -S -1` lists them (system tables included).
std::vector<std::string> MdbToolsTables(const std::string& file);
// Rows of `mdb-json` (Null columns are left out of each object).
std::vector<nlohmann::json> MdbJsonRows(const std::string& file, const std::string& table);
// Rows of mdb-reader (Null columns present as null; dates ISO with Z; binary base64).
std::vector<nlohmann::json> MdbReaderRows(const std::string& file, const std::string& table);

}  // namespace testing_peers
