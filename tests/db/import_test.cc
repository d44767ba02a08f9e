// jetdb import over many rows: they are added in batches, and a row that
// fails, wherever it falls in its batch, is named by its line while every
// row before it stays, in a file every judge calls clean.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/db/support/write_oracles.h"
#include "tests/support/command.h"
#include "tests/support/peers.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fx = agg::testing;
using jet::Variant;

struct Result {
  int status;
  std::string out;
  std::string err;
};

Result Jet(const std::vector<std::string>& args, const fx::TempDir& dir) {
  fx::Command command;
  command.argv = {fx::JetdbPath()};
  command.argv.insert(command.argv.end(), args.begin(), args.end());
  command.folder = dir.path();
  command.environment = {{"LC_ALL", "C.UTF-8"}};
  fx::CommandResult run = fx::RunProgram(command);
  EXPECT_TRUE(run.started) << run.err;
  return {run.exit_code, run.out, run.err};
}

const std::vector<fx::ColumnInfo> kColumns = {{"Report", jet::ColumnType::kText},
                                              {"Descrizione", jet::ColumnType::kMemo},
                                              {"N", jet::ColumnType::kLong}};

// Rows spread over several batches; every 97th description holds a line end
// and a comma, so a record's line is not its row number plus one.
struct Csv {
  std::string text = "Report,Descrizione,N\r\n";
  int next_line = 2;
  std::vector<std::vector<Variant>> rows;

  void Add(int i) {
    const std::string report = "3r" + std::to_string(i);
    const std::string description =
        i % 97 == 0 ? "riga " + std::to_string(i) + ",\r\nseguito" : "riga " + std::to_string(i);
    text += report + ",\"" + description + "\"," + std::to_string(i) + "\r\n";
    next_line += i % 97 == 0 ? 2 : 1;
    rows.push_back({Variant(report), Variant(description), Variant(int32_t{i})});
  }
};

struct Case {
  const char* name;
  int bad_row;          // 1-based, among the rows after the header
  std::string line;     // the bad record as written
  std::string says;     // part of the message
  int last_row = 2500;  // the rows written in all, the bad one among them
};

// db.mdb in `dir` with table T: a text primary key, a memo and a number.
bool MakeTable(const fx::TempDir& dir) {
  return Jet({"create", "db.mdb"}, dir).status == 0 &&
         Jet({"exec", "db.mdb",
              "Create table T (Report text(20) not null, Descrizione memo, N long, "
              "constraint PK primary key (Report))"},
             dir)
                 .status == 0;
}

// The file is clean by every judge and holds exactly the CSV's rows kept.
void ExpectFileHolds(const std::string& path, const Csv& csv) {
  EXPECT_EQ(fx::CheckerProblems(path), "");
  if (!fx::UseOracles()) return;
  EXPECT_EQ(fx::MdbJsonDifference(path, "T", kColumns, csv.rows), "") << "mdb-json";
  EXPECT_EQ(fx::MdbReaderDifference(path, "T", kColumns, csv.rows), "") << "mdb-reader";
}

TEST(ImportTest, AFailingRowIsNamedAndEveryRowBeforeItStays) {
  const Case cases[] = {
      {"the first row, refused", 1, ",x,1", "3314"},
      {"the last of a batch, refused", 1000, ",x,1", "3314"},
      {"the first of the next batch, a duplicate key", 1001, "3r7,x,1", "3022"},
      {"inside a batch, a ragged row", 1500, "3rx,x", "2 fields where the header has 3 fields"},
      {"inside a batch, a stray quote", 2345, "3rx,a\"b,1", "field 2: a quote inside"},
      // Nothing after it, or the next quote would close it.
      {"a quote never closed", 2400, "3rx,\"open,1", "is not closed by the end of the file", 2400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fx::TempDir dir;
    ASSERT_TRUE(MakeTable(dir));
    Csv csv;
    for (int i = 1; i < c.bad_row; ++i) csv.Add(i);
    const int bad_line = csv.next_line;
    csv.text += c.line + "\r\n";
    for (int i = c.bad_row + 1; i <= c.last_row; ++i) csv.Add(i);
    csv.rows.resize(static_cast<size_t>(c.bad_row - 1));
    std::ofstream(dir.File("rows.csv"), std::ios::binary) << csv.text;

    Result r = Jet({"import", "db.mdb", "T", "rows.csv"}, dir);
    EXPECT_EQ(r.status, 1);
    const std::string where = "rows.csv, line " + std::to_string(bad_line) + ": ";
    EXPECT_NE(r.err.find(where), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    const int kept = c.bad_row - 1;
    const std::string count = "(" + std::to_string(kept) + (kept == 1 ? " row" : " rows");
    EXPECT_NE(r.err.find(count + " added before it)"), std::string::npos) << r.err;

    ExpectFileHolds(dir.File("db.mdb"), csv);
  }
}

// Rows past a batch's end are all added, the last batch a partial one.
TEST(ImportTest, AddsEveryRowOverSeveralBatches) {
  fx::TempDir dir;
  ASSERT_TRUE(MakeTable(dir));
  Csv csv;
  for (int i = 1; i <= 2345; ++i) csv.Add(i);
  std::ofstream(dir.File("rows.csv"), std::ios::binary) << csv.text;
  Result r = Jet({"import", "db.mdb", "T", "rows.csv"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "2345\n");
  ExpectFileHolds(dir.File("db.mdb"), csv);
}

// The header as jetdb reads it: a byte-order mark skipped, CR alone a line
// end; a header that names no columns, or one twice, is refused before any
// row is added.
TEST(ImportTest, TheHeaderRow) {
  struct HeaderCase {
    std::string csv;
    int status;
    std::string says;  // the output, or part of the message
  } cases[] = {
      {"\xEF\xBB\xBFReport,N\r3a,1\r3b,2", 0, "2\n"},
      {"Report,n,N\n3a,1,2\n", 1, "rows.csv, line 1: the header names column 'N' twice"},
      {"Report,,N\n3a,1,2\n", 1, "rows.csv, line 1: column 2 of the header has no name"},
      {"", 1, "rows.csv: no header row of column names"},
      {"\"Report\"x\n", 1, "rows.csv, line 1: field 1: text after the closing quote"},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.csv);
    fx::TempDir dir;
    ASSERT_EQ(Jet({"create", "db.mdb"}, dir).status, 0);
    ASSERT_EQ(Jet({"exec", "db.mdb", "Create table T (Report text(20), N long)"}, dir).status, 0);
    std::ofstream(dir.File("rows.csv"), std::ios::binary) << c.csv;
    Result r = Jet({"import", "db.mdb", "T", "rows.csv"}, dir);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE((c.status ? r.err : r.out).find(c.says), std::string::npos) << r.out << r.err;
    if (c.status) {
      EXPECT_EQ(Jet({"query", "db.mdb", "Select * from T"}, dir).out, "");
    }
  }
}

}  // namespace
