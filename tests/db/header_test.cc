/*
 * Checks the RC4 routine and the database header that is read from a file's first page. Headers go
 * from page bytes through Parse to field getters and back through Serialize, which must restore
 * the stored, masked form exactly. Pages of other kinds are built by altering a good one or
 * filling one with foreign bytes, and Parse must refuse each with a message that fits.
 */
#include "db/page/header.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "db/page/rc4.h"
#include "tests/support/files.h"
#include "tests/support/fixtures.h"

namespace jet {
namespace {

namespace fx = agg::testing;

PageBytes FirstPage(const std::string& bytes) {
  // Zero-filled first, so input shorter than a page leaves zeros after its bytes, and longer input
  // is cut at the page size.
  PageBytes p{};
  std::memcpy(p.data(), bytes.data(), std::min(bytes.size(), p.size()));
  return p;
}

TEST(Rc4Test, MatchesThePublishedTestVector) {
  const uint8_t key[] = {'K', 'e', 'y'};
  // Spelled as single characters so that no terminating zero joins the data: sizeof is exactly the
  // nine bytes to encrypt, which Rc4Apply overwrites in place.
  uint8_t data[] = {'P', 'l', 'a', 'i', 'n', 't', 'e', 'x', 't'};
  Rc4Apply(key, sizeof key, data, sizeof data);
  const uint8_t want[] = {0xBB, 0xF3, 0x16, 0xE8, 0xD9, 0x40, 0xAF, 0x0A, 0xD3};
  EXPECT_EQ(0, std::memcmp(data, want, sizeof want));
}

TEST(HeaderTest, EveryFixtureIsJet3GeneralOrder1252AndRoundTripsByteExact) {
  auto files = fx::AllFixtures();
  if (files.empty()) GTEST_SKIP() << "fixture folder " JET3_FIXTURES_DIR " is absent";
  for (const auto& name : files) {
    SCOPED_TRACE(name);
    PageBytes page0 = FirstPage(fx::ReadFileBytes(fx::FixturePath(name)));
    DatabaseHeader h;
    Status s = DatabaseHeader::Parse(name, page0, &h);
    ASSERT_TRUE(s.ok()) << s.ToString();
    EXPECT_EQ(h.version(), 0);
    EXPECT_EQ(h.sort_order(), 1033);
    EXPECT_EQ(h.code_page(), 1252);
    EXPECT_EQ(h.database_key(), 0u);
    EXPECT_EQ(h.Serialize(), page0);
  }
}

TEST(HeaderTest, SettersChangeOnlyTheirFieldAndSurviveMasking) {
  DatabaseHeader h = DatabaseHeader::NewJet3();
  h.set_code_page(1250);
  PageBytes stored = h.Serialize();
  DatabaseHeader back;
  ASSERT_TRUE(DatabaseHeader::Parse("x.mdb", stored, &back).ok());
  EXPECT_EQ(back.code_page(), 1250);
  EXPECT_EQ(back.sort_order(), 1033);
  // Comparing the whole unmasked content catches a change to any byte that has no getter checked
  // here.
  EXPECT_EQ(back.plain(), h.plain());
}

TEST(HeaderTest, RefusesOtherFormatsWithAClearMessage) {
  PageBytes jet3 = DatabaseHeader::NewJet3().Serialize();
  PageBytes jet4 = jet3;
  // Written straight into the stored page, as this byte lies outside the mask; the next case has
  // to lift the mask first.
  jet4[0x14] = 1;
  PageBytes keyed = jet3;
  // Toggling twice restores the mask, so the stored page differs from the good one only by the key
  // byte set in between.
  ToggleHeaderMask(&keyed);
  keyed[0x3E] = 0x42;
  ToggleHeaderMask(&keyed);
  PageBytes random;
  std::mt19937 rng(7);
  for (auto& b : random) b = static_cast<uint8_t>(rng());
  PageBytes text{};
  // 26 is the text's length without its terminator; the rest of the page stays zero.
  std::memcpy(text.data(), "Hello, this is a text file", 26);
  struct Case {
    const char* name;
    PageBytes page;
    const char* says;
  } cases[] = {{"jet4.mdb", jet4, "Jet 4 or later"},
               {"keyed.mdb", keyed, "encrypted"},
               {"random.mdb", random, "not a database"},
               {"text.mdb", text, "not a database"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DatabaseHeader h;
    Status s = DatabaseHeader::Parse(c.name, c.page, &h);
    EXPECT_EQ(s.number(), err::kUnrecognizedFormat);
    EXPECT_NE(s.description().find(c.name), std::string::npos) << s.description();
    EXPECT_NE(s.description().find(c.says), std::string::npos) << s.description();
  }
  DatabaseHeader unused;
  EXPECT_EQ(DatabaseHeader::Parse("jet4.mdb", jet4, &unused).description(),
            "'jet4.mdb' is a Jet 4 or later database; only Jet 3 (Access 97) files are supported.");
}

}  // namespace
}  // namespace jet
