// The CSV reader of jetdb import: what each input reads as, record by record
// with the line it began on, or the error it stops at.
#include "tools/jetdb/csv.h"

#include <gtest/gtest.h>

#include <sstream>

namespace jetdb {
namespace {

// The records of `input` as text: each as "line N: f1|f2|..." with a Null
// field as "~"; an error as "line N: error: ...".
std::vector<std::string> Read(const std::string& input) {
  std::istringstream in(input);
  CsvReader reader(in);
  std::vector<std::string> out;
  std::vector<CsvField> record;
  std::string error;
  // Next returns true for an error as well as for a record, so the error text has to be looked at
  // before the fields. The call after an error returns false, which ends the loop with the error
  // as the last entry.
  while (reader.Next(&record, &error)) {
    std::string text = "line " + std::to_string(reader.line()) + ": ";
    if (!error.empty()) {
      out.push_back(text + "error: " + error);
      continue;
    }
    // The separator goes before each field but the first, so empty text still shows: a Null, an
    // empty text, x and a Null come out as "~||x|~".
    for (size_t i = 0; i < record.size(); ++i)
      text += (i ? "|" : "") + (record[i] ? *record[i] : std::string("~"));
    out.push_back(text);
  }
  return out;
}

// The expected records are in the text form Read gives; an empty list means that the input holds
// no record at all, not one empty record.
struct Case {
  const char* name;
  std::string input;
  std::vector<std::string> records;
};

const Case kCases[] = {
    {"crlf", "a,b\r\n1,2\r\n", {"line 1: a|b", "line 2: 1|2"}},
    {"lf", "a,b\n1,2\n", {"line 1: a|b", "line 2: 1|2"}},
    {"cr", "a,b\r1,2\r3,4", {"line 1: a|b", "line 2: 1|2", "line 3: 3|4"}},
    {"mixed ends",
     "a\r\nb\rc\nd\n\re",
     {"line 1: a", "line 2: b", "line 3: c", "line 4: d", "line 5: ~", "line 6: e"}},
    {"no end on the last line", "a,b", {"line 1: a|b"}},
    {"byte-order mark",
     "\xEF\xBB\xBF"
     "a,b\n",
     {"line 1: a|b"}},
    {"only a byte-order mark", "\xEF\xBB\xBF", {}},
    {"a mark's first bytes are data", "\xEF\xBB,x\n", {"line 1: \xEF\xBB|x"}},
    {"a mark later is data",
     "a\n\xEF\xBB\xBF"
     "b\n",
     {"line 1: a",
      "line 2: \xEF\xBB\xBF"
      "b"}},
    {"empty input", "", {}},
    {"null and empty text", ",\"\",x,\n", {"line 1: ~||x|~"}},
    {"spaces are kept", " a , b \n", {"line 1:  a | b "}},
    {"doubled quotes", "\"say \"\"hi\"\"\",\"\"\"\"\n", {"line 1: say \"hi\"|\""}},
    {"commas inside quotes", "\"a,b\",c\n", {"line 1: a,b|c"}},
    // Line ends inside quotes are kept as written and counted as lines.
    {"line ends inside quotes",
     "\"1\r\n2\",\"3\r4\n5\"\nnext\n",
     {"line 1: 1\r\n2|3\r4\n5", "line 5: next"}},
    {"an empty line", "a\n\nb\n", {"line 1: a", "line 2: ~", "line 3: b"}},
    {"quote inside an unquoted field",
     "a,b\nx,a\"b\ny,z\n",
     {"line 1: a|b",
      "line 2: error: field 2: a quote inside an unquoted field (a field "
      "holding quotes is quoted whole, each of its quotes written twice)"}},
    {"text after a closing quote",
     "a,b\n\"a\"b,c\n",
     {"line 1: a|b",
      "line 2: error: field 1: text after the closing quote (a quote inside "
      "a quoted field is written twice)"}},
    {"a space after a closing quote",
     "\"a\" ,b\n",
     {"line 1: error: field 1: text after the closing quote (a quote inside a quoted field "
      "is written twice)"}},
    {"a quote left open",
     "a,b\n1,2\n3,\"4\n5\n",
     {"line 1: a|b", "line 2: 1|2",
      "line 3: error: field 2: the quote opened on line 3 is not closed by the end of the "
      "file"}},
    {"a quote left open after a multi-line record",
     "\"a\nb\"\r\n\"c\r\nd\ne",
     {"line 1: a\nb",
      "line 3: error: field 1: the quote opened on line 3 is not closed by the end of the "
      "file"}},
};

TEST(CsvTest, ReadsAsWritten) {
  // EXPECT keeps the loop going after a mismatch, and the name tells which input failed.
  for (const Case& c : kCases) EXPECT_EQ(Read(c.input), c.records) << c.name;
}

// An empty result means that the header can be used. Names are compared ignoring case, accented
// letters included; the message gives the later spelling and both positions, counted from 1. Null
// and empty text both count as no name.
TEST(CsvTest, HeaderProblems) {
  struct HeaderCase {
    std::vector<CsvField> header;
    std::string problem;
  } cases[] = {
      {{"Nome", "Procedura"}, ""},
      {{"Nome", "Procedura", "nome"}, "the header names column 'nome' twice (fields 1 and 3)"},
      {{"Città", "CITTÀ"}, "the header names column 'CITTÀ' twice (fields 1 and 2)"},
      {{"A", std::nullopt}, "column 2 of the header has no name"},
      {{"A", ""}, "column 2 of the header has no name"},
  };
  for (const HeaderCase& c : cases) EXPECT_EQ(HeaderProblem(c.header), c.problem) << c.problem;
}

TEST(CsvTest, ShapeProblems) {
  // The second argument is the header's field count; an empty result means that the record fits
  // it.
  EXPECT_EQ(ShapeProblem({"1", "2"}, 2), "");
  EXPECT_EQ(ShapeProblem({"1", "2", "3"}, 2), "3 fields where the header has 2 fields");
  EXPECT_EQ(ShapeProblem({"1"}, 2), "1 field where the header has 2 fields");
  // An empty line reads as a single Null field, so under a wider header that record gets its own
  // message instead of "1 field".
  EXPECT_EQ(ShapeProblem({std::nullopt}, 2), "an empty line where the header has 2 fields");
  EXPECT_EQ(ShapeProblem({std::nullopt}, 1), "");  // one Null value
  EXPECT_EQ(ShapeProblem({"", "2"}, 1), "2 fields where the header has 1 field");
}

// Past an error nothing more is read.
TEST(CsvTest, StopsAtTheFirstError) {
  // The second line would be a good record by itself, so the false from the second Next comes from
  // the error and not from the end of the input.
  std::istringstream in("a\"b\nc\n");
  CsvReader reader(in);
  std::vector<CsvField> record;
  std::string error;
  ASSERT_TRUE(reader.Next(&record, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(reader.Next(&record, &error));
}

}  // namespace
}  // namespace jetdb
