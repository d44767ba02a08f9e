// Every table of every real fixture reads the same through our engine as
// through mdbtools (mdb-json) and mdb-reader, after normalising each value by
// its column's type (the three print dates, currency and binary differently).
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "db/dao.h"
#include "tools/jetdb/format.h"
#include "tests/support/peers.h"

namespace jet {
namespace {

using nlohmann::json;
namespace peers = agg::testing;

struct Column {
  std::string name;
  ColumnType type;
};

// "YYYY-MM-DDTHH:MM:SS[.mmm][Z]" to the nearest second. Jet stores a date as
// a double, so 10:46:11 is often stored a hair below the second; Access shows
// the nearest second, and so do we. mdb-reader keeps the milliseconds (we
// round them here); mdb-json prints whole seconds.
std::string DateToSecond(const std::string& iso) {
  std::string base = iso.substr(0, 19);
  if (iso.size() < 23 || iso[19] != '.' || iso[20] < '5') return base;
  std::tm tm{};
  strptime(base.c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
  time_t t = timegm(&tm) + 1;
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", std::gmtime(&t));
  return buf;
}

std::string Base64Decode(const std::string& in) {
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : in) {
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const char* p = c ? std::strchr(alphabet, c) : nullptr;
    if (p == nullptr) break;
    acc = (acc << 6) | uint32_t(p - alphabet);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

// We read a byte the code page leaves undefined as Windows does: in
// Windows-1252 (every fixture's code page) 0x81, 0x8D, 0x8F, 0x90 and 0x9D
// are the C1 controls of the same numbers, the only C1 controls the code
// page has. Both peers read them as having no character: to compare, our
// C1 controls are made U+FFFD.
std::vector<json> AsPeersReadUndefinedBytes(const std::vector<Column>& columns,
                                            std::vector<json> rows) {
  for (json& row : rows) {
    for (const Column& c : columns) {
      auto it = row.find(c.name);
      if (it == row.end() || !it->is_string()) continue;
      if (c.type != ColumnType::kText && c.type != ColumnType::kMemo) continue;
      std::string s = it->get<std::string>();
      for (size_t p = 0; (p = s.find('\xC2', p)) != std::string::npos;) {
        unsigned char next = p + 1 < s.size() ? static_cast<unsigned char>(s[p + 1]) : 0;
        if (next >= 0x80 && next <= 0x9F) s.replace(p, 2, "\xEF\xBF\xBD");
        ++p;
      }
      *it = s;
    }
  }
  return rows;
}

// mdb-json stops a Text, Memo or Binary value at its first zero byte (it handles
// them as C strings) and prints '?' for a code-page byte with no character
// (mdb-reader gives U+FFFD). The file holds the whole value, as
// mdb-reader shows; to compare with mdb-json, our values are cut the same way.
json AsMdbJsonPrints(ColumnType type, const json& v) {
  if (!v.is_string()) return v;
  if (type == ColumnType::kText || type == ColumnType::kMemo) {
    std::string s = v.get<std::string>();
    s = s.substr(0, s.find('\0'));
    for (size_t p; (p = s.find("\xEF\xBF\xBD")) != std::string::npos;) s.replace(p, 3, "?");
    return s;
  }
  if (type == ColumnType::kBinary) {
    std::string bytes = Base64Decode(v.get<std::string>());
    bytes = bytes.substr(0, bytes.find('\0'));
    return bytes.empty() ? json() : json(jetdb::Base64(bytes));
  }
  return v;
}

std::string NormalOf(ColumnType type, const json& v);

// One value in a form all three readers can be brought to; a value of an
// unexpected JSON kind stays visible in the comparison.
std::string Normal(ColumnType type, const json& v) {
  try {
    return NormalOf(type, v);
  } catch (const json::exception&) {
    return "unexpected:" + v.dump();
  }
}

std::string NormalOf(ColumnType type, const json& v) {
  if (v.is_null()) return "null";
  switch (type) {
    case ColumnType::kBoolean:
      return (v.is_boolean() ? v.get<bool>() : v.get<double>() != 0) ? "true" : "false";
    case ColumnType::kByte:
    case ColumnType::kInteger:
    case ColumnType::kLong: return std::to_string(v.get<int64_t>());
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
    case ColumnType::kDateTime: return DateToSecond(v.get<std::string>());
    case ColumnType::kBinary:
    case ColumnType::kOle:
      return v.is_object() ? v["$binary"].get<std::string>() : v.get<std::string>();
    case ColumnType::kGuid: {
      // mdb-reader prints no braces; mdb-json gives the text as binary and
      // drops its last hyphen. The hex digits are what must agree.
      std::string s =
          v.is_object() ? Base64Decode(v["$binary"].get<std::string>()) : v.get<std::string>();
      std::transform(s.begin(), s.end(), s.begin(), ::toupper);
      std::erase_if(s, [](char c) { return c == '-' || c == '{' || c == '}'; });
      return s;
    }
    default: return v.is_string() ? v.get<std::string>() : v.dump();
  }
}

// Days since 1899-12-30 of an ISO instant read as a continuous count.
double ContinuousDays(const std::string& iso) {
  std::tm tm{};
  strptime(iso.substr(0, 19).c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
  double ms = iso.size() >= 23 && iso[19] == '.' ? std::stod(iso.substr(20, 3)) : 0;
  return (static_cast<double>(timegm(&tm)) + ms / 1000) / 86400.0 + 25569.0;
}

// Before 1899-12-30 a Jet date's integer part is the day and its fraction,
// taken as positive, the time (the OLE date rule: -1.25 is 1899-12-29 06:00).
// mdb-reader counts such values continuously (-1.25 as 1899-12-28 18:00), and
// mdb-json prints no date before 1900. So mdb-reader's early dates are turned
// back into the stored number and shown by the rule, and early dates are left
// out of the comparison with mdb-json.
json FixEarlyDate(ColumnType type, const json& v, bool from_mdb_reader) {
  if (type != ColumnType::kDateTime || !v.is_string()) return v;
  std::string s = v.get<std::string>();
  if (s >= "1900-01-01") return v;
  if (from_mdb_reader && s < "1899-12-30") return jetdb::IsoDateTime(ContinuousDays(s));
  return from_mdb_reader ? v : json("before 1900");
}

std::vector<std::string> NormalRows(const std::vector<Column>& columns,
                                    const std::vector<json>& rows, bool as_mdb_json = false,
                                    bool from_mdb_reader = false) {
  std::vector<std::string> out;
  for (const json& row : rows) {
    std::string line;
    for (const Column& c : columns) {
      auto it = row.find(c.name);
      json v = it == row.end() ? json() : *it;
      if (as_mdb_json) v = FixEarlyDate(c.type, AsMdbJsonPrints(c.type, v), false);
      if (from_mdb_reader) v = FixEarlyDate(c.type, v, true);
      line += c.name + "=" + Normal(c.type, v) + "\x1f";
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

// Reports the first differing row only: whole tables are too long to print.
void ExpectSameRows(const std::vector<std::string>& ours, const std::vector<std::string>& peer,
                    const char* peer_name) {
  EXPECT_EQ(ours.size(), peer.size()) << "row count against " << peer_name;
  for (size_t i = 0; i < ours.size() && i < peer.size(); ++i) {
    if (ours[i] != peer[i]) {
      ADD_FAILURE() << "row " << i << " differs from " << peer_name
                    << "\n ours: " << ours[i].substr(0, 600)
                    << "\n peer: " << peer[i].substr(0, 600);
      return;
    }
  }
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
  if (!peers::MdbToolsAvailable()) GTEST_SKIP() << "mdbtools missing; scripts/deps installs it";
  const bool with_reader = peers::UsePeer(peers::Peer::kMdbReader);  // else mdb-json only
  setenv("TZ", "UTC", 1);
  int tables = 0;
  for (const std::string& file : Fixtures()) {
    for (const std::string& table : peers::MdbToolsTables(file)) {
      SCOPED_TRACE(file + " : " + table);
      std::vector<Column> columns;
      std::vector<json> ours;
      Status s = OurRows(file, table, &columns, &ours);
      ASSERT_TRUE(s.ok()) << s.ToString();
      ours = AsPeersReadUndefinedBytes(columns, std::move(ours));
      std::vector<std::string> mine = NormalRows(columns, ours);
      if (with_reader)
        ExpectSameRows(mine, NormalRows(columns, peers::MdbReaderRows(file, table), false, true),
                       "mdb-reader");
      ExpectSameRows(NormalRows(columns, ours, /*as_mdb_json=*/true),
                     NormalRows(columns, peers::MdbJsonRows(file, table), true), "mdb-json");
      ++tables;
    }
  }
  EXPECT_GT(tables, 40);
}

}  // namespace
}  // namespace jet
