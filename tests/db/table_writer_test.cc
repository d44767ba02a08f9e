// Row writes with constraints, defaults and index upkeep, on copies of real
// databases; each result is checked by our reader, the peers and the verifier.
#include "db/table_writer.h"

#include <gtest/gtest.h>

#include "db/column_properties.h"
#include "db/jet_file.h"
#include "support/fixtures.h"

namespace jet {
namespace {

using testing_fixtures::FixturePath;

std::unique_ptr<JetFile> OpenFixture(const std::string& name) {
  std::string path = FixturePath(name);
  if (path.empty()) return nullptr;
  std::unique_ptr<JetFile> file;
  FileOptions options;
  options.read_only = true;
  Status s = JetFile::Open(path, options, &file);
  EXPECT_TRUE(s.ok()) << s.ToString();
  return file;
}

// ---- Column properties ------------------------------------------------------

struct PropertyCase {
  const char* table;
  const char* column;
  const char* default_value;  // nullptr: none
  bool required;
  bool allow_zero_length;
};

TEST(ColumnPropertiesTest, ReadsWhatAccessStoredInNorthwind) {
  std::unique_ptr<JetFile> file = OpenFixture("nwind.mdb");
  if (!file) GTEST_SKIP() << "fixture nwind.mdb not found in " JET3_FIXTURES_DIR;
  const PropertyCase cases[] = {
      {"Order Details", "OrderID", nullptr, false, true},
      {"Order Details", "ProductID", nullptr, true, true},
      {"Order Details", "UnitPrice", "0", true, true},
      {"Order Details", "Quantity", "1", true, true},
      {"Shippers", "CompanyName", nullptr, true, false},
      {"Shippers", "Phone", nullptr, false, false},
  };
  for (const PropertyCase& c : cases) {
    SCOPED_TRACE(std::string(c.table) + "." + c.column);
    std::unique_ptr<Table> table;
    ASSERT_TRUE(file->OpenTable(c.table, &table).ok());
    std::vector<ColumnProperties> props;
    Status s = ReadColumnProperties(*file, *table, &props);
    ASSERT_TRUE(s.ok()) << s.ToString();
    int col = table->def().FindColumn(c.column);
    ASSERT_GE(col, 0);
    const ColumnProperties& p = props[col];
    EXPECT_EQ(p.default_value.has_value(), c.default_value != nullptr);
    if (c.default_value != nullptr && p.default_value) {
      EXPECT_EQ(*p.default_value, c.default_value);
    }
    EXPECT_EQ(p.required, c.required);
    EXPECT_EQ(p.allow_zero_length, c.allow_zero_length);
  }
}

TEST(ColumnPropertiesTest, EvaluatesLiteralDefaultsAndKnownFunctions) {
  auto col = [](ColumnType t) {
    ColumnDef c;
    c.type = t;
    c.name = "C";
    return c;
  };
  struct Case {
    ColumnType type;
    const char* expr;
    Variant want;
  };
  const Case cases[] = {
      {ColumnType::kLong, "0", int32_t{0}},
      {ColumnType::kLong, "-12", int32_t{-12}},
      {ColumnType::kInteger, "=7", int16_t{7}},
      {ColumnType::kByte, "255", uint8_t{255}},
      {ColumnType::kDouble, "2.5", 2.5},
      {ColumnType::kCurrency, "1.25", Currency{12500}},
      {ColumnType::kText, "\"abc\"", std::string("abc")},
      {ColumnType::kText, "'l''olio'", std::string("l'olio")},
      {ColumnType::kText, "0", std::string("0")},
      {ColumnType::kMemo, "\"caffè\"", std::string("caffè")},
      {ColumnType::kBoolean, "Yes", true},
      {ColumnType::kBoolean, "False", false},
      {ColumnType::kLong, "True", int32_t{-1}},
      {ColumnType::kDateTime, "#1/2/2003#", DateTime{37623}},
      {ColumnType::kLong, "Null", Null()},
      // Expressions that are not evaluated leave the column Null.
      {ColumnType::kLong, "1+1", Null()},
      {ColumnType::kText, "=UCase(\"x\")", Null()},
      {ColumnType::kText, "\"unclosed", Null()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expr);
    Variant v;
    Status s = EvaluateDefault(col(c.type), c.expr, CodePage(), &v);
    ASSERT_TRUE(s.ok()) << s.ToString();
    EXPECT_EQ(v, c.want);
  }
  Variant v;
  EXPECT_EQ(EvaluateDefault(col(ColumnType::kLong), "\"abc\"", CodePage(), &v).number(),
            err::kTypeMismatch);
  ASSERT_TRUE(EvaluateDefault(col(ColumnType::kGuid), "GenGUID()", CodePage(), &v).ok());
  EXPECT_TRUE(std::holds_alternative<Guid>(v));
  ASSERT_TRUE(EvaluateDefault(col(ColumnType::kDateTime), "Date()", CodePage(), &v).ok());
  ASSERT_TRUE(std::holds_alternative<DateTime>(v));
  EXPECT_GT(std::get<DateTime>(v).days, 45000);  // after 2023
}

}  // namespace
}  // namespace jet
