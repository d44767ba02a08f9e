#include "db/codepage.h"

#include <gtest/gtest.h>

namespace jet {
namespace {

TEST(CodePageTest, RoundTripsWindows1252) {
  CodePage cp;
  std::string bytes;
  ASSERT_TRUE(cp.FromUtf8("Perch\xC3\xA9 \xE2\x82\xAC", &bytes).ok());  // "Perché €"
  EXPECT_EQ(bytes, "Perch\xE9 \x80");
  EXPECT_EQ(cp.ToUtf8(bytes), "Perch\xC3\xA9 \xE2\x82\xAC");
}

// Text is tested for ASCII in words: a high byte is found wherever it lies.
TEST(CodePageTest, ConvertsAHighByteAtAnyPosition) {
  CodePage cp;
  for (size_t length = 1; length <= 20; ++length) {
    for (size_t at = 0; at < length; ++at) {
      std::string bytes(length, 'a');
      bytes[at] = '\xE9';
      std::string want = std::string(at, 'a') + "\xC3\xA9" + std::string(length - at - 1, 'a');
      EXPECT_EQ(cp.ToUtf8(bytes), want) << length << " " << at;
    }
  }
  EXPECT_EQ(cp.ToUtf8("plain ascii, longer than a word"), "plain ascii, longer than a word");
}

TEST(CodePageTest, RefusesCharactersTheCodePageLacks) {
  CodePage cp;
  std::string bytes;
  Status s = cp.FromUtf8("\xE4\xB8\xAD", &bytes);  // a CJK character
  EXPECT_EQ(s.number(), err::kTypeMismatch);
}

TEST(CodePageTest, UnknownCodePageIsAnError) {
  CodePage cp;
  EXPECT_FALSE(CodePage::ForNumber(99999, &cp).ok());
  EXPECT_TRUE(CodePage::ForNumber(1252, &cp).ok());
}

}  // namespace
}  // namespace jet
