// RowText writes each row from its stored bytes: its lines must be those of
// the general path, the row's values decoded and formatted one by one.
#include "tools/jetdb/row_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "db/dao.h"
#include "db/query/query.h"
#include "tests/support/fixtures.h"
#include "tests/support/temp_dir.h"

namespace jetdb {
namespace {

using jet::Variant;

// The general path's line for decoded values.
std::string GeneralLine(const std::vector<std::string>& names, const std::vector<Variant>& values,
                        bool json) {
  std::string line = json ? "{" : "";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) line.push_back(',');
    if (json) {
      line += JsonString(names[i]) + ":";
      AppendJsonValue(values[i], &line);
    } else {
      AppendCsvValue(values[i], &line);
    }
  }
  return line + (json ? "}\n" : "\r\n");
}

// Every row of `table`, written both ways, in JSON and in CSV.
void ExpectSameLines(jet::JetFile* file, const std::string& table) {
  for (bool json : {false, true}) {
    std::unique_ptr<jet::QueryRows> rows;
    ASSERT_TRUE(jet::QueryRows::Open(file, table, nullptr, {}, &rows).ok()) << table;
    const jet::TableDef& def = rows->table()->def();
    std::vector<size_t> columns;
    std::vector<std::string> names;
    for (size_t i = 0; i < def.columns.size(); ++i) {
      columns.push_back(i);
      names.push_back(def.columns[i].name);
    }
    RowText text(*rows->table(), columns, json);
    std::vector<jet::RawValue> raw;
    bool has = false;
    while (rows->Next(&has).ok() && has) {
      ASSERT_TRUE(jet::CrackRow(def, rows->row_bytes(), "row", &raw).ok());
      std::string line;
      ASSERT_TRUE(text.Append(raw, &line).ok()) << table;
      ASSERT_EQ(line, GeneralLine(names, rows->values(), json)) << table;
    }
  }
}

TEST(RowTextTest, EveryFixtureTableAsTheGeneralPathWritesIt) {
  const std::vector<std::string> fixtures = agg::testing::AllFixtures();
  if (fixtures.empty()) GTEST_SKIP() << "no fixtures";
  for (const std::string& name : fixtures) {
    std::unique_ptr<jet::JetFile> file = agg::testing::OpenFixture(name);
    ASSERT_NE(file, nullptr);
    const jet::Catalog* catalog = nullptr;
    ASSERT_TRUE(file->GetCatalog(&catalog).ok()) << name;
    for (const jet::CatalogObject& o : catalog->objects())
      if (o.is_table()) ExpectSameLines(file.get(), o.name);
  }
}

// The edges of each direct form: Nulls, text that needs escapes or is no
// ASCII, doubles and dates the quick paths give way on, the extremes of
// the integers.
TEST(RowTextTest, EdgeValuesAsTheGeneralPathWritesThem) {
  agg::testing::TempDir dir;
  const std::string path = dir.path() + "/edges.mdb";
  {
    std::unique_ptr<jet::Database> db;
    ASSERT_TRUE(jet::Database::Create(path, &db).ok());
    ASSERT_TRUE(db->Execute("Create Table E (B Byte, I Integer, L Long, C Currency, S Single, "
                            "D Double, T DateTime, X Text(50), M Memo, Y YesNo)")
                    .ok());
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Row {
      Variant b, i, l, c, s, d, t, x, m, y;
    } rows[] = {
        {uint8_t(0), int16_t(-32768), int32_t(-2147483647 - 1), jet::Currency{-1}, 0.1f, 0.0,
         jet::DateTime{0.0}, std::string(""), std::string("m"), true},
        {uint8_t(255), int16_t(32767), int32_t(2147483647), jet::Currency{123456789}, -1e30f, -0.0,
         jet::DateTime{-1.25}, std::string("a\"b\\c"), std::string("caff\xC3\xA8"), false},
        {jet::Null{}, jet::Null{}, jet::Null{}, jet::Null{}, 3.4028235e38f, nan,
         jet::DateTime{2958465.99999}, std::string("\t\r\n\x01"), jet::Null{}, false},
        {uint8_t(7), int16_t(0), int32_t(0), jet::Currency{0}, 1e-45f, 1e5,
         jet::DateTime{-657434.0}, std::string("perch\xC3\xA9 \xE2\x82\xAC"),
         std::string(5000, 'z'), true},
        {jet::Null{}, jet::Null{}, jet::Null{}, jet::Null{}, jet::Null{}, 64730.83,
         jet::DateTime{1e7}, jet::Null{}, std::string("\""), true},
        {jet::Null{}, jet::Null{}, jet::Null{}, jet::Null{}, jet::Null{}, 0x1p38,
         jet::DateTime{nan}, std::string("0123456789"), jet::Null{}, false},
    };
    for (const Row& r : rows) {
      jet::Status s = db->Execute(
          "Insert Into E (B, I, L, C, S, D, T, X, M, Y) Values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
          {r.b, r.i, r.l, r.c, r.s, r.d, r.t, r.x, r.m, r.y});
      ASSERT_TRUE(s.ok()) << s.ToString();
    }
  }
  std::unique_ptr<jet::JetFile> file = agg::testing::OpenJetFile(path, /*read_only=*/true);
  ASSERT_NE(file, nullptr);
  ExpectSameLines(file.get(), "E");
}

