// Index page codec: layout of what we write, and every bound a decoder checks.
// (Round trips of every real index page are in index_fixture_test.cc.)
#include "db/index/index_page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

namespace jet {
namespace {

// Builds index pages in memory, encodes them and checks the bytes, or what DecodeIndexPage and
// IndexPageView read back from them. The first tests pin the layout: header fields, a bitmap from
// byte 22 whose bit n marks an entry ending at offset n, and entries from byte 248. Later ones
// cover pages the encoder refuses, damaged pages at the decoder, and in-place inserts held against
// a full encode. ChoosePrefix has to run after the last change to the entries, since encoding
// refuses a prefix they do not share.
IndexPage TwoEntryLeaf() {
  IndexPage p;
  p.leaf = true;
  p.owner = 2;
  p.prev = 7;
  p.next = 9;
  // The explicit length keeps the zero byte that ends the key; a string built from the bare
  // literal would stop before it.
  p.entries.push_back({std::string("\x7F\x60\x61\x00", 4), RowId{0x10, 1}, 0});
  p.entries.push_back({std::string("\x7F\x60\x62\x00", 4), RowId{0x10, 2}, 0});
  p.ChoosePrefix();
  return p;
}

TEST(IndexPageTest, EncodesLeafLayout) {
  IndexPage p = TwoEntryLeaf();
  EXPECT_EQ(p.prefix, 2);  // 7F 60 shared
  PageBytes page;
  ASSERT_TRUE(EncodeIndexPage(p, &page).ok());
  EXPECT_EQ(page[0], 0x04);
  EXPECT_EQ(page[1], 0x01);
  // The first entry is stored whole, 4 key bytes and 4 row bytes; the second drops the 2 prefix
  // bytes and takes 2 + 4. That leaves 1800 - 14 = 1786 bytes free, stored low byte first.
  const uint32_t used = 8 + 6;
  EXPECT_EQ(page[2] | (page[3] << 8), static_cast<int>(kIndexEntrySpace - used));
  EXPECT_EQ(page[4], 2);
  EXPECT_EQ(page[8], 7);
  EXPECT_EQ(page[12], 9);
  EXPECT_EQ(page[20], 2);
  EXPECT_EQ(page[21], 0);
  // Entries end at 8 and 14: bits 8 and 14 of the bitmap.
  EXPECT_EQ(page[22], 0x00);
  // Bit n lies in byte 22 + n / 8, so bits 8 and 14 are bits 0 and 6 of byte 23: 0x01 + 0x40 =
  // 0x41.
  EXPECT_EQ(page[23], 0x41);
  const std::string stored(reinterpret_cast<const char*>(page.data()) + 248, used);
  EXPECT_EQ(stored, std::string("\x7F\x60\x61\x00\x00\x00\x10\x01"
                                "\x62\x00\x00\x00\x10\x02",
                                14));
}

TEST(IndexPageTest, RoundTripsIntermediatePages) {
  IndexPage p;
  p.leaf = false;
  p.owner = 0x123;
  p.tail = 0x456;
  // The keys all start with 7F and "10" (1000 to 1099), so a prefix of 0 cannot come from keys
  // with nothing in common.
  for (int i = 0; i < 100; ++i)
    p.entries.push_back({"\x7F" + std::to_string(1000 + i), RowId{0x20, static_cast<uint8_t>(i)},
                         static_cast<uint32_t>(0x01020304 + i)});
  p.ChoosePrefix();
  EXPECT_EQ(p.prefix, 0) << "intermediate pages are never prefix-compressed";
  PageBytes page;
  ASSERT_TRUE(EncodeIndexPage(p, &page).ok());
  EXPECT_EQ(page[21], 1);
  IndexPage back;
  ASSERT_TRUE(DecodeIndexPage("t.mdb", 5, page, &back).ok());
  EXPECT_FALSE(back.leaf);
  EXPECT_EQ(back.tail, 0x456u);
  ASSERT_EQ(back.entries.size(), p.entries.size());
  for (size_t i = 0; i < p.entries.size(); ++i) {
    EXPECT_EQ(back.entries[i].key, p.entries[i].key);
    EXPECT_EQ(back.entries[i].row, p.entries[i].row);
    EXPECT_EQ(back.entries[i].child, p.entries[i].child);
  }
  EXPECT_EQ(back.stored_free_space, kIndexEntrySpace - p.EntryBytes());
}

TEST(IndexPageTest, RefusesEntriesThatDoNotFit) {
  IndexPage p;
  for (int i = 0; i < 201; ++i)  // 201 x 9 bytes > 1800
    p.entries.push_back({"\x7F" + std::string(4, static_cast<char>(i)), RowId{1, 0}, 0});
  // All keys share 7F, and a prefix of 1 would bring the page down to 9 + 200 x 8 = 1609 bytes,
  // which fits. With 0 each entry keeps its 5 + 4 bytes, 1809 in all.
  p.prefix = 0;
  EXPECT_FALSE(p.Fits());
  PageBytes page;
  EXPECT_FALSE(EncodeIndexPage(p, &page).ok());
  p.entries.resize(1800 / 9);
  EXPECT_TRUE(p.Fits()) << "exactly 1800 bytes fit";
  EXPECT_TRUE(EncodeIndexPage(p, &page).ok());
}

TEST(IndexPageTest, RefusesAPrefixTheEntriesDoNotShare) {
  IndexPage p = TwoEntryLeaf();
  // The keys differ in their third byte, 61 against 62; dropping it from the second entry would
  // make that key read back as the first.
  p.prefix = 3;
  PageBytes page;
  EXPECT_FALSE(EncodeIndexPage(p, &page).ok());
}

TEST(IndexPageTest, DecodingChecksEveryBound) {
  PageBytes good;
  ASSERT_TRUE(EncodeIndexPage(TwoEntryLeaf(), &good).ok());
  // Each case damages one byte of a valid page, and `what` doubles as text the error must contain.
  // A prefix of 9 exceeds the 8 bytes of the first entry; 0x04 in byte 22 sets bit 2, an entry end
  // that leaves less than the 4 bytes of a row; bit 0 ends an entry at 0.
  struct Damage {
    const char* what;
    void (*apply)(PageBytes*);
  } cases[] = {
      {"not an index page", [](PageBytes* p) { (*p)[0] = 0x01; }},
      {"past the 1800", [](PageBytes* p) { (*p)[22 + 225] = 0x02; }},  // bit 1801
      {"longer than the first entry", [](PageBytes* p) { (*p)[20] = 9; }},
      {"too short", [](PageBytes* p) { (*p)[22] = 0x04; }},  // an entry of 2 bytes
      {"empty first entry", [](PageBytes* p) { (*p)[22] |= 0x01; }},
  };
  for (const Damage& d : cases) {
    PageBytes page = good;
    d.apply(&page);
    IndexPage out;
    Status s = DecodeIndexPage("bad.mdb", 12, page, &out);
    EXPECT_EQ(s.number(), err::kCorrupt) << d.what;
    EXPECT_NE(s.description().find(d.what), std::string::npos) << s.description();
    EXPECT_NE(s.description().find("bad.mdb"), std::string::npos) << s.description();
    EXPECT_NE(s.description().find("12"), std::string::npos) << s.description();
  }
}

TEST(IndexPageTest, EmptyRootLeaf) {
  IndexPage p;
  PageBytes page;
  ASSERT_TRUE(EncodeIndexPage(p, &page).ok());
  EXPECT_EQ(page[2] | (page[3] << 8), 1800);
  IndexPage back;
  ASSERT_TRUE(DecodeIndexPage("e.mdb", 3, page, &back).ok());
  EXPECT_TRUE(back.entries.empty());
}

// An insert made in place must give exactly the page a full re-encode gives,
// whenever it takes place at all; random leaves with shared prefixes, new
// entries at every position (first, middle, last) and near-full pages.
TEST(IndexPageTest, InsertInPlaceEqualsReencoding) {
  std::mt19937 rng(20261218);
  // The loop accepts any refusal, so an InsertInPlace that always refused would get through it;
  // the totals checked at the end rule that out.
  int in_place = 0, refused = 0;
  for (int round = 0; round < 3000; ++round) {
    const std::string head = std::string("\x7F", 1) + std::string(rng() % 6, '\x60');
    auto key = [&] {
      std::string k = head;
      for (size_t n = 1 + rng() % 40; n > 0; --n) k.push_back(static_cast<char>(0x56 + rng() % 36));
      k.push_back('\0');
      return k;
    };
    std::vector<IndexEntry> entries;
    // Up to 60 entries of at most 47 + 4 bytes can pass 1800, so some rounds come near the limit;
    // those beyond it are skipped below.
    for (size_t n = 1 + rng() % 60; n > 0; --n)
      entries.push_back(
          {key(), RowId{static_cast<uint32_t>(1 + rng() % 5000), static_cast<uint8_t>(rng() % 200)},
           0});
    std::sort(entries.begin(), entries.end());
    entries.erase(std::unique(entries.begin(), entries.end(),
                              [](const IndexEntry& a, const IndexEntry& b) {
                                return IndexEntry::Compare(a, b) == 0;
                              }),
                  entries.end());
    IndexPage before;
    before.owner = 2;
    before.next = 11;
    before.entries = entries;
    before.ChoosePrefix();
    if (!before.Fits()) continue;
    PageBytes page;
    ASSERT_TRUE(EncodeIndexPage(before, &page).ok());

    IndexEntry e{rng() % 4 == 0 ? entries[rng() % entries.size()].key : key(),
                 RowId{static_cast<uint32_t>(1 + rng() % 5000), static_cast<uint8_t>(rng() % 200)},
                 0};
    const size_t pos = std::lower_bound(entries.begin(), entries.end(), e) - entries.begin();
    // pos equals size() when the new entry goes last, hence the bound first. An entry already
    // present is not inserted a second time.
    if (pos < entries.size() && IndexEntry::Compare(entries[pos], e) == 0) continue;
    IndexPage after = before;
    after.entries.insert(after.entries.begin() + pos, e);
    after.ChoosePrefix();

    IndexPageView view;
    ASSERT_TRUE(view.Open("t.mdb", 3, page).ok());
    PageBytes changed = page;
    if (!view.InsertInPlace(&changed, pos, e)) {
      ++refused;
      EXPECT_EQ(changed, page) << "a refused insert must leave the page as it was";
      continue;
    }
    ++in_place;
    ASSERT_TRUE(after.Fits()) << "round " << round;
    PageBytes want;
    ASSERT_TRUE(EncodeIndexPage(after, &want).ok());
    // Comparing whole pages covers the header, the bitmap and the unused bytes too, not just the
    // entries.
    ASSERT_EQ(changed, want) << "round " << round << ", entry " << pos << " of "
                             << entries.size() + 1;
    // Opening the changed page finds its new entries (the insert leaves
    // what Open would derive from them for the next descent).
    IndexPageView again;
    ASSERT_TRUE(again.Open("t.mdb", 3, changed).ok()) << "round " << round;
    ASSERT_EQ(again.size(), after.entries.size()) << "round " << round;
    for (size_t k = 0; k < again.size(); ++k) {
      ASSERT_EQ(again.Key(k), after.entries[k].key) << "round " << round << ", entry " << k;
      ASSERT_EQ(again.Row(k), after.entries[k].row) << "round " << round << ", entry " << k;
    }
  }
  // Both outcomes must have been exercised for the comparison to mean much.
  EXPECT_GT(in_place, 1000);
  EXPECT_GT(refused, 100);
}

}  // namespace
}  // namespace jet
