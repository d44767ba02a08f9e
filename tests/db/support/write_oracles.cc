#include "tests/db/support/write_oracles.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "db/check.h"
#include "tests/db/support/fixtures.h"
#include "tests/db/support/peers.h"
#include "tools/jetdb/format.h"

namespace testing_write {
namespace {

using jet::ColumnType;
using nlohmann::json;

std::string Shortest(double d, bool single) {
  char buf[40];
  auto r = single ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(d))
                  : std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, r.ptr);
}

double Number(const json& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_string()) return std::strtod(v.get<std::string>().c_str(), nullptr);
  return v.get<double>();
}

// The peers print numbers with different precision: doubles are compared to
// 10 significant digits, singles as floats, currency to its 4 decimals,
// dates to the second.
std::string Normal(ColumnType type, const json& v) {
  if (v.is_null()) return "null";
  switch (type) {
    case ColumnType::kBoolean:
      return Number(v) != 0 ? "true" : "false";
    case ColumnType::kByte:
    case ColumnType::kInteger:
    case ColumnType::kLong:
      return std::to_string(std::llround(Number(v)));
    case ColumnType::kCurrency:
      return jetdb::CurrencyText(jet::Currency{std::llround(Number(v) * 10000)});
    case ColumnType::kSingle:
      return Shortest(Number(v), true);
    case ColumnType::kDouble: {
      char buf[40];
      std::snprintf(buf, sizeof buf, "%.10g", Number(v));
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
      if (s.size() == 36) s = "{" + s + "}";
      return s;
    }
    default:
      return v.is_string() ? v.get<std::string>() : v.dump();
  }
}

}  // namespace

std::vector<std::string> NormalRows(const std::vector<ColumnInfo>& columns,
                                    const std::vector<json>& rows) {
  std::vector<std::string> out;
  for (const json& row : rows) {
    std::string line;
    for (const ColumnInfo& c : columns) {
      auto it = row.find(c.name);
      line += c.name + "=" + Normal(c.type, it == row.end() ? json() : *it) + "\x1f";
    }
    out.push_back(std::move(line));
  }
  // The peers read a relocated row where it now lives, so only the set of
  // rows is comparable, not their order.
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> NormalValueRows(const std::vector<ColumnInfo>& columns,
                                         const std::vector<std::vector<jet::Variant>>& rows) {
  std::vector<std::string> names;
  for (const ColumnInfo& c : columns) names.push_back(c.name);
  std::vector<json> objects;
  for (const auto& row : rows) objects.push_back(json::parse(jetdb::JsonObject(names, row)));
  return NormalRows(columns, objects);
}

std::vector<std::string> MdbJsonNormal(const std::string& file, const std::string& table,
                                       const std::vector<ColumnInfo>& columns) {
  return NormalRows(columns, testing_peers::MdbJsonRows(file, table));
}

std::vector<std::string> MdbReaderNormal(const std::string& file, const std::string& table,
                                         const std::vector<ColumnInfo>& columns) {
  setenv("TZ", "UTC", 1);  // mdb-reader prints dates through JavaScript's clock
  return NormalRows(columns, testing_peers::MdbReaderRows(file, table));
}

bool OraclesAvailable() {
  bool ok = false;
  testing_peers::RunCommand("command -v python3 >/dev/null && test -f '" JET3_VERIFY "'", &ok);
  return ok && testing_peers::MdbToolsAvailable() && testing_peers::MdbReaderAvailable();
}

std::string CheckerProblems(const std::string& file) {
  std::string out;
  std::string verifier;
  if (testing_fixtures::RunVerifier(file, &verifier) != 0) out += "jet3verify:\n" + verifier;
  jet::CheckReport report;
  jet::Status s = jet::CheckDatabase(file, &report);
  if (!s.ok()) {
    out += "check: " + s.ToString() + "\n";
  } else if (!report.clean()) {
    out += "check:\n";
    for (const std::string& p : report.problems) out += "  " + p + "\n";
  }
  return out;
}

}  // namespace testing_write
