// Every table of every real fixture reads the same through our engine as
// through mdbtools (mdb-json) and mdb-reader, after normalising each value by
// its column's type (the three print dates, currency and binary differently).
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>

#include "db/dao.h"
#include "tests/db/support/peers.h"
#include "tools/jetdb/format.h"

namespace jet {
namespace {

using nlohmann::json;
namespace peers = testing_peers;

struct Column {
  std::string name;
  ColumnType type;
};

// One value in a form all three readers can be brought to.
std::string Normal(ColumnType type, const json& v) {
  if (v.is_null()) return "null";
  switch (type) {
    case ColumnType::kBoolean:
      return (v.is_boolean() ? v.get<bool>() : v.get<double>() != 0) ? "true" : "false";
    case ColumnType::kByte:
    case ColumnType::kInteger:
    case ColumnType::kLong:
      return std::to_string(v.get<int64_t>());
    case ColumnType::kCurrency: {
      double d = v.is_string() ? std::stod(v.get<std::string>()) : v.get<double>();
      return jetdb::CurrencyText(Currency{std::llround(d * 10000)});
    }
    case ColumnType::kSingle: {
      char buf[32];
      auto r = std::to_chars(buf, buf + sizeof buf, static_cast<float>(v.get<double>()));
      return std::string(buf, r.ptr);
    }
    case ColumnType::kDouble: {
      // mdb-json prints doubles with fewer digits than round-trip needs.
      char buf[32];
      std::snprintf(buf, sizeof buf, "%.10g", v.get<double>());
      return buf;
    }
    case ColumnType::kDateTime:
      return v.get<std::string>().substr(0, 19);
    case ColumnType::kBinary:
    case ColumnType::kOle:
      return v.is_object() ? v["$binary"].get<std::string>() : v.get<std::string>();
    case ColumnType::kGuid: {
      std::string s = v.get<std::string>();
      std::transform(s.begin(), s.end(), s.begin(), ::toupper);
      return s;
    }
    default:
      return v.is_string() ? v.get<std::string>() : v.dump();
  }
}

std::vector<std::string> NormalRows(const std::vector<Column>& columns,
                                    const std::vector<json>& rows) {
  std::vector<std::string> out;
  for (const json& row : rows) {
    std::string line;
    for (const Column& c : columns) {
      auto it = row.find(c.name);
      line += c.name + "=" + Normal(c.type, it == row.end() ? json() : *it) + "\x1f";
    }
    out.push_back(line);
  }
  // mdbtools and mdb-reader read relocated rows where they now live, so the
  // order of a table with relocated rows differs; the set of rows may not.
  std::sort(out.begin(), out.end());
  return out;
}

// Our rows, through the same JSON text that `jetdb export --json` prints.
Status OurRows(const std::string& file, const std::string& table, std::vector<Column>* columns,
               std::vector<json>* rows) {
  std::unique_ptr<Database> db;
  JET_RETURN_IF_ERROR(Database::Open(file, OpenOptions{.read_only = true}, &db));
  std::unique_ptr<Recordset> rs;
  JET_RETURN_IF_ERROR(db->OpenRecordset("Select * from [" + table + "]", &rs));
  std::vector<std::string> names;
  for (size_t i = 0; i < rs->FieldCount(); ++i) {
    columns->push_back({rs->FieldAt(i)->Name(), rs->FieldAt(i)->Type()});
    names.push_back(rs->FieldAt(i)->Name());
  }
  if (rs->RecordCount() > 0) JET_RETURN_IF_ERROR(rs->MoveFirst());
  while (!rs->Eof()) {
    std::vector<Variant> values;
    for (size_t i = 0; i < rs->FieldCount(); ++i) values.push_back(rs->FieldAt(i)->Value());
    rows->push_back(json::parse(jetdb::JsonObject(names, values)));
    JET_RETURN_IF_ERROR(rs->MoveNext());
  }
  return Status::OK();
}

std::vector<std::string> Fixtures() {
  std::vector<std::string> files;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(JET3_FIXTURES_DIR, ec))
    if (e.path().extension() == ".mdb") files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

TEST(PeerReadTest, EveryFixtureTableReadsAsBothPeersRead) {
  if (Fixtures().empty()) GTEST_SKIP() << "no Jet 3 fixtures at " << JET3_FIXTURES_DIR;
  if (!peers::MdbToolsAvailable() || !peers::MdbReaderAvailable())
    GTEST_SKIP() << "mdbtools or mdb-reader missing; scripts/deps installs them";
  setenv("TZ", "UTC", 1);
  int tables = 0;
  for (const std::string& file : Fixtures()) {
    for (const std::string& table : peers::MdbToolsTables(file)) {
      SCOPED_TRACE(file + " : " + table);
      std::vector<Column> columns;
      std::vector<json> ours;
      Status s = OurRows(file, table, &columns, &ours);
      ASSERT_TRUE(s.ok()) << s.ToString();
      std::vector<std::string> mine = NormalRows(columns, ours);
      EXPECT_EQ(mine, NormalRows(columns, peers::MdbReaderRows(file, table))) << "mdb-reader";
      EXPECT_EQ(mine, NormalRows(columns, peers::MdbJsonRows(file, table))) << "mdb-json";
      ++tables;
    }
  }
  EXPECT_GT(tables, 40);
}

}  // namespace
}  // namespace jet
