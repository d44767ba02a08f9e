// jetdb: a command-line inspector of Jet 3 databases, built on the engine.
//
//   jetdb tables FILE [--system]
//   jetdb schema FILE [TABLE]
//   jetdb export [--json] FILE TABLE
//   jetdb query FILE "SQL" [VALUE...]
//   jetdb exec FILE "SQL" [VALUE...]
//   jetdb create FILE
//   jetdb import FILE TABLE CSV
//   jetdb check FILE
//   jetdb compact SOURCE TARGET
//
// Before the command, `--sync full` makes every change durable as it is
// made (exec, import); by default (`--sync normal`) at the command's end.
//
// Every error: a one-line message on stderr and exit status 1 (2 for usage).
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "tools/common/program_io.h"
#include "tools/jetdb/commands.h"

namespace {

const char kUsage[] =
    "usage: jetdb [--sync normal|full] COMMAND ...\n"
    "       jetdb tables FILE [--system]\n"
    "       jetdb schema FILE [TABLE]\n"
    "       jetdb export [--json] FILE TABLE\n"
    "       jetdb query FILE \"SQL\" [VALUE...]\n"
    "       jetdb exec FILE \"SQL\" [VALUE...]\n"
    "       jetdb create FILE\n"
    "       jetdb import FILE TABLE CSV\n"
    "       jetdb check FILE\n"
    "       jetdb compact SOURCE TARGET\n";

int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args = agg::ProgramArguments(argc, argv);
  agg::UseBinaryStandardStreams();
  jet::SyncMode sync = jet::SyncMode::kNormal;
  if (args.size() >= 2 && args[0] == "--sync") {
    if (args[1] != "normal" && args[1] != "full") return Usage();
    sync = args[1] == "full" ? jet::SyncMode::kFull : jet::SyncMode::kNormal;
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.empty()) return Usage();
  std::string command = args[0];
  args.erase(args.begin());
  std::ios::sync_with_stdio(false);

  jet::Status s;
  if (command == "tables" && (args.size() == 1 || (args.size() == 2 && args[1] == "--system"))) {
    s = jetdb::Tables(args[0], args.size() == 2, std::cout);
  } else if (command == "schema" && (args.size() == 1 || args.size() == 2)) {
    s = jetdb::Schema(args[0], args.size() == 2 ? args[1] : "", std::cout);
  } else if (command == "export" && args.size() == 3 && args[0] == "--json") {
    s = jetdb::Export(args[1], args[2], /*json=*/true, std::cout);
  } else if (command == "export" && args.size() == 2) {
    s = jetdb::Export(args[0], args[1], /*json=*/false, std::cout);
  } else if ((command == "query" || command == "exec") && args.size() >= 2) {
    std::vector<std::string> values(args.begin() + 2, args.end());
    s = command == "query" ? jetdb::Query(args[0], args[1], values, std::cout)
                           : jetdb::Exec(args[0], args[1], values, std::cout, sync);
  } else if (command == "create" && args.size() == 1) {
    s = jetdb::Create(args[0]);
  } else if (command == "import" && args.size() == 3) {
    s = jetdb::Import(args[0], args[1], args[2], std::cout, sync);
  } else if (command == "check" && args.size() == 1) {
    bool clean = false;
    s = jetdb::Check(args[0], std::cout, &clean);
    std::cout.flush();
    if (s.ok() && !clean) return 1;
  } else if (command == "compact" && args.size() == 2) {
    s = jetdb::Compact(args[0], args[1], std::cout);
  } else {
    return Usage();
  }
  std::cout.flush();
  if (!s.ok()) {
    std::fprintf(stderr, "jetdb: %s\n", s.ToString().c_str());
    return 1;
  }
  return 0;
}
