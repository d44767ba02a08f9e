// jetdb as a user meets it: every command's output, and for every error a
// one-line message on stderr and a non-zero exit status.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <fstream>

#include "db/page/journal.h"
#include "tests/support/command.h"
#include "tests/support/files.h"
#include "tests/support/peers.h"
#include "tests/support/temp_dir.h"

namespace {

using agg::testing::CommandLine;
using agg::testing::TempDir;

// Runs the jetdb program in a temporary folder and checks its exit status, standard output and
// standard error. Jet() starts one command and returns the three as a Result; Write() puts the
// input files in the same folder, so arguments can be bare file names. State passes between
// commands only through the files there, which is why the tests create a database before using it.
// A command that fails is expected to exit with 1, an unknown command with 2.
struct Result {
  int status;
  std::string out;
  std::string err;
};

// jetdb run in `dir` with these arguments, no shell between.
Result Jet(const std::vector<std::string>& args, const TempDir& dir) {
  agg::testing::Command command;
  command.argv = {agg::testing::JetdbPath()};
  command.argv.insert(command.argv.end(), args.begin(), args.end());
  command.folder = dir.path();
  command.environment = {{"LC_ALL", "C.UTF-8"}};
  agg::testing::CommandResult run = agg::testing::RunProgram(command);
  // EXPECT rather than ASSERT, because an ASSERT returns without a value and cannot be used in a
  // function that returns a Result.
  EXPECT_TRUE(run.started) << run.err;
  return {run.exit_code, run.out, run.err};
}

// Binary mode keeps line ends as given on every platform, and the temporary stream is closed by
// the end of the statement, before a command reads the file.
void Write(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

TEST(JetdbCliTest, ErrorsAreOneLineAndNonZero) {
  TempDir dir;
  Write(dir.File("text.mdb"), std::string(4096, 'x'));
  std::string jet4(4096, '\0');
  jet4.replace(0, 19, std::string("\x00\x01\x00\x00Standard Jet DB", 19));
  jet4[0x14] = 1;
  Write(dir.File("jet4.mdb"), jet4);
  ASSERT_EQ(Jet({"create", "ok.mdb"}, dir).status, 0);
  struct Case {
    std::vector<std::string> args;
    std::string says;  // part of the message
  } cases[] = {
      {{"tables", "missing.mdb"}, "missing.mdb"},
      {{"tables", "text.mdb"}, "text.mdb"},
      {{"tables", "jet4.mdb"}, "Jet 4"},
      {{"export", "ok.mdb", "Nessuna"}, "Nessuna"},
      {{"query", "ok.mdb", "Select * form MSysObjects"}, "Syntax"},
      {{"query", "ok.mdb", "Select * from MSysObjects where Name = ?"}, "parameters"},
      {{"exec", "ok.mdb", "Insert into Nessuna (A) values (1)"}, "Nessuna"},
      {{"exec", "ok.mdb", "Delete from MSysObjects"}, "Error 3027: Couldn't update; database"},
      {{"create", "ok.mdb"}, "ok.mdb"},
  };
  for (const Case& c : cases) {
    Result r = Jet(c.args, dir);
    const std::string args = CommandLine(c.args);
    EXPECT_EQ(r.status, 1) << args;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << args << ": " << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << args << ": " << r.err;
  }
  EXPECT_EQ(Jet({"frobnicate"}, dir).status, 2);
}

#ifndef _WIN32
// A FIFO or a device where a database or a CSV file is expected is refused
// at once with a message that says what it is; nothing waits or reads
// without end (the commands run under a time limit to show it: status 124).
TEST(JetdbCliTest, RefusesFifosAndDevicesWithoutWaiting) {
  TempDir dir;
  ASSERT_EQ(Jet({"create", "ok.mdb"}, dir).status, 0);
  ASSERT_EQ(Jet({"exec", "ok.mdb", "Create table T (A text(10))"}, dir).status, 0);
  ASSERT_EQ(::mkfifo(dir.File("fifo.mdb").c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo(dir.File("fifo.csv").c_str(), 0644), 0);
  ASSERT_EQ(::symlink("/dev/zero", dir.File("zero.mdb").c_str()), 0);
  ASSERT_EQ(::symlink("/dev/zero", dir.File("zero.csv").c_str()), 0);
  struct Case {
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {{"tables", "fifo.mdb"}, "fifo.mdb': it is a FIFO"},
      {{"export", "fifo.mdb", "T"}, "fifo.mdb': it is a FIFO"},
      {{"check", "fifo.mdb"}, "fifo.mdb': it is a FIFO"},
      {{"tables", "zero.mdb"}, "zero.mdb': it is a device"},
      {{"check", "zero.mdb"}, "zero.mdb': it is a device"},
      {{"import", "ok.mdb", "T", "fifo.csv"}, "fifo.csv': it is a FIFO"},
      {{"import", "ok.mdb", "T", "zero.csv"}, "zero.csv': it is a device"},
  };
  for (const Case& c : cases) {
    agg::testing::Command command;
    command.argv = {"timeout", "20", agg::testing::JetdbPath()};
    command.argv.insert(command.argv.end(), c.args.begin(), c.args.end());
    command.folder = dir.path();
    agg::testing::CommandResult run = agg::testing::RunProgram(command);
    EXPECT_EQ(run.exit_code, 1) << c.args[0] << " " << c.args[1];
    EXPECT_NE(run.err.find(c.says), std::string::npos)
        << c.args[0] << " " << c.args[1] << ": " << run.err;
  }
}
#endif

TEST(JetdbCliTest, CreateExecImportQueryExportCheck) {
  TempDir dir;
  ASSERT_EQ(Jet({"create", "db.mdb"}, dir).status, 0);
  Result r = Jet({"exec", "db.mdb",
                  "Create table Reports (Report text(20) not null, Procedura text(30), "
                  "Descrizione memo, N long)"},
                 dir);
  ASSERT_EQ(r.status, 0) << r.err;
  // The second row has nothing for Procedura but a quoted empty Descrizione: the first is stored
  // as null, the second as an empty string, as the query and the delete below show.
  Write(dir.File("ok.csv"),
        "Report,Procedura,Descrizione,N\r\n3abc,Magazzino,\"Stampa, \"\"bella\"\"\",1\r\n"
        "3def,,\"\",2\r\n");
  r = Jet({"import", "db.mdb", "Reports", "ok.csv"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "2\n");
  // The third row lacks the required Report: it is named, the rows before it stay.
  Write(dir.File("bad.csv"), "Report,N\n3ghi,3\n,4\n3jkl,5\n");
  r = Jet({"import", "db.mdb", "Reports", "bad.csv"}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("line 3"), std::string::npos) << r.err;
  r = Jet({"query", "db.mdb", "Select Report, Descrizione from Reports where N <= ?", "2"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\"Report\":\"3abc\",\"Descrizione\":\"Stampa, \\\"bella\\\"\"}\n"
            "{\"Report\":\"3def\",\"Descrizione\":\"\"}\n");
  r = Jet({"export", "db.mdb", "Reports"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  // Cutting at the line feed leaves the carriage return, which shows that exported lines end in CR
  // LF.
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "\"Report\",\"Procedura\",\"Descrizione\",\"N\"\r");
  EXPECT_NE(r.out.find("\"3ghi\",,,3"), std::string::npos) << r.out;
  // The rows without a Procedura are 3def and 3ghi. A count of 2 also shows that the failed import
  // stopped at its bad row: 3jkl, on the line after it, would have made 3.
  r = Jet({"exec", "db.mdb", "Delete * from Reports where Procedura is null"}, dir);
  EXPECT_EQ(r.out, "2\n");
  r = Jet({"check", "db.mdb"}, dir);
  EXPECT_EQ(r.status, 0) << r.out;
  r = Jet({"schema", "db.mdb", "Reports"}, dir);
  EXPECT_NE(r.out.find("Report  Text(20)"), std::string::npos) << r.out;
}

// --sync full before the command; a journal left beside the file makes
// check fail, naming it.
TEST(JetdbCliTest, SyncOptionAndAJournalLeftBehind) {
  TempDir dir;
  ASSERT_EQ(Jet({"create", "db.mdb"}, dir).status, 0);
  Result r = Jet({"--sync", "full", "exec", "db.mdb", "Create table T (N long)"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  r = Jet({"--sync", "full", "exec", "db.mdb", "Insert into T (N) values (1)"}, dir);
  EXPECT_EQ(r.out, "1\n") << r.err;
  EXPECT_EQ(Jet({"--sync", "sometimes", "tables", "db.mdb"}, dir).status, 2);
  EXPECT_EQ(Jet({"check", "db.mdb"}, dir).status, 0);
  // One being made (no header yet) holds nothing and is not reported.
  Write(dir.File("db.mdb.jnl"), "");
  EXPECT_EQ(Jet({"check", "db.mdb"}, dir).status, 0);
  // One of a user who is gone, whose change (a segment with no image and no
  // commit) never reached the file.
  {
    std::unique_ptr<jet::JournalWriter> w;
    ASSERT_TRUE(jet::JournalWriter::Create(jet::OsJournalFs(), dir.File("db.mdb.jnl"), 7, &w).ok());
    const auto pages = static_cast<uint32_t>(agg::testing::ReadFileBytes(dir.File("db.mdb")).size() / jet::kPageSize);
    w->BeginSegment(1, pages, 0);
    ASSERT_TRUE(w->WriteSegment().ok());
    ASSERT_TRUE(w->Sync().ok());
  }
  r = Jet({"check", "db.mdb"}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("db.mdb.jnl' holds a change that did not finish"), std::string::npos)
      << r.out;
  // An open with write access undoes it and removes it.
  r = Jet({"exec", "db.mdb", "Insert into T (N) values (2)"}, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Jet({"check", "db.mdb"}, dir).status, 0);
}

}  // namespace
