// General 97 keys against keys Access 97 wrote (the fixture-wide proof is in
// index_fixture_test.cc; these are the rules, one case each).
#include "db/text/collation.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tests/support/hex.h"

namespace jet {
namespace {

using agg::testing::Hex;

struct KeyCase {
  const char* text_cp1252;
  const char* key_hex;
};

TEST(General97KeyTest, MatchesAccessKeys) {
  const KeyCase cases[] = {
      {"", "00"},
      {"A", "60 00"},
      {"a", "60 00"},
      {"abc   ", "60 61 62 00"},  // trailing blanks dropped
      {" a", "11 60 00"},         // leading ones kept
      {"09", "56 5F 00"},
      {"\xDF", "76 76 00"},               // sharp s expands to ss
      {"\xC6", "60 66 00"},               // AE ligature
      {"\x9C", "72 66 00"},               // oe ligature
      {"\xE9", "66 04 00"},               // e acute: 0, 4, 0 padded
      {"\xC0\xE9", "60 66 03 40"},        // two accents in a row
      {"ce\xE9", "62 66 66 02 24 00"},    // c and e each leave a placeholder
      {"bd\xE9", "61 64 66 04 00"},       // b and d are not accent-capable
      {"\xDF\xE4", "76 76 60 02 26 00"},  // expansion counts both letters
      {"Lock", "6D 72 62 6C 00"},
  };
  for (const KeyCase& c : cases)
    EXPECT_EQ(Hex(General97Key(c.text_cp1252)), c.key_hex) << "text: " << c.text_cp1252;
}

TEST(General97KeyTest, NulWeighsLikeAControlCharacter) {
  // nwind's MSysModules2 holds "Lock\0" keyed with 0x10 for the NUL.
  EXPECT_EQ(Hex(General97Key(std::string("Lock\0", 5))), "6D 72 62 6C 10 00");
}

TEST(General97KeyTest, PlaceholdersCountExpansionLetters) {
  // The key of this nwind customer name needs eleven "2" nibbles before the
  // a-diaeresis: seven plain a/e/i/o/u/s letters plus "ss" from the sharp s.
  std::string key = General97Key("Plutzer Lebensmittelgro\xDFm\xE4rkte AG");
  std::string tail = Hex(key.substr(key.size() - 7));
  EXPECT_EQ(tail, "02 22 22 22 22 22 60");
}

TEST(General97KeyTest, KeepsOnly255Characters) {
  std::string long_text(300, 'b');
  EXPECT_EQ(General97Key(long_text), std::string(255, '\x61') + '\0');
}

// Index keys are built column by column onto what the columns before left:
// the key appended must be the key alone, whatever precedes it.
TEST(General97KeyTest, AppendsOntoAKeyAlreadyBegun) {
  const std::string prefixes[] = {std::string("\x7F", 1), std::string("\x7F\x60\x00\x7F", 4)};
  const char* texts[] = {"", "abc  ", "\xE9t\xE9", "Gr\xFC\xDF Gott",
                         "Plutzer Lebensmittelgro\xDFm\xE4rkte AG"};
  for (const std::string& prefix : prefixes) {
    for (const char* text : texts) {
      std::string key = prefix;
      AppendGeneral97Key(text, &key);
      EXPECT_EQ(Hex(key), Hex(prefix + General97Key(text))) << "text: " << text;
    }
  }
}

TEST(CompareTextTest, CaseAndTrailingBlanksIgnoredAccentsNot) {
  struct Case {
    const char* a;
    const char* b;
    int want;
  } cases[] = {
      {"abc", "ABC", 0},
      {"abc", "abc  ", 0},
      {"abc",
       "\xE0"
       "bc",
       -1},
      {"abc", "abd", -1},
      {"b", "a", 1},
      {"", " ", 0},
      {"a", "a b", -1},
      {"Z", "a", 1},
      {"stra\xDF"
       "e",
       "strasse", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompareText(c.a, c.b), c.want) << c.a << " vs " << c.b;
    EXPECT_EQ(CompareText(c.b, c.a), -c.want) << c.b << " vs " << c.a;
  }
  EXPECT_TRUE(TextEquals("Nome", "NOME "));
}

int KeyOrder(std::string_view a, std::string_view b) {
  int c = General97Key(a).compare(General97Key(b));
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Texts that stress what the weights alone cannot decide: letters in both
// cases, accented letters (on and off the base letter), expansions, blanks
// (inner and trailing), control characters and NUL, digits, punctuation and
// bytes above 0x7F without letters; now and then past 255 characters.
std::string RandomText(std::mt19937* rng) {
  // The array's own terminating NUL is one of the letters.
  static const char kAlphabet[] =
      "aAbBeEsSzZ09 -'.\x01\t\xE0\xC0\xE9\xC9\xE8\xDF\xC6\xE6\x8C\x9C\xF1\xD1\xFF\x9F"
      "\x80\xA0\xAD\xB2";
  const std::string_view alphabet(kAlphabet, sizeof kAlphabet);
  std::uniform_int_distribution<int> length(0, 6), pick(0, int(alphabet.size()) - 1);
  std::string s;
  const int n = (*rng)() % 50 == 0 ? 250 + length(*rng) : length(*rng);
  for (int i = 0; i < n; ++i) s.push_back(alphabet[pick(*rng)]);
  if ((*rng)() % 4 == 0) s.append((*rng)() % 3, ' ');
  return s;
}

// The comparisons that skip building keys agree with the keys' order on
// random pairs, most of them sharing a beginning (so that the weights tie
// often and the accent streams decide).
TEST(CompareTextTest, WeightsFirstAgreesWithWholeKeys) {
  std::mt19937 rng(97);
  size_t ties = 0;
  for (int i = 0; i < 200000; ++i) {
    std::string a = RandomText(&rng), b = RandomText(&rng);
    if (i % 2) b = a.substr(0, rng() % (a.size() + 1)) + b.substr(0, rng() % 3);
    const int want = KeyOrder(a, b);
    ties += want == 0;
    ASSERT_EQ(CompareText(a, b), want) << Hex(a) << " vs " << Hex(b);
    ASSERT_EQ(CompareTextWithKey(a, General97Key(b)), want) << Hex(a) << " vs " << Hex(b);
  }
  EXPECT_GT(ties, 1000u);
}

// Every text starting with some characters has a key that starts with
// their primary weights (what a Like prefix's index range rests on).
TEST(General97KeyTest, PrimariesOfABeginningBeginTheKey) {
  std::mt19937 rng(1997);
  for (int i = 0; i < 50000; ++i) {
    const std::string text = RandomText(&rng);
    const std::string tail = RandomText(&rng);
    const std::string whole = text + tail;
    std::string primaries;
    AppendGeneral97Primaries(text, &primaries);
    EXPECT_EQ(General97Key(whole).rfind(primaries, 0), 0u) << Hex(text) << " + " << Hex(tail);
  }
}

}  // namespace
}  // namespace jet
