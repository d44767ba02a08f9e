// Column and field names compare as Jet compares them: letter case ignored
// for ASCII and Latin-1 letters, anything else exactly.
#include "db/sql/names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace jet::sql {
namespace {

TEST(SqlNamesTest, LetterCaseIsIgnored) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"Nome", "NOME", true},
      {"Nome", "Nom", false},
      {"Nom", "Nome", false},
      {"abc", "abd", false},
      {"", "", true},
      {"a", "", false},
      {"Citt\xC3\xA0", "CITT\xC3\x80", true},  // à and À
      {"Citt\xC3\xA0", "Citta", false},
      {"\xC3\xA8x", "\xC3\x88X", true},                    // a letter beyond ASCII first
      {"Prezzo\xE2\x82\xAC", "PREZZO\xE2\x82\xAC", true},  // €, no case
      {"a_1", "A_1", true},
      {"a[", "A{", false},  // not letters: as they are
      {"[a", "{a", false},  // the same in first place
      {"Zeta", "zETA", true},
      {"Beta", "Zeta", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NamesEqual(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(NamesEqual(c.b, c.a), c.equal) << c.b << " / " << c.a;
  }
}

// NamesEqual answers some pairs from their first bytes alone; those answers
// must be the whole comparison's. Names begin with every Latin-1 character
// (as UTF-8) and every byte above ASCII on its own (malformed, standing for
// itself), so a shortcut taken on the wrong bytes shows.
TEST(SqlNamesTest, ShortcutsGiveTheWholeComparisonsAnswer) {
  std::vector<std::string> firsts;
  for (unsigned c = 1; c < 0x100; ++c) {
    if (c < 0x80) {
      firsts.push_back(std::string(1, static_cast<char>(c)));
    } else {
      firsts.push_back({static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))});
      firsts.push_back(std::string(1, static_cast<char>(c)));
    }
  }
  int equal_apart = 0;  // spelled apart
  for (const std::string& x : firsts) {
    for (const std::string& y : firsts) {
      for (const char* rest : {"", "ome"}) {
        const std::string a = x + rest, b = y + rest;
        const bool whole = NamesEqualIgnoringCase(a, b);
        ASSERT_EQ(NamesEqual(a, b), whole) << a << " / " << b;
        equal_apart += whole && x != y;
      }
    }
  }
  // The case pairs of ASCII and Latin-1, both ways, with each rest; and
  // more, as a lone Latin-1 byte equals its UTF-8 spelling and its case's.
  EXPECT_GT(equal_apart, 2 * 2 * (26 + 30));
}

}  // namespace
}  // namespace jet::sql
