// Key bytes per column type, ascending and descending (the fixture-wide proof
// against Jet's own entries is in index_fixture_test.cc).
#include "db/index/index_key.h"

#include <gtest/gtest.h>

#include "db/text/collation.h"

#include <string>
#include <vector>

#include "tests/support/hex.h"

namespace jet {
namespace {

using agg::testing::Hex;

// On failure the status text is returned in place of the hex, so an unexpected refusal shows its
// reason in the failed comparison.
std::string KeyHex(ColumnType type, bool asc, const Variant& v) {
  std::string key;
  Status s = AppendKeyColumn({type, asc}, v, CodePage(), &key);
  return s.ok() ? Hex(key) : s.ToString();
}

Guid MakeGuid() {
  Guid g;
  // Sixteen different bytes make every swap within the GUID's leading groups visible in the key.
  for (int i = 0; i < 16; ++i) g.bytes[i] = static_cast<uint8_t>(i + 1);
  return g;
}

struct Case {
  ColumnType type;
  Variant value;
  const char* asc;
  const char* desc;
};

TEST(IndexKeyTest, EncodesEveryColumnType) {
  using T = ColumnType;
  // Ascending keys start with 7F for a value and are 00 alone for null, so nulls sort first.
  // Integers are big-endian with the sign bit flipped: 1 gives 80 01 and -1 gives 7F FF. Negative
  // floating-point values have all bits inverted, others just the sign bit. Binary goes in
  // zero-padded groups of eight, with 09 between groups and the count of used bytes last.
  // Descending keys complement each byte except that 09. A null Boolean encodes as false.
  const std::vector<Case> cases = {
      {T::kByte, uint8_t{5}, "7F 05", "80 FA"},
      {T::kInteger, int16_t{1}, "7F 80 01", "80 7F FE"},
      {T::kInteger, int16_t{-1}, "7F 7F FF", "80 80 00"},
      {T::kLong, int32_t{0x01020304}, "7F 81 02 03 04", "80 7E FD FC FB"},
      {T::kLong, Null{}, "00", "FF"},
      {T::kCurrency, Currency{10000}, "7F 80 00 00 00 00 00 27 10", "80 7F FF FF FF FF FF D8 EF"},
      {T::kSingle, 1.0f, "7F BF 80 00 00", "80 40 7F FF FF"},
      {T::kDouble, -2.0, "7F 3F FF FF FF FF FF FF FF", "80 C0 00 00 00 00 00 00 00"},
      {T::kDateTime, DateTime{0}, "7F 80 00 00 00 00 00 00 00", "80 7F FF FF FF FF FF FF FF"},
      {T::kBoolean, true, "7F 00", "80 FF"},
      {T::kBoolean, false, "7F FF", "80 00"},
      {T::kBoolean, Null{}, "7F FF", "80 00"},
      {T::kText, std::string("\xC3\xA9"), "7F 66 04 00", "80 99 FB FF"},  // UTF-8 e acute
      {T::kText, std::string(""), "7F 00", "80 FF"},
      {T::kBinary, Binary{"\x01\x02"}, "7F 01 02 00 00 00 00 00 00 02",
       "80 FE FD FF FF FF FF FF FF FD"},
      {T::kBinary, Binary{"123456789"}, "7F 31 32 33 34 35 36 37 38 09 39 00 00 00 00 00 00 00 01",
       "80 CE CD CC CB CA C9 C8 C7 09 C6 FF FF FF FF FF FF FF FE"},
      {T::kGuid, MakeGuid(), "7F 04 03 02 01 06 05 08 07 09 09 0A 0B 0C 0D 0E 0F 10 08",
       "80 FB FC FD FE F9 FA F7 F8 09 F6 F5 F4 F3 F2 F1 F0 EF F7"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KeyHex(c.type, true, c.value), c.asc) << "type " << static_cast<int>(c.type);
    EXPECT_EQ(KeyHex(c.type, false, c.value), c.desc) << "type " << static_cast<int>(c.type);
  }
}

TEST(IndexKeyTest, OrderOfKeysIsOrderOfValues) {
  // Neighbouring pairs are enough, since order carries over from pair to pair. The list crosses
  // zero, where the encoding of the bits changes.
  const std::vector<double> values = {-1e300, -2.5, -1, -0.5, 0, 0.25, 1, 3, 1e300};
  for (size_t i = 0; i + 1 < values.size(); ++i) {
    std::string a, b;
    ASSERT_TRUE(AppendKeyColumn({ColumnType::kDouble, true}, values[i], CodePage(), &a).ok());
    ASSERT_TRUE(AppendKeyColumn({ColumnType::kDouble, true}, values[i + 1], CodePage(), &b).ok());
    // std::string compares chars as unsigned bytes, which is the order the keys are built for.
    EXPECT_LT(a, b) << values[i] << " < " << values[i + 1];
  }
  // 255 and 256 check that the high byte comes first; -1 and 0 check the flipped sign.
  const std::vector<int32_t> ints = {INT32_MIN, -70000, -1, 0, 1, 255, 256, INT32_MAX};
  for (size_t i = 0; i + 1 < ints.size(); ++i) {
    std::string a, b;
    ASSERT_TRUE(AppendKeyColumn({ColumnType::kLong, false}, ints[i], CodePage(), &a).ok());
    ASSERT_TRUE(AppendKeyColumn({ColumnType::kLong, false}, ints[i + 1], CodePage(), &b).ok());
    EXPECT_GT(a, b) << "descending " << ints[i] << " vs " << ints[i + 1];
  }
}

TEST(IndexKeyTest, AcceptsOtherNumericTypesOnlyWhenExact) {
  EXPECT_EQ(KeyHex(ColumnType::kInteger, true, int32_t{1}), "7F 80 01");
  EXPECT_EQ(KeyHex(ColumnType::kLong, true, 7.0), "7F 80 00 00 07");
  // The integer is scaled to ten-thousandths before encoding: 1 becomes 10000, hex 27 10.
  EXPECT_EQ(KeyHex(ColumnType::kCurrency, true, int32_t{1}), "7F 80 00 00 00 00 00 27 10");
  // One string is passed to all the refused calls below, so the final check covers each of them.
  std::string key;
  EXPECT_EQ(
      AppendKeyColumn({ColumnType::kInteger, true}, int32_t{70000}, CodePage(), &key).number(),
      err::kTypeMismatch);
  EXPECT_EQ(AppendKeyColumn({ColumnType::kLong, true}, 1.5, CodePage(), &key).number(),
            err::kTypeMismatch);
  EXPECT_EQ(AppendKeyColumn({ColumnType::kText, true}, int32_t{1}, CodePage(), &key).number(),
            err::kTypeMismatch);
  EXPECT_EQ(AppendKeyColumn({ColumnType::kOle, true}, Binary{"x"}, CodePage(), &key).number(),
            err::kNotSupported);
  EXPECT_TRUE(key.empty()) << "a failed column leaves the key as it was";
}

TEST(IndexKeyTest, SeekPrefixIsTheLeadingColumnsOfTheKey) {
  const IndexKeyColumn cols[] = {{ColumnType::kText, true}, {ColumnType::kLong, false}};
  const Variant row[] = {std::string("Rossi"), int32_t{3}};
  std::string key, prefix;
  ASSERT_TRUE(EncodeIndexKey(cols, row, CodePage(), &key).ok());
  ASSERT_TRUE(EncodeSeekPrefix(cols, std::span(row, 1), CodePage(), &prefix).ok());
  EXPECT_EQ(key.substr(0, prefix.size()), prefix);
  // The text column runs up to its 00. Then comes the descending Long: 3 is 80 00 00 03 with its
  // sign bit flipped, and the complement is 7F FF FF FC behind the marker 80.
  EXPECT_EQ(Hex(key), "7F 75 72 76 76 6A 00 80 7F FF FF FC");
  // "Rossin" must not match a seek for "Rossi": text keys are prefix-free.
  std::string other;
  ASSERT_TRUE(
      EncodeSeekPrefix(cols, std::vector<Variant>{std::string("Rossin")}, CodePage(), &other).ok());
  // The keys part where "Rossi" has its closing 00 and "Rossin" still has a letter.
  EXPECT_NE(other.substr(0, prefix.size()), prefix);
  // A full key needs a value for every column, so the short row that EncodeSeekPrefix accepts is
  // refused here.
  EXPECT_EQ(EncodeIndexKey(cols, std::span(row, 1), CodePage(), &key).number(),
            err::kInvalidArgument);
}

// A text's key from its General97Key is the key from the text itself.
TEST(IndexKeyTest, TextKeyFromItsGeneralKeyIsTheTextsKey) {
  const CodePage cp;
  // The samples cover empty text, letter case, trailing spaces, accents, punctuation and a
  // ligature, where a text's key is least likely to follow its bytes one for one.
  for (const char* utf8 : {"", "Rossi", "ROSSI  ", "Citt\xC3\xA0", "a b-c'd", "\xC3\x86on 12"}) {
    for (bool asc : {true, false}) {
      // `got` starts with "x" to show that the key is appended to what is already there.
      std::string expected, bytes, got = "x";
      ASSERT_TRUE(AppendKeyColumn({ColumnType::kText, asc}, std::string(utf8), cp, &expected).ok());
      // General97Key works on code-page bytes, so the UTF-8 text is converted first;
      // AppendKeyColumn is given the code page and the UTF-8 text instead.
      ASSERT_TRUE(cp.FromUtf8(utf8, &bytes).ok());
      AppendTextKeyColumn({ColumnType::kText, asc}, General97Key(bytes), &got);
      EXPECT_EQ(Hex(got), Hex("x" + expected)) << utf8 << (asc ? " asc" : " desc");
    }
  }
}

}  // namespace
}  // namespace jet
