// Column and field names compare as Jet compares them: letter case ignored
// for ASCII and Latin-1 letters, anything else exactly.
#include "db/sql/names.h"

#include <gtest/gtest.h>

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
      {"Citt\xC3\xA0", "CITT\xC3\x80", true},    // à and À
      {"Citt\xC3\xA0", "Citta", false},
      {"\xC3\xA8x", "\xC3\x88X", true},           // a letter beyond ASCII first
      {"Prezzo\xE2\x82\xAC", "PREZZO\xE2\x82\xAC", true},  // €, no case
      {"a_1", "A_1", true},
      {"a[", "A{", false},                        // not letters: as they are
      {"[a", "{a", false},                        // the same in first place
      {"Zeta", "zETA", true},
      {"Beta", "Zeta", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NamesEqual(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(NamesEqual(c.b, c.a), c.equal) << c.b << " / " << c.a;
  }
}

}  // namespace
}  // namespace jet::sql
