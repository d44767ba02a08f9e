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

// Windows' reading of a byte, whatever the platform: 0x81 and 0x8D, which
// Windows-1252 leaves undefined, read as the C1 controls Windows gives.
TEST(CodePageTest, ReadsBytesAsWindowsDoes) {
  struct Case {
    int code_page;
    std::string bytes;
    std::string utf8;
  } cases[] = {
      {1252, "\x81\x8D\x8F\x90\x9D", "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D"},
      {1252, "\x80\x9F\xFF", "\xE2\x82\xAC\xC5\xB8\xC3\xBF"},  // € Ÿ ÿ
      {1250, "\x8A\xE8", "\xC5\xA0\xC4\x8D"},                  // Š č
      {1251, "\xC0\x98", "\xD0\x90\xC2\x98"},                  // А, U+0098
      {1253, "\xC1\xAA", "\xCE\x91\xEF\xA3\xB9"},              // Α, U+F8F9
      {1254, "\xD0", "\xC4\x9E"},                              // Ğ
      {1255, "\xE0\xD9", "\xD7\x90\xEF\xA2\x8D"},              // א, U+F88D
      {1256, "\xC7", "\xD8\xA7"},                              // ا
      {1257, "\xE0", "\xC4\x85"},                              // ą
      {1258, "\xCC", "\xCC\x80"},                              // combining grave
      {874, "\xA1\xDB", "\xE0\xB8\x81\xEF\xA3\x81"},           // ก, U+F8C1
  };
  for (const Case& c : cases) {
    CodePage cp;
    ASSERT_TRUE(CodePage::ForNumber(c.code_page, &cp).ok()) << c.code_page;
    EXPECT_EQ(cp.ToUtf8(c.bytes), c.utf8) << c.code_page;
    std::string back;
    ASSERT_TRUE(cp.FromUtf8(c.utf8, &back).ok()) << c.code_page;
    EXPECT_EQ(back, c.bytes) << c.code_page;
  }
}

// Every byte of every single-byte code page comes back as itself.
TEST(CodePageTest, EveryByteRoundTrips) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  for (int number : {874, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258}) {
    CodePage cp;
    ASSERT_TRUE(CodePage::ForNumber(number, &cp).ok()) << number;
    std::string back;
    ASSERT_TRUE(cp.FromUtf8(cp.ToUtf8(all), &back).ok()) << number;
    EXPECT_EQ(back, all) << number;
  }
}

TEST(CodePageTest, RefusesMalformedUtf8) {
  CodePage cp;
  std::string bytes;
  for (std::string bad : {"\xC3", "\xC0\xA9", "\xED\xA0\x80",
                          "a\xFF"
                          "b"}) {
    EXPECT_EQ(cp.FromUtf8(bad, &bytes).number(), err::kTypeMismatch) << bad;
  }
}

TEST(CodePageTest, UnknownCodePageIsAnError) {
  CodePage cp;
  EXPECT_FALSE(CodePage::ForNumber(99999, &cp).ok());
  EXPECT_TRUE(CodePage::ForNumber(1252, &cp).ok());
}

}  // namespace
}  // namespace jet
