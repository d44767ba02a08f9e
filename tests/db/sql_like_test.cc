// Like patterns: Jet's documented examples, trailing blanks, letter case,
// malformed patterns, and time that stays linear on hostile patterns.
#include "db/sql/like.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace jet::sql {
namespace {

struct LikeCase {
  const char* pattern;  // UTF-8
  const char* text;     // Windows-1252 bytes
  bool matches;
};

bool Match(const char* pattern, const std::string& text_cp) {
  LikePattern p;
  Status s = LikePattern::Compile(pattern, CodePage(), &p);
  EXPECT_TRUE(s.ok()) << pattern << ": " << s.ToString();
  return p.Matches(text_cp);
}

TEST(SqlLikeTest, JetsDocumentedExamples) {
  const LikeCase cases[] = {
      // Multiple characters.
      {"a*a", "aa", true},
      {"a*a", "aBa", true},
      {"a*a", "aBBBa", true},
      {"a*a", "aBC", false},
      {"*ab*", "abc", true},
      {"*ab*", "AABB", true},
      {"*ab*", "Xab", true},
      {"*ab*", "aZb", false},
      {"*ab*", "bac", false},
      // Special character.
      {"a[*]a", "a*a", true},
      {"a[*]a", "aaa", false},
      {"a[?]a", "a?a", true},
      {"a[#]a", "a#a", true},
      {"a[#]a", "a1a", false},
      {"[[]a", "[a", true},
      {"a]", "a]", true},
      // Single character and digit.
      {"a?a", "aaa", true},
      {"a?a", "a3a", true},
      {"a?a", "aBa", true},
      {"a?a", "aBBBa", false},
      {"a#a", "a0a", true},
      {"a#a", "a1a", true},
      {"a#a", "a2a", true},
      {"a#a", "aaa", false},
      {"a#a", "a10a", false},
      {"ab#", "ab1", true},
      // Ranges and negation.
      {"[a-z]", "f", true},
      {"[a-z]", "p", true},
      {"[a-z]", "j", true},
      {"[a-z]", "2", false},
      {"[a-z]", "&", false},
      {"[!a-z]", "9", true},
      {"[!a-z]", "&", true},
      {"[!a-z]", "%", true},
      {"[!a-z]", "b", false},
      {"[!a-z]", "a", false},
      {"[!0-9]", "A", true},
      {"[!0-9]", "a", true},
      {"[!0-9]", "&", true},
      {"[!0-9]", "0", false},
      {"a[!b-m]#", "An9", true},
      {"a[!b-m]#", "az0", true},
      {"a[!b-m]#", "a99", true},
      {"a[!b-m]#", "abc", false},
      {"a[!b-m]#", "aj0", false},
      // Lists, '-' at either end, and a list of several ranges.
      {"[abc]x", "Bx", true},
      {"[abc]x", "dx", false},
      {"[-a]", "-", true},
      {"[a-]", "-", true},
      {"[!-]", "-", false},
      {"[a-cx-z]", "y", true},
      {"[a-cx-z]", "m", false},
      {"a[]b", "ab", true},  // an empty list is ignored
  };
  for (const LikeCase& c : cases)
    EXPECT_EQ(Match(c.pattern, c.text), c.matches) << c.pattern << " on " << c.text;
}

TEST(SqlLikeTest, StarMatchesNoneToAll) {
  const LikeCase cases[] = {
      {"3stgiacacq*", "3stgiacacq", true},  // the run's clean-up pattern and its bare prefix
      {"3stgiacacq*", "3STGIACACQ01", true},
      {"3stgiacacq*", "3stgiacac", false},
      {"3stgiacacq*", "x3stgiacacq", false},
      {"*", "", true},
      {"**", "anything", true},
      {"", "", true},
      {"", "a", false},
      {"?", "", false},
      {"*?", "", false},
      {"*a", "bbba", true},
      {"*a", "bbab", false},
  };
  for (const LikeCase& c : cases)
    EXPECT_EQ(Match(c.pattern, c.text), c.matches) << c.pattern << " on " << c.text;
}

TEST(SqlLikeTest, CaseAndTrailingBlanksIgnoredAccentsNot) {
  const LikeCase cases[] = {
      {"ABC", "abc", true},
      {"abc", "abc   ", true},  // Jet 3.5: trailing blanks of the text
      {"abc   ", "abc", true},  // and of the pattern
      {"ab?", "ab ", false},    // the blank is gone before `?` looks
      {"a b", "a b", true},     // inner blanks count
      {" abc", "abc", false},   // leading ones too
      {" abc", " abc", true},
      {" a", "   ", false},  // blanks only: nothing left to match
      {" ", "   ", true},    // a blank pattern is the empty one
      {"a", "", false},
      {"Abc",
       "\xC0"
       "bc",
       false},  // the first letter decides early, accent and all
      {"\xC3\xA0"
       "bc",
       "\xC0"
       "BC",
       true},
      {"caf\xC3\xA9", "caf\xE9", true},  // é as UTF-8 pattern, Windows-1252 text
      {"cafe", "caf\xE9", false},        // accents are not ignored
      {"caf?", "caf\xE9", true},
      {"[a-z]", "\xE9", true},  // é sorts between e and f
      {"[a-d]", "\xE9", false},
  };
  for (const LikeCase& c : cases)
    EXPECT_EQ(Match(c.pattern, c.text), c.matches) << c.pattern << " on " << c.text;
}

TEST(SqlLikeTest, CharactersTheCodePageLacksMatchNothing) {
  EXPECT_FALSE(Match("\xE4\xB8\xAD", "?"));  // a CJK character
  EXPECT_TRUE(
      Match("[\xE4\xB8\xAD"
            "a]",
            "a"));  // but the rest of its list still counts
  EXPECT_TRUE(Match("*", "\x81"));
}

// The fixed beginning an index's prefix seek rests on: the characters
// before the first wildcard or list, in code-page bytes, without the
// pattern's trailing blanks; every text the pattern matches begins with
// characters of the same classes.
TEST(SqlLikeTest, FixedPrefixEndsAtTheFirstWildcardOrList) {
  const struct {
    const char* pattern;  // UTF-8
    const char* prefix;   // Windows-1252 bytes
  } cases[] = {
      {"kpr*", "kpr"},
      {"3stgiacacq*", "3stgiacacq"},
      {"abc", "abc"},
      {"abc  ", "abc"},
      {"ab *", "ab "},
      {"a?b", "a"},
      {"a#*", "a"},
      {"a[*]b*", "a"},
      {"[ab]c*", ""},
      {"*abc", ""},
      {"", ""},
      {"citt\xC3\xA0*", "citt\xE0"},
      {"x\xCE\xA9y*", "x"},  // Omega: not in the code page, matches nothing
      {"a[]b*", "ab"},       // "[]" is ignored
  };
  for (const auto& c : cases) {
    LikePattern p;
    ASSERT_TRUE(LikePattern::Compile(c.pattern, CodePage(), &p).ok()) << c.pattern;
    EXPECT_EQ(p.fixed_prefix(), c.prefix) << c.pattern;
  }
}

TEST(SqlLikeTest, MalformedPatternsAreErrors) {
  for (const char* bad : {"[abc", "a[!", "[z-a]", "["}) {
    LikePattern p;
    Status s = LikePattern::Compile(bad, CodePage(), &p);
    EXPECT_EQ(s.number(), err::kSyntaxError) << bad;
    EXPECT_NE(s.description().find("Invalid pattern string"), std::string::npos) << bad;
  }
}

TEST(SqlLikeTest, HostilePatternsStayFast) {
  std::string text(20000, 'a');
  LikePattern p;
  ASSERT_TRUE(LikePattern::Compile("*a*a*a*a*a*a*a*a*b", CodePage(), &p).ok());
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(p.Matches(text));
  EXPECT_TRUE(p.Matches(text + "b"));
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(seconds, 1.0);
}

}  // namespace
}  // namespace jet::sql
