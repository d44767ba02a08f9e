/*
 * Turns table rows from several readers into sorted lines of normalised text, so that rows written
 * by a test can be compared with what independent programs read from the same file. Expected
 * values are first rendered to JSON and parsed back, so both sides pass through the same per-type
 * normalisation before a multiset difference is taken. Where the judges are deferred, the two peer
 * comparisons hand the file over with a row count and compare nothing on the spot. A separate
 * check gathers the complaints of two external checkers and the in-process one into a single text.
 */
#include "tests/db/support/write_oracles.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cctype>
#include <cstdlib>
#include <iterator>

#include "db/check/check.h"
#include "db/codepage.h"
#include "tests/support/deferred_judge.h"
#include "tests/support/peers.h"
#include "tools/jetdb/format.h"

namespace agg::testing {
namespace {

using jet::ColumnType;
using nlohmann::json;

// Gives the fewest digits that read back as the same number. Narrowing to float first matters for
// singles: one reader may print 0.1 and another 0.10000000149011612, and both become "0.1".
std::string Shortest(double d, bool single) {
  char buf[40];
  auto r = single ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(d))
                  : std::to_chars(buf, buf + sizeof buf, d);
  // to_chars writes no terminating zero, so the length has to come from the returned end pointer.
  return std::string(buf, r.ptr);
}

// Accepts the shapes in which a number may arrive: a JSON boolean, a number, or digits in a
// string. Text that strtod cannot parse counts as 0, while an array or object makes get<double>
// throw.
double Number(const json& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_string()) return std::strtod(v.get<std::string>().c_str(), nullptr);
  return v.get<double>();
}

// The peers print numbers with different precision: doubles are compared to
// 10 significant digits, singles as floats, currency to its 4 decimals,
// dates to the second.
std::string FromBase64(const std::string& in) {
  static const std::string digits =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : in) {
    size_t d = digits.find(c);
    if (d == std::string::npos) continue;  // '=' padding
    // Only the lowest `bits` bits of the accumulator are still pending; older ones drift out of
    // the top harmlessly because it is unsigned. For "QUI=" the digits 16 and 20 give 12 bits,
    // which emit 'A' and keep 4; the 8 then makes 10 bits, which emit 'B', and the last 2 are
    // dropped.
    acc = (acc << 6) | static_cast<uint32_t>(d);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

// The order of the tests matters: Null is settled before any type is looked at, and "$binary"
// wrappers are peeled off before the typed cases, which expect plain scalars. Strings are fetched
// with get<std::string>, which throws if the JSON holds another kind of value.
std::string Normal(ColumnType type, const json& v, bool as_mdb_json) {
  if (v.is_null()) return "null";
  if (v.is_object() && v.contains("$binary")) {
    // mdb-json prints a Replication ID as the base64 of its text form.
    std::string b = v["$binary"].get<std::string>();
    // Other types recurse with the flag kept, so an unwrapped Binary value still reaches the
    // zero-byte cut below.
    return type == ColumnType::kGuid ? Normal(type, json(FromBase64(b)), false)
                                     : Normal(type, json(b), as_mdb_json);
  }
  if (v.is_object()) return v.dump();
  if (as_mdb_json && type == ColumnType::kBinary && v.is_string()) {
    // mdb-json prints Binary values only up to their first zero byte.
    std::string b = FromBase64(v.get<std::string>());
    // Without a zero byte find gives npos and the whole value stays. Bytes 41 00 42 shrink to 41,
    // and a value that starts with a zero byte becomes "null", just like a real Null.
    b = b.substr(0, b.find('\0'));
    return b.empty() ? "null" : jetdb::Base64(b);
  }
  // mdb-json prints empty Text and Memo values as Nulls (empty OLE as "").
  bool text = type == ColumnType::kText || type == ColumnType::kMemo;
  if (text && as_mdb_json && v.is_string() && v.get<std::string>().empty()) return "null";
  switch (type) {
    case ColumnType::kBoolean: return Number(v) != 0 ? "true" : "false";
    case ColumnType::kByte:
    case ColumnType::kInteger:
    case ColumnType::kLong: return std::to_string(std::llround(Number(v)));
    case ColumnType::kCurrency:
      // Rounding after scaling to ten-thousandths absorbs binary fraction error: 19.99 becomes
      // exactly 199900 even if the product lands slightly beside it.
      return jetdb::CurrencyText(jet::Currency{std::llround(Number(v) * 10000)});
    case ColumnType::kSingle: return Shortest(Number(v), true);
    case ColumnType::kDouble: {
      char buf[40];
      // Ten digits hide differences in the last places: 0.30000000000000004 and 0.3 both print as
      // "0.3".
      std::snprintf(buf, sizeof buf, "%.10g", Number(v));
      return buf;
    }
    // Nineteen characters hold a date and time such as 2001-02-03 04:05:06; a fraction of a second
    // after them is cut off.
    case ColumnType::kDateTime: return v.get<std::string>().substr(0, 19);
    case ColumnType::kBinary:
    case ColumnType::kOle: return v.get<std::string>();
    case ColumnType::kGuid: {
      // Only the hex digits: the peers differ in braces, dashes and case.
      std::string s;
      for (char c : v.get<std::string>()) {
        // The cast keeps bytes above 0x7F from reaching isxdigit as negative values, for which its
        // behaviour is undefined.
        if (std::isxdigit(static_cast<unsigned char>(c)))
          s.push_back(static_cast<char>(std::toupper(c)));
      }
      return s;
    }
    default: return v.is_string() ? v.get<std::string>() : v.dump();
  }
}

}  // namespace