// Lines longer than the buffer a line is made in: long texts and long
// column names, dates and numbers between them where the buffer fills.
TEST(RowTextTest, LinesLongerThanTheirBufferAsTheGeneralPathWritesThem) {
  agg::testing::TempDir dir;
  const std::string path = dir.path() + "/wide.mdb";
  {
    std::unique_ptr<jet::Database> db;
    ASSERT_TRUE(jet::Database::Create(path, &db).ok());
    std::string create = "Create Table W (", insert = "Insert Into W Values (";
    std::vector<Variant> values;
    for (int i = 0; i < 7; ++i) {  // a row fits in a page
      const std::string n = std::to_string(i);
      create += (i ? ", " : "") + std::string("T") + n + std::string(60, 'n') + " Text(255), D" +
                n + " DateTime, F" + n + " Double";
      insert += i ? ", ?, ?, ?" : "?, ?, ?";
      values.push_back(std::string(236 + i, static_cast<char>('a' + i)));
      values.push_back(jet::DateTime{36000.5 + i});
      values.push_back(1234.5678 * i);
    }
    ASSERT_TRUE(db->Execute(create + ")").ok());
    ASSERT_TRUE(db->Execute(insert + ")", values).ok());
    values[0] = std::string(255, '"');
    ASSERT_TRUE(db->Execute(insert + ")", values).ok());
  }
  std::unique_ptr<jet::JetFile> file = agg::testing::OpenJetFile(path, /*read_only=*/true);
  ASSERT_NE(file, nullptr);
  ExpectSameLines(file.get(), "W");
}

// Text is tested for bytes to escape or convert a word at a time: each such
// byte, and the plain bytes beside them in value, at every position of texts
// shorter than, as long as and longer than a word or two.
TEST(RowTextTest, TextWithAByteToEscapeAnywhereAsTheGeneralPathWritesIt) {
  agg::testing::TempDir dir;
  const std::string path = dir.path() + "/text.mdb";
  {
    std::unique_ptr<jet::Database> db;
    ASSERT_TRUE(jet::Database::Create(path, &db).ok());
    ASSERT_TRUE(db->Execute("Create Table X (T Text(50))").ok());
    const std::string bytes[] = {"\"", "\\", "\t", "\x01", "\x1F", "\xC3\xA9", "\x7F",
                                 " ",  "!",  "#",  "[",    "]",    "\xE2\x82\xAC"};
    for (size_t length : {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 24}) {
      for (size_t at = 0; at < length; ++at) {
        for (const std::string& b : bytes) {
          std::string text(length, 'a');
          text.replace(at, 1, b);
          ASSERT_TRUE(db->Execute("Insert Into X (T) Values (?)", {Variant(text)}).ok()) << text;
        }
      }
    }
  }
  std::unique_ptr<jet::JetFile> file = agg::testing::OpenJetFile(path, /*read_only=*/true);
  ASSERT_NE(file, nullptr);
  ExpectSameLines(file.get(), "X");
}

}  // namespace
}  // namespace jetdb
