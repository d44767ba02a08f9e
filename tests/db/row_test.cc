/*
 * Checks the row packer and three ways of cracking a row against each other: CrackRow for the
 * whole row, CrackColumns for chosen columns, and RowCracker and ColumnReader, which report only
 * success or failure. Fixture rows are cracked, packed again and compared byte for byte. Rows
 * built from SyntheticDef go through RoundTrip, which encodes, packs, cracks and decodes them, and
 * then through ExpectOneColumnAgrees, which also runs ExpectCrackerAgrees. The damage test feeds
 * cut and altered rows to the same helpers, so the crackers must agree on failures as well as on
 * values.
 */
#include "db/record/row.h"

#include <gtest/gtest.h>

#include <cstring>

#include "db/schema/jet_file.h"
#include "db/record/table_scan.h"
#include "tests/support/fixtures.h"

namespace jet {
namespace {

namespace fx = agg::testing;

// Carries the present flag apart from the bytes, so a value that is present but empty does not
// turn into a null when packed again.
std::vector<PackValue> ToPack(const std::vector<RawValue>& raw) {
  std::vector<PackValue> out(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    out[i].present = raw[i].present;
    out[i].bytes.assign(raw[i].bytes);
  }
  return out;
}

std::string Hex(std::string_view s) {
  std::string o;
  char b[4];
  // The unsigned type matters: a plain char may be signed, and 0xE4 would then be widened to a
  // negative int and print as ffffffe4.
  for (unsigned char c : s) {
    // Two digits, a space and the terminating zero fill b exactly.
    std::snprintf(b, sizeof b, "%02x ", c);
    o += b;
  }
  return o;
}

// The row with the fixed-area bytes of null columns zeroed: Access leaves
// whatever was there, we write zeros.
std::string WithNullFixedZeroed(const TableDef& def, const std::vector<RawValue>& raw,
                                std::string_view bytes) {
  std::string out(bytes);
  for (size_t i = 0; i < def.columns.size(); ++i) {
    const ColumnDef& c = def.columns[i];
    // Byte 0 of the row is its column count. A column numbered at or above it has no place in this
    // row, so zeroing its offset would overwrite other data. Yes/No columns are skipped because
    // they take no bytes in the fixed area.
    if (!c.is_fixed() || c.is_boolean() || raw[i].present ||
        c.number >= static_cast<uint8_t>(out[0]))
      continue;
    // Fixed offsets count from just after the column count byte: a Long at offset 0 occupies bytes
    // 1 to 4.
    size_t at = 1 + size_t{c.fixed_offset};
    if (at + c.length <= out.size()) std::memset(out.data() + at, 0, c.length);
  }
  return out;
}

// Every row Access wrote, cracked and packed again, gives the same bytes.
TEST(RowTest, EveryFixtureRowPacksBackByteForByte) {
  auto files = fx::AllFixtures();
  if (files.empty()) GTEST_SKIP() << "fixture folder " JET3_FIXTURES_DIR " is absent";
  size_t rows = 0, differ = 0;
  for (const auto& name : files) {
    std::unique_ptr<JetFile> f;
    FileOptions o;
    o.read_only = true;
    ASSERT_TRUE(JetFile::Open(fx::FixturePath(name), o, &f).ok());
    const Catalog* cat;
    ASSERT_TRUE(f->GetCatalog(&cat).ok());
    for (const auto& obj : cat->objects()) {
      if (!obj.is_table()) continue;
      TableDef def;
      ASSERT_TRUE(TableDef::Read(f->pager(), obj.tdef_page(), f->code_page(), &def).ok());
      TableScan scan(f->pager(), &def);
      std::vector<RawValue> raw;
      while (true) {
        bool has = false;
        ASSERT_TRUE(scan.Next(&has).ok());
        if (!has) break;
        // The cracked values are views into these bytes, which is why the checks below can compare
        // addresses, and why the values are used before the scan moves on.
        std::string_view bytes = scan.row().bytes;
        ASSERT_TRUE(CrackRow(def, bytes, "row", &raw).ok());
        std::vector<RawValue> fast;
        ASSERT_TRUE(RowCracker(def).Crack(bytes, &fast));
        for (size_t i = 0; i < raw.size(); ++i) {
          ASSERT_EQ(fast[i].present, raw[i].present) << name << " / " << obj.name << " " << i;
          // Comparing addresses is stricter than comparing contents: both crackers must point at
          // the same place in the row, not merely at equal bytes.
          ASSERT_EQ(fast[i].bytes.data(), raw[i].bytes.data());
          ASSERT_EQ(fast[i].bytes.size(), raw[i].bytes.size());
        }
        // Each column cracked alone is the same column.
        for (size_t i = 0; i < raw.size(); ++i) {
          // The output has a slot for every column even though one is asked for, since
          // CrackColumns stores a value at its column's index and not at its position in the list.
          std::vector<RawValue> one(raw.size());
          const size_t only[] = {i};
          ASSERT_TRUE(CrackColumns(def, bytes, only, "row", &one).ok());
          ASSERT_EQ(one[i].present, raw[i].present) << name << " / " << obj.name << " column " << i;
          ASSERT_EQ(one[i].bytes.data(), raw[i].bytes.data());
          ASSERT_EQ(one[i].bytes.size(), raw[i].bytes.size());
        }
        std::string packed;
        Status s = PackRow(def, ToPack(raw), &packed);
        ASSERT_TRUE(s.ok()) << s.ToString();
        ++rows;
        if (packed != WithNullFixedZeroed(def, raw, bytes)) {
          // Every differing row is counted, but only the first five are dumped, to keep the output
          // readable.
          if (++differ <= 5) {
            ADD_FAILURE() << name << " / " << obj.name << " row " << scan.row_id().page << ":"
                          << int(scan.row_id().row) << " length " << bytes.size() << " vs "
                          << packed.size() << "\n"
                          << Hex(WithNullFixedZeroed(def, raw, bytes)) << "\n"
                          << Hex(packed);
          }
        }
      }
    }
  }
  EXPECT_EQ(differ, 0u) << "of " << rows;
  // Without a floor on the count the test would pass when the scans return no rows at all.
  EXPECT_GT(rows, 10000u);
}

// Long (fixed), three Text (variable), Yes/No, Binary (variable).
TableDef SyntheticDef() {
  TableDef d;
  d.file_name = "synthetic";
  auto col = [&](ColumnType t, uint16_t number, uint16_t var_index, uint8_t flags, uint16_t offset,
                 uint16_t length, const char* name) {
    ColumnDef c;
    c.type = t;
    c.number = number;
    c.var_index = var_index;
    c.flags = flags;
    c.fixed_offset = offset;
    c.length = length;
    c.name = c.name_bytes = name;
    d.columns.push_back(c);
  };
  // var_index numbers the variable columns alone, so A, B, C and Bin get 0 to 3 while their column
  // numbers are 1, 2, 4 and 5.
  col(ColumnType::kLong, 0, 0, kColumnFlagFixed, 0, 4, "Id");
  col(ColumnType::kText, 1, 0, 0, 0, 255, "A");
  col(ColumnType::kText, 2, 1, 0, 0, 255, "B");
  // Flag can share offset 0 with Id because it takes no fixed bytes: the fixed area is Id's four
  // bytes, and variable data starts at 1 + 4 = 5.
  col(ColumnType::kBoolean, 3, 0, kColumnFlagFixed, 0, 1, "Flag");
  col(ColumnType::kText, 4, 2, 0, 0, 255, "C");
  col(ColumnType::kBinary, 5, 3, 0, 0, 255, "Bin");
  d.max_columns = 6;
  d.var_columns = 4;
  return d;
}

// The whole row cracked without a message agrees with CrackRow: the same
// success or failure, the same bytes.
void ExpectCrackerAgrees(const TableDef& def, std::string_view row) {
  std::vector<RawValue> whole, fast(2);  // fast starts the wrong size
  const bool ok = CrackRow(def, row, "row", &whole).ok();
  ASSERT_EQ(RowCracker(def).Crack(row, &fast), ok);
  std::vector<RawValue> none(def.columns.size());
  // With an empty column list CrackColumns makes only the checks that belong to no single column,
  // and Sound must give the same verdict.
  ASSERT_EQ(RowCracker(def).Sound(row), CrackColumns(def, row, {}, "row", &none).ok());
  // After a failure the outputs have no agreed content, so only the verdicts are compared.
  if (!ok) return;
  ASSERT_EQ(fast.size(), whole.size());
  for (size_t i = 0; i < whole.size(); ++i) {
    EXPECT_EQ(fast[i].present, whole[i].present) << i;
    EXPECT_EQ(fast[i].bytes.data(), whole[i].bytes.data()) << i;
    EXPECT_EQ(fast[i].bytes.size(), whole[i].bytes.size()) << i;
  }
}

// Each column cracked alone without a message agrees with CrackColumns:
// the same success or failure, the same bytes; and so does the whole row.
void ExpectOneColumnAgrees(const TableDef& def, std::string_view row) {
  ExpectCrackerAgrees(def, row);
  for (size_t i = 0; i <= def.columns.size(); ++i) {  // one past: no such column
    std::vector<RawValue> one(def.columns.size());
    const size_t only[] = {i};
    const bool ok = CrackColumns(def, row, only, "row", &one).ok();
    // CrackColumns must refuse the index past the end. ColumnReader is not tried with it, as def
    // has no such column to build it from.
    if (i == def.columns.size()) {
      ASSERT_FALSE(ok);
      continue;
    }
    RawValue alone;
    ASSERT_EQ(ColumnReader(def, i).Read(row, &alone), ok) << "column " << i;
    if (!ok) continue;
    EXPECT_EQ(alone.present, one[i].present) << i;
    EXPECT_EQ(alone.bytes.data(), one[i].bytes.data()) << i;
    EXPECT_EQ(alone.bytes.size(), one[i].bytes.size()) << i;
  }
}

// Leaves the packed bytes in row for the caller to inspect and returns the decoded values. It uses
// EXPECT throughout because gtest's ASSERT macros return without a value and so need a void
// function.
std::vector<Variant> RoundTrip(const TableDef& def, const std::vector<Variant>& in,
                               std::string* row) {
  CodePage cp;
  std::vector<PackValue> pv(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    Status s = EncodeValue(def.columns[i], in[i], cp, &pv[i]);
    EXPECT_TRUE(s.ok()) << s.ToString();
  }
  Status s = PackRow(def, pv, row);
  EXPECT_TRUE(s.ok()) << s.ToString();
  std::vector<RawValue> raw;
  s = CrackRow(def, *row, "synthetic row", &raw);
  EXPECT_TRUE(s.ok()) << s.ToString();
  for (size_t i = 0; i < raw.size(); ++i) {  // each column alone, through the jump entries
    std::vector<RawValue> one(raw.size());
    const size_t only[] = {i};
    EXPECT_TRUE(CrackColumns(def, *row, only, "synthetic row", &one).ok());
    EXPECT_EQ(one[i].present, raw[i].present) << i;
    EXPECT_EQ(one[i].bytes.data(), raw[i].bytes.data()) << i;
    EXPECT_EQ(one[i].bytes.size(), raw[i].bytes.size()) << i;
  }
  ExpectOneColumnAgrees(def, *row);
  std::vector<Variant> out(raw.size());
  DecodeContext ctx{nullptr, &cp};
  for (size_t i = 0; i < raw.size(); ++i)
    EXPECT_TRUE(DecodeValue(def.columns[i], raw[i], ctx, &out[i]).ok());
  return out;
}

// Rows whose variable data crosses 256 and 512 bytes carry real jump-table
// entries, which no fixture has; each shape reads back as written.
TEST(RowTest, LongRowsRoundTripThroughRealJumpEntries) {
  TableDef def = SyntheticDef();
  struct Case {
    size_t a, b, c, bin;
  } cases[] = {{0, 0, 0, 0},     {10, 20, 30, 5},      {250, 0, 0, 0},      {250, 3, 0, 0},
               {255, 255, 0, 0}, {255, 255, 255, 255}, {100, 255, 255, 40}, {1, 255, 255, 255}};
  // The sizes sit around the 256-byte steps. With 250/0/0 the data ends at 5 + 250 = 255, below
  // the step, yet the offsets, count and mask after it push the row past 256. With 250/3/0 B
  // itself crosses, running from 255 to 258.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.a) + "/" + std::to_string(c.b) + "/" + std::to_string(c.c));
    std::vector<Variant> in = {
        int32_t{7}, std::string(c.a, 'a'), std::string(c.b, 'b'),
        true,       std::string(c.c, 'c'), Binary{std::string(c.bin, '\x01')}};
    std::string row;
    EXPECT_EQ(RoundTrip(def, in, &row), in);
  }
  // Nulls and an empty string are different things.
  std::vector<Variant> in = {Null{}, std::string(), Null{}, false, std::string(255, 'x'), Null{}};
  std::string row;
  EXPECT_EQ(RoundTrip(def, in, &row), in);
}

TEST(RowTest, JumpTableBytesFollowTheRule) {
  TableDef def = SyntheticDef();
  // Variable data starts at 5; A ends at 260, B at 515: one entry per crossing.
  std::vector<Variant> in = {int32_t{1}, std::string(255, 'a'), std::string(255, 'b'),
                             false,      std::string(),         Null{}};
  std::string row;
  RoundTrip(def, in, &row);
  // Six columns need one byte of null mask, the last of the row. The count of variable columns
  // stands before it, and the jump entries run downwards from there.
  const size_t mask = 1, v_pos = row.size() - mask - 1;
  ASSERT_EQ(static_cast<uint8_t>(row[v_pos]), 4);
  // The number of entries follows from the row's whole length, not from where its data ends.
  size_t jumps = (row.size() - 1) / 256;
  ASSERT_EQ(jumps, 2u);
  EXPECT_EQ(static_cast<uint8_t>(row[v_pos - 1]), 1);  // first offset >= 256: B's start (260)
  EXPECT_EQ(static_cast<uint8_t>(row[v_pos - 2]), 2);  // first offset >= 512: C's start (515)
}

TEST(RowTest, EncodeRefusesWrongTypesAndOversizedText) {
  TableDef def = SyntheticDef();
  CodePage cp;
  PackValue pv;
  struct Case {
    size_t column;
    Variant value;
    int error;
  } cases[] = {{0, std::string("x"), err::kTypeMismatch},
               {0, int16_t{1}, err::kTypeMismatch},
               {1, std::string(256, 'x'), err::kFieldTooSmall},
               {1, std::string("\xE4\xB8\xAD"), err::kTypeMismatch},  // no byte in 1252
               {3, int32_t{1}, err::kTypeMismatch},
               {5, std::string("x"), err::kTypeMismatch}};
  // Numbers are not widened: an int16_t is refused for a Long column. The 256-character text is
  // one over the column's length of 255.
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeValue(def.columns[c.column], c.value, cp, &pv).number(), c.error) << c.column;
  }
  std::vector<PackValue> too_big(def.columns.size());
  // These values skip EncodeValue, so PackRow itself has to refuse them: 3 * 600 + 255 makes 2055
  // bytes of variable data.
  for (size_t i : {1u, 2u, 4u, 5u}) {
    too_big[i].present = true;
    too_big[i].bytes.assign(i == 5 ? 255 : 600, 'x');
  }
  std::string row;
  EXPECT_EQ(PackRow(def, too_big, &row).number(), err::kInvalidArgument);
}

