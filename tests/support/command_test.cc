// RunProgram: arguments reach the program as given, with no shell between;
// each stream goes where the command says; the folder and environment are
// the program's own.
#include "tests/support/command.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace agg::testing {
namespace {

TEST(RunProgramTest, ArgumentsArriveVerbatim) {
  // Characters a shell would take for itself.
  const std::string odd = "a 'b' \"c\" $HOME `x` ; | > *";
  CommandResult r = RunProgram({"printf", "%s|%s", odd, ""});
  ASSERT_TRUE(r.ok()) << r.err;
  EXPECT_EQ(r.out, odd + "|");
}

TEST(RunProgramTest, StreamsGoWhereTheCommandSays) {
  TempDir dir;
  WriteFileBytes(dir.File("in.txt"), "from a file\n");
  struct Case {
    const char* what;
    Command command;
    int exit_code;
    std::string out, err;
  } cases[] = {
      {"both captured", {{"ls", dir.path(), dir.File("none")}}, 2, "in.txt\n", "none"},
      {"error into output", {{"ls", dir.File("none")}, "", "", "", "", true}, 2, "none", ""},
      {"input from a file", {{"cat"}, "", dir.File("in.txt")}, 0, "from a file\n", ""},
      {"no input", {{"cat"}}, 0, "", ""},
      {"in a folder", {{"ls"}, dir.path()}, 0, "in.txt\n", ""},
      {"environment set and removed",
       {{"env"}, "", "", "", "", false, {{"AGG_SET", "yes"}, {"HOME", std::nullopt}}},
       0, "AGG_SET=yes\n", ""},
  };
  for (const Case& c : cases) {
    CommandResult r = RunProgram(c.command);
    EXPECT_TRUE(r.started) << c.what << ": " << r.err;
    EXPECT_EQ(r.exit_code, c.exit_code) << c.what;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << c.what << ": " << r.out;
    if (c.err.empty()) EXPECT_EQ(r.err, "") << c.what;
    else EXPECT_NE(r.err.find(c.err), std::string::npos) << c.what << ": " << r.err;
  }
  CommandResult env = RunProgram(Command{{"env"}, "", "", "", "", false, {{"HOME", std::nullopt}}});
  EXPECT_EQ(("\n" + env.out).find("\nHOME="), std::string::npos) << env.out;
}

TEST(RunProgramTest, OutputIntoFilesNamedAsTheTestSeesThem) {
  TempDir dir;
  MakeFolders(dir.File("sub"));
  Command command{{"ls", ".", "none"}, dir.File("sub"), "", dir.File("out.txt"), dir.File("err.txt")};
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
  EXPECT_NE(FindProgram("ls"), "");
}

TEST(RunProgramTest, LargeOutputOnBothStreamsDoesNotStall) {
  // More than a pipe holds, on both streams at once.
  CommandResult r = RunProgram({"python3", "-c",
                                "import sys\n"
                                "for i in range(20000):\n"
                                "    sys.stdout.write('o' * 50 + '\\n'); sys.stderr.write('e' * 50 + '\\n')\n"});
  if (!r.started) GTEST_SKIP() << "python3 is missing: " << r.err;
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out.size(), 20000u * 51);
  EXPECT_EQ(r.err.size(), 20000u * 51);
}

}  // namespace
}  // namespace agg::testing