// The returned list is sorted, which RowDifference depends on. Duplicate rows stay as duplicate
// lines, so their number is compared too.
std::vector<std::string> NormalRows(const std::vector<ColumnInfo>& columns,
                                    const std::vector<json>& rows, bool as_mdb_json) {
  std::vector<std::string> out;
  for (const json& row : rows) {
    std::string line;
    for (const ColumnInfo& c : columns) {
      auto it = row.find(c.name);
      // A column absent from the row's object counts as Null. The separator also follows the last
      // field, and RowDifference relies on that when it splits a line again.
      line += c.name + "=" + Normal(c.type, it == row.end() ? json() : *it, as_mdb_json) + "\x1f";
    }
    out.push_back(std::move(line));
  }
  // The peers read a relocated row where it now lives, so only the set of
  // rows is comparable, not their order.
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> NormalValueRows(const std::vector<ColumnInfo>& columns,
                                         const std::vector<std::vector<jet::Variant>>& rows,
                                         bool as_mdb_json) {
  std::vector<std::string> names;
  for (const ColumnInfo& c : columns) names.push_back(c.name);
  std::vector<json> objects;
  // Going through JSON text lets values held in memory meet the same Normal code as a peer's
  // output. Names and row values are paired by position, so `columns` must follow the order of the
  // values in each row.
  for (const auto& row : rows) objects.push_back(json::parse(jetdb::JsonObject(names, row)));
  return NormalRows(columns, objects, as_mdb_json);
}

// Both lists must already be sorted the same way, since set_difference walks them in step. It
// counts duplicates: a line wanted three times and found once is reported missing twice.
std::string RowDifference(const std::vector<std::string>& want,
                          const std::vector<std::string>& got) {
  std::vector<std::string> missing, extra;
  std::set_difference(want.begin(), want.end(), got.begin(), got.end(),
                      std::back_inserter(missing));
  std::set_difference(got.begin(), got.end(), want.begin(), want.end(), std::back_inserter(extra));
  if (missing.empty() && extra.empty()) return "";
  std::string out =
      std::to_string(want.size()) + " rows expected, " + std::to_string(got.size()) + " found\n";
  auto show = [&](const char* label, const std::vector<std::string>& rows) {
    for (size_t i = 0; i < rows.size() && i < 5; ++i) {
      std::string r = rows[i];
      std::replace(r.begin(), r.end(), '\x1f', ' ');
      if (r.size() > 160) r = r.substr(0, 160) + "...";
      out += std::string(label) + r + "\n";
    }
    if (rows.size() > 5)
      out += std::string(label) + "... " + std::to_string(rows.size()) + " in all\n";
  };
  show("  only expected: ", missing);
  show("  only found:    ", extra);
  // Rows that pair up: the columns in which they differ.
  auto fields = [](const std::string& r) {
    std::vector<std::string> f;
    size_t at = 0;
    for (size_t end; (end = r.find('\x1f', at)) != std::string::npos; at = end + 1) {
      f.push_back(r.substr(at, end - at));
    }
    return f;
  };
  // Rows are paired merely by their place in the two sorted leftovers. That fits a row with one
  // changed later column; when rows are wholly absent, the pairs may be unrelated and the detail
  // below is only a hint.
  for (size_t i = 0; i < missing.size() && i < extra.size() && i < 3; ++i) {
    std::vector<std::string> a = fields(missing[i]), b = fields(extra[i]);
    for (size_t k = 0; k < a.size() && k < b.size(); ++k) {
      if (a[k] == b[k]) continue;
      size_t at = 0;
      while (at < a[k].size() && at < b[k].size() && a[k][at] == b[k][at]) ++at;
      // Shows up to 40 bytes of common text before the difference. If the fields part at byte 100,
      // bytes 60 to 159 are printed from each. The offset counts from the start of the field,
      // column name included, and never exceeds either length, so both substr calls are in range.
      size_t from = at > 40 ? at - 40 : 0;
      out += "  differs at byte " + std::to_string(at) + " (lengths " +
             std::to_string(a[k].size()) + ", " + std::to_string(b[k].size()) + "): ..." +
             a[k].substr(from, 100) + " / ..." + b[k].substr(from, 100) + "\n";
    }
  }
  return out;
}

std::vector<std::string> MdbJsonNormal(const std::string& file, const std::string& table,
                                       const std::vector<ColumnInfo>& columns) {
  return NormalRows(columns, MdbJsonRows(file, table), /*as_mdb_json=*/true);
}

std::vector<std::string> MdbReaderNormal(const std::string& file, const std::string& table,
                                         const std::vector<ColumnInfo>& columns) {
  return NormalRows(columns, MdbReaderRows(file, table), false);
}

// Where `peer` cannot run: the file handed to it for afterwards, with the
// number of rows it must read; "" or why not.
std::string DeferredRows(const std::string& peer, const std::string& file, const std::string& table,
                         size_t rows) {
  std::string why;
  // Only the number of rows goes along with the file, not their contents.
  return DeferJudgement(file, Verdict::kReadable, &why, peer, table, static_cast<long>(rows)) ? ""
                                                                                              : why;
}

std::string MdbJsonDifference(const std::string& file, const std::string& table,
                              const std::vector<ColumnInfo>& columns,
                              const std::vector<std::vector<jet::Variant>>& rows) {
  // This has to come before any reading, because the peer cannot run here.
  if (JudgesDeferred()) return DeferredRows("mdb-json", file, table, rows.size());
  // Both sides take mdb-json's form; otherwise an expected empty text would differ from the Null
  // that mdb-json reports for it.
  return RowDifference(NormalValueRows(columns, rows, true), MdbJsonNormal(file, table, columns));
}

namespace {

bool IsLongValue(ColumnType t) { return t == ColumnType::kMemo || t == ColumnType::kOle; }

// Bytes a value takes in the file (text in the code page).
size_t StoredSize(const jet::Variant& v) {
  // JSON and Variant text is UTF-8, which can be longer than the stored form: "Città" takes 6
  // bytes in UTF-8 but 5 in a single-byte code page. If the conversion fails, the UTF-8 length
  // stands in.
  if (auto* s = std::get_if<std::string>(&v)) {
    std::string bytes;
    return jet::CodePage().FromUtf8(*s, &bytes).ok() ? bytes.size() : s->size();
  }
  if (auto* b = std::get_if<jet::Binary>(&v)) return b->bytes.size();
  return 0;
}

// The limit is inclusive: a value of 2032 bytes is compared, one of 2033 is left out.
constexpr size_t kOneLongValueRow = 2032;

}  // namespace

std::string MdbReaderDifference(const std::string& file, const std::string& table,
                                const std::vector<ColumnInfo>& columns,
                                const std::vector<std::vector<jet::Variant>>& rows) {
  if (JudgesDeferred()) return DeferredRows("mdb-reader", file, table, rows.size());
  std::vector<json> theirs = MdbReaderRows(file, table);
  std::vector<std::string> names;
  for (const ColumnInfo& c : columns) names.push_back(c.name);
  std::vector<json> ours;
  for (const auto& row : rows) ours.push_back(json::parse(jetdb::JsonObject(names, row)));
  std::string out;
  // The rows without their Memo and OLE columns.
  std::vector<ColumnInfo> short_columns;
  for (const ColumnInfo& c : columns) {
    if (!IsLongValue(c.type)) short_columns.push_back(c);
  }
  // Leaving out the long columns on both sides keeps one misread Memo from making its whole row
  // look different.
  out += RowDifference(NormalRows(short_columns, ours), NormalRows(short_columns, theirs));
  // Each Memo or OLE value of at most one long-value row, among theirs.
  for (size_t k = 0; k < columns.size(); ++k) {
    if (!IsLongValue(columns[k].type)) continue;
    std::vector<std::string> want, got;
    for (size_t r = 0; r < rows.size(); ++r) {
      // Long values are dropped from the expected side alone. Theirs keeps everything, so only the
      // direction "wanted but not found" is checked below; the reverse would report the long
      // values as extras. Nulls have size 0 and are compared.
      if (StoredSize(rows[r][k]) > kOneLongValueRow) continue;
      want.push_back(Normal(columns[k].type, ours[r][columns[k].name], false));
    }
    for (const json& row : theirs) {
      auto it = row.find(columns[k].name);
      got.push_back(Normal(columns[k].type, it == row.end() ? json() : *it, false));
    }
    std::sort(want.begin(), want.end());
    std::sort(got.begin(), got.end());
    std::vector<std::string> missing;
    // Matching is by value and count, not by row: two equal expected values need two equal ones
    // among theirs.
    std::set_difference(want.begin(), want.end(), got.begin(), got.end(),
                        std::back_inserter(missing));
    for (size_t i = 0; i < missing.size() && i < 3; ++i) {
      out += "  " + columns[k].name +
             " value not read by mdb-reader: " + missing[i].substr(0, 100) + "\n";
    }
  }
  return out;
}

// Where the judges are deferred, the functions above hand the files over,
// so the oracles serve there too.
bool OraclesAvailable() {
  if (JudgesDeferred()) return true;
  return PeerAvailable(Peer::kVerifier) && PeerAvailable(Peer::kMdbTools) &&
         PeerAvailable(Peer::kMdbReader) && PeerAvailable(Peer::kJackcess);
}

bool UseOracles() {
  if (JudgesDeferred()) return true;
  bool all = true;
  // UsePeer stands before `all` so that it runs for each peer even after one has failed; the other
  // order would stop at the first missing peer and leave later skips unrecorded.
  for (Peer peer : {Peer::kVerifier, Peer::kMdbTools, Peer::kMdbReader, Peer::kJackcess})
    all = UsePeer(peer) && all;
  return all;
}

std::string CheckerProblems(const std::string& file) {
  std::string out;
  std::string verifier;
  // The verifier's output is kept only on a non-zero result, so remarks printed along with success
  // do not count as problems.
  if (RunVerifier(file, &verifier) != 0) out += "jet3verify:\n" + verifier;
  std::string jackcess;
  if (RunJetdump(file, &jackcess) != 0) out += "jetdump:\n" + jackcess;
  jet::CheckReport report;
  jet::Status s = jet::CheckDatabase(file, &report);
  // The report is consulted only when the check itself ran to its end; a failed run contributes
  // its status instead.
  if (!s.ok()) {
    out += "check: " + s.ToString() + "\n";
  } else if (!report.clean()) {
    out += "check:\n";
    for (const std::string& p : report.problems) out += "  " + p + "\n";
  }
  return out;
}

}  // namespace agg::testing
