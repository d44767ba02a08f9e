/*
 * Pins down the name order at three levels: a less-than on two names, a key of upper-cased UTF-16
 * units, and a sort of a vector in place. Pairs are tried in both directions, so a comparison that
 * answers true for everything fails as well. Names that differ only in letter case tie, and the
 * sort test builds on that.
 */
#include "update/name_order.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace aggiornamento {
namespace {

// Pairs in NTFS order, each chosen where another order would disagree.
TEST(NameOrder, ComparesUpperCasedUtf16Units) {
  struct Case {
    const char* before;
    const char* after;
    const char* why;
  } cases[] = {
      {"3A.rpt", "3b.rpt", "letter case ignored"},
      {"3b.rpt", "3C.rpt", "letter case ignored, upper after lower in bytes"},
      {"3Z.rpt", "3_.rpt", "'_' after the upper-case letters, though before the lower-case ones"},
      {"3.rpt", "3a.rpt", "'.' before letters"},
      {"3l'anno.rpt", "3listino.rpt", "apostrophe before letters"},
      {"3z.rpt", "3\xC3\xA9.rpt", "\xC3\xA9 (U+00E9) upper-cased to U+00C9, after ASCII"},
      {"3\xC3\xA9.rpt", "3\xC3\xB8.rpt", "U+00C9 before U+00D8"},
      {"3\xC4\x80", "3\xC3\xBF", "\xC3\xBF (U+00FF) upper-cased to U+0178, after U+0100"},
      {"3\xF0\x90\x80\x80", "3\xEF\xBF\xBD", "U+10000 is the units D800 DC00, before U+FFFD"},
      {"3abc", "3abcd", "a prefix first"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(NtfsNameLess(c.before, c.after)) << c.why;
    EXPECT_FALSE(NtfsNameLess(c.after, c.before)) << c.why;
  }
  EXPECT_FALSE(NtfsNameLess("3ABC.RPT", "3abc.rpt"));
  EXPECT_FALSE(NtfsNameLess("3abc.rpt", "3ABC.RPT"));
}

TEST(NameOrder, KeysAreUtf16UpperCase) {
  EXPECT_EQ(NtfsSortKey("3vendite.rpt"), u"3VENDITE.RPT");
  EXPECT_EQ(NtfsSortKey("contabilit\xC3\xA0"), u"CONTABILIT\u00C0");
  EXPECT_EQ(NtfsSortKey("\xCE\xB1\xD0\xB6"), u"\u0391\u0416");  // Greek alpha, Cyrillic zhe
  // 0xFF begins no UTF-8 sequence and comes out as the unit DC00 + FF = DCFF. Both literals are
  // split because a hex escape takes in every hex digit after it, so the b and the B would
  // otherwise become part of it.
  EXPECT_EQ(NtfsSortKey("a\xFF"
                        "b"),
            u"A\xDCFF"
            u"B");  // a stray byte stands apart
}

TEST(NameOrder, SortsNamesAndKeepsTiesInTheirOrder) {
  // 3ABC.rpt and 3abc.RPT tie, so they must come out in the order they have here. '_' (5F) goes
  // last, after V (56).
  std::vector<std::string> names = {"3vendite.rpt", "3_x.rpt",  "3ABC.rpt",
                                    "3.rpt",        "3abc.RPT", "3Giacenze.rpt"};
  SortInNtfsOrder(&names);
  EXPECT_EQ(names, (std::vector<std::string>{"3.rpt", "3ABC.rpt", "3abc.RPT", "3Giacenze.rpt",
                                             "3vendite.rpt", "3_x.rpt"}));
}

}  // namespace
}  // namespace aggiornamento