TEST(RowTest, DamagedRowsAreErrorsNotCrashes) {
  TableDef def = SyntheticDef();
  std::vector<Variant> in = {int32_t{1}, std::string(200, 'a'), std::string(100, 'b'),
                             true,       std::string("c"),      Null{}};
  std::string good;
  RoundTrip(def, in, &good);
  std::vector<RawValue> raw;
  // Every truncation and every single-byte change either cracks or fails cleanly.
  for (size_t n = 0; n < good.size(); ++n) {
    Status s = CrackRow(def, std::string_view(good).substr(0, n), "cut", &raw);
    (void)s;
    ExpectOneColumnAgrees(def, std::string_view(good).substr(0, n));
  }
  for (size_t i = 0; i < good.size(); ++i) {
    // Added modulo 256, 0xFF lowers the byte by one, so counts and offsets are tried just above,
    // just below and far from their true values.
    for (int delta : {1, 0x7F, 0xFF}) {
      std::string bad = good;
      bad[i] = static_cast<char>(bad[i] + delta);
      ExpectOneColumnAgrees(def, bad);
      Status s = CrackRow(def, bad, "bad", &raw);
      if (!s.ok()) {
        EXPECT_EQ(s.number(), err::kCorrupt);
        continue;
      }
      std::vector<RawValue> some(def.columns.size());
      // The list need not be in ascending order.
      const size_t backwards[] = {5, 3, 1};
      EXPECT_TRUE(CrackColumns(def, bad, backwards, "bad", &some).ok());  // a subset cracks too
      // Joined so that the bounds check below covers both the whole-row and the subset results.
      raw.insert(raw.end(), some.begin(), some.end());
      for (const auto& r : raw) {  // any bytes handed out lie inside the row
        // An empty value need not point into the row, so its address says nothing.
        if (r.bytes.empty()) continue;
        EXPECT_GE(r.bytes.data(), bad.data());
        EXPECT_LE(r.bytes.data() + r.bytes.size(), bad.data() + bad.size());
      }
    }
  }
  // A row with two jump entries, every byte of its offsets and jumps changed:
  // a column cracked alone still agrees with CrackColumns.
  std::vector<Variant> two_jumps = {int32_t{1}, std::string(255, 'a'), std::string(255, 'b'),
                                    false,      std::string("c"),      Null{}};
  std::string long_row;
  RoundTrip(def, two_jumps, &long_row);
  ASSERT_EQ((long_row.size() - 1) / 256, 2u);
  // The last four bytes are the two jump entries, the count and the mask. The eight before them
  // take in the offsets.
  for (size_t i = long_row.size() - 12; i < long_row.size(); ++i) {
    // Deltas 1 to 255 give the byte each value other than its own.
    for (int delta = 1; delta < 256; ++delta) {
      std::string bad = long_row;
      bad[i] = static_cast<char>(bad[i] + delta);
      ExpectOneColumnAgrees(def, bad);
    }
  }
  // Two slots cannot hold column 4. That is the caller's mistake and gives kInternal, whereas a
  // bad row gives kCorrupt.
  std::vector<RawValue> short_out(2);
  const size_t past[] = {4};
  EXPECT_EQ(CrackColumns(def, good, past, "short", &short_out).number(), err::kInternal);
  EXPECT_EQ(CrackRow(def, "", "empty", &raw).number(), err::kCorrupt);
}

}  // namespace
}  // namespace jet
