// RunProgram: arguments reach the program as given, with no shell between;
// each stream goes where the command says; the folder and environment are
// the program's own. The programs run are this test program's own child
// modes (support/child.h), so the cases are the same on every platform.
#include "tests/support/command.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <iterator>

#include "tests/support/child.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

#ifndef _WIN32
extern char** environ;
#endif

namespace agg::testing {
namespace {

namespace fs = std::filesystem;

// A program every machine has on its search path, for FindProgram.
#ifdef _WIN32
const char kSystemProgram[] = "cmd";
#else
const char kSystemProgram[] = "sh";
#endif

// The children. Each writes bytes as they are (no line-end translation).

// Its arguments, each followed by "|".
int PrintArguments(const std::vector<std::string>& args) {
  for (const std::string& a : args) std::cout << a << '|';
  return 0;
}

// Like ls: the names in each folder argument (the current folder when
// none), sorted, one a line; "<arg>:" before each when there are several;
// a missing one named on standard error, and then status 2.
int ListFolders(const std::vector<std::string>& args) {
  std::vector<std::string> folders = args.empty() ? std::vector<std::string>{"."} : args;
  int status = 0;
  for (const std::string& folder : folders) {
    std::error_code ec;
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder, ec))
      names.push_back(e.path().filename().string());
    if (ec) {
      std::cerr << "cannot list " << folder << ": missing\n";
      status = 2;
      continue;
    }
    std::sort(names.begin(), names.end());
    if (folders.size() > 1) std::cout << folder << ":\n";
    for (const std::string& n : names) std::cout << n << '\n';
  }
  return status;
}

// Standard input to standard output.
int CopyInput(const std::vector<std::string>&) {
  std::cout << std::string(std::istreambuf_iterator<char>(std::cin), {});
  return 0;
}

// The environment, one NAME=value a line.
int PrintEnvironment(const std::vector<std::string>&) {
  for (char** e = environ; *e != nullptr; ++e) std::cout << *e << '\n';
  return 0;
}

// Exits with the status given as its argument.
int ExitWith(const std::vector<std::string>& args) { return std::stoi(args.at(0)); }

// 20000 lines of 50 bytes on each stream, taking turns: more than a pipe holds.
int Flood(const std::vector<std::string>&) {
  for (int i = 0; i < 20000; ++i) {
    std::cout << std::string(50, 'o') << '\n';
    std::cerr << std::string(50, 'e') << '\n';
  }
  return 0;
}

const ChildMode kModes[] = {
    {"print-args", &PrintArguments}, {"list", &ListFolders}, {"cat", &CopyInput},
    {"env", &PrintEnvironment},      {"exit", &ExitWith},    {"flood", &Flood}};

Command Child(const std::string& mode, std::vector<std::string> args = {}) {
  return ChildCommand(mode, std::move(args));
}

TEST(RunProgramTest, ArgumentsArriveVerbatim) {
  // Characters a shell (or the C runtime's splitting of a command line)
  // would take for itself, and text beyond ASCII.
  const std::string odd = "a 'b' \"c\" $HOME `x` ; | > * %PATH% \\\"d\\\\ e\\ caffè €";
  CommandResult r = RunProgram(Child("print-args", {odd, "", "\\"}));
  ASSERT_TRUE(r.ok()) << r.err;
  EXPECT_EQ(r.out, odd + "||\\|");
}

TEST(RunProgramTest, StreamsGoWhereTheCommandSays) {
  TempDir dir;
  WriteFileBytes(dir.File("in.txt"), "from a file\n");
  auto with = [](Command c, auto change) {
    change(c);
    return c;
  };
  struct Case {
    const char* what;
    Command command;
    int exit_code;
    std::string out, err;
  } cases[] = {
      {"both captured", Child("list", {dir.path(), dir.File("none")}), 2, "in.txt\n", "none"},
      {"error into output",
       with(Child("list", {dir.File("none")}), [](Command& c) { c.stderr_to_stdout = true; }), 2,
       "none", ""},
      {"input from a file",
       with(Child("cat"), [&](Command& c) { c.stdin_file = dir.File("in.txt"); }), 0,
       "from a file\n", ""},
      {"no input", Child("cat"), 0, "", ""},
      {"in a folder", with(Child("list"), [&](Command& c) { c.folder = dir.path(); }), 0,
       "in.txt\n", ""},
      {"environment set and removed",
       with(Child("env"),
            [](Command& c) {
              c.environment = {{"AGG_SET", "yes"}, {"HOME", std::nullopt}};
            }),
       0, "AGG_SET=yes\n", ""},
      {"exit status", Child("exit", {"7"}), 7, "", ""},
  };
  for (const Case& c : cases) {
    CommandResult r = RunProgram(c.command);
    EXPECT_TRUE(r.started) << c.what << ": " << r.err;
    EXPECT_EQ(r.exit_code, c.exit_code) << c.what;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << c.what << ": " << r.out;
    if (c.err.empty())
      EXPECT_EQ(r.err, "") << c.what;
    else
      EXPECT_NE(r.err.find(c.err), std::string::npos) << c.what << ": " << r.err;
  }
  Command env = Child("env");
  env.environment = {{"AGG_GONE", "x"}};
  ASSERT_NE(RunProgram(env).out.find("AGG_GONE=x\n"), std::string::npos);
  env.environment = {{"AGG_GONE", std::nullopt}, {"HOME", std::nullopt}};
  CommandResult r = RunProgram(env);
  EXPECT_EQ(("\n" + r.out).find("\nHOME="), std::string::npos) << r.out;
  EXPECT_EQ(("\n" + r.out).find("\nAGG_GONE="), std::string::npos) << r.out;
}

TEST(RunProgramTest, OutputIntoFilesNamedAsTheTestSeesThem) {
  TempDir dir;
  MakeFolders(dir.File("sub"));
  Command command = Child("list", {".", "none"});
  command.folder = dir.File("sub");
  command.stdout_file = dir.File("out.txt");
  command.stderr_file = dir.File("err.txt");
  CommandResult r = RunProgram(command);
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(ReadFileBytes(dir.File("out.txt")), ".:\n");
  EXPECT_NE(ReadFileBytes(dir.File("err.txt")).find("none"), std::string::npos);
}

TEST(RunProgramTest, AMissingProgramDoesNotStart) {
  CommandResult r = RunProgram({"agg-no-such-program"});
  EXPECT_FALSE(r.started);
  EXPECT_FALSE(r.ok());
  EXPECT_NE(r.err.find("agg-no-such-program"), std::string::npos) << r.err;
  EXPECT_EQ(FindProgram("agg-no-such-program"), "");
  EXPECT_NE(FindProgram(ThisProgram()), "");
  EXPECT_NE(FindProgram(kSystemProgram), "");
  CommandResult unknown = RunProgram(Child("no-such-mode"));
  EXPECT_TRUE(unknown.started);
  EXPECT_EQ(unknown.exit_code, 125);
  EXPECT_NE(unknown.err.find("no-such-mode"), std::string::npos) << unknown.err;
}

TEST(RunProgramTest, LargeOutputOnBothStreamsDoesNotStall) {
  CommandResult r = RunProgram(Child("flood"));
  ASSERT_TRUE(r.started) << r.err;
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out.size(), 20000u * 51);
  EXPECT_EQ(r.err.size(), 20000u * 51);
}

}  // namespace
}  // namespace agg::testing
