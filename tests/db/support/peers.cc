/*
 * Asks other programs what they read from a database file and returns their answers as names or
 * JSON rows. Each question becomes a shell command whose paths and table names go through
 * ShellQuote; RunCommand collects the output, which is then split into lines.
 */
#include "tests/db/support/peers.h"

#include <cstdio>
#include <sstream>
#include <sys/wait.h>

namespace testing_peers {

// A single quote cannot be escaped inside single quotes, so each one closes the text, adds \' and
// opens it again: it's becomes 'it'\''s'.
std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out.push_back(c);
  }
  return out + "'";
}

// The locale assignment is put in front of the text, so in a list joined by && it reaches only the
// first command.
std::string RunCommand(const std::string& command, bool* ok) {
  std::string out;
  // The readers take file and table names as UTF-8 whatever the caller's locale.
  FILE* p = popen(("LC_ALL=C.UTF-8 " + command).c_str(), "r");
  if (p == nullptr) {
    *ok = false;
    return out;
  }
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // A reader killed by a signal counts as failed, like one with a nonzero status; what it printed
  // before that is still returned.
  int status = pclose(p);
  *ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return out;
}

namespace {
std::string PeersDir() { return std::string(AGG_SOURCE_DIR) + "/tools/peers"; }

std::vector<nlohmann::json> ParseLines(const std::string& text) {
  std::vector<nlohmann::json> rows;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    // With exceptions off, a line that is not JSON becomes a discarded value and still takes its
    // place among the rows.
    rows.push_back(nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false));
  }
  return rows;
}
}  // namespace

bool MdbToolsAvailable() {
  bool ok;
  RunCommand("command -v mdb-json >/dev/null && command -v mdb-tables >/dev/null", &ok);
  return ok;
}

bool MdbReaderAvailable() {
  bool ok;
  RunCommand("test -d " + ShellQuote(PeersDir() + "/node_modules/mdb-reader") +
                 " && command -v node >/dev/null",
             &ok);
  return ok;
}

std::vector<std::string> MdbToolsTables(const std::string& file) {
  bool ok;
  std::string out = RunCommand("mdb-tables -S -1 " + ShellQuote(file), &ok);
  std::vector<std::string> names;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) names.push_back(line);
  return names;
}

std::vector<nlohmann::json> MdbJsonRows(const std::string& file, const std::string& table) {
  bool ok;
  return ParseLines(RunCommand("mdb-json -T '%Y-%m-%dT%H:%M:%S' -D '%Y-%m-%dT%H:%M:%S' " +
                                   ShellQuote(file) + " " + ShellQuote(table),
                               &ok));
}

std::vector<nlohmann::json> MdbReaderRows(const std::string& file, const std::string& table) {
  bool ok;
  return ParseLines(RunCommand("node " + ShellQuote(PeersDir() + "/mdb-reader-json.mjs") + " " +
                                   ShellQuote(file) + " " + ShellQuote(table),
                               &ok));
}

}  // namespace testing_peers
