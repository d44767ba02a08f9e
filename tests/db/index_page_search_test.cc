// IndexPageView, the in-place reading of descents and
// lookups, against the decoded page:
// on pages we write, on every index page of the real fixtures, and on damaged
// pages, where it must refuse exactly what DecodeIndexPage refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "db/index/index_page.h"
#include "tests/support/files.h"
#include "tests/support/fixtures.h"

namespace jet {
namespace {

// Targets around each entry: itself, its neighbours by row, keys just below
// and above it, its key cut short, and the extremes.
std::vector<IndexEntry> TargetsFor(const IndexPage& page) {
  std::vector<IndexEntry> out{{std::string(), RowId{0, 0}, 0},
                              {std::string(600, '\xFF'), RowId{0xFFFFFF, 0xFF}, 0}};
  for (const IndexEntry& e : page.entries) {
    IndexEntry t{e.key, e.row, 0};
    out.push_back(t);
    out.push_back({e.key, RowId::FromPointer(e.row.pointer() + 1), 0});
    if (e.row.pointer() > 0) out.push_back({e.key, RowId::FromPointer(e.row.pointer() - 1), 0});
    out.push_back({e.key + '\0', RowId{0, 0}, 0});
    if (!e.key.empty()) out.push_back({e.key.substr(0, e.key.size() - 1), e.row, 0});
    if (!e.key.empty() && e.key.back() != '\xFF') {
      std::string up = e.key;
      up.back() = static_cast<char>(up.back() + 1);
      out.push_back({up, RowId{0, 0}, 0});
    }
  }
  return out;
}

// Every entry as the view reads it in place, against the decoded page.
void ExpectViewMatchesDecode(const PageBytes& bytes, const IndexPage& page,
                             const std::string& where) {
  IndexPageView view;
  ASSERT_TRUE(view.Open("t.mdb", 3, bytes).ok()) << where;
  ASSERT_EQ(view.size(), page.entries.size()) << where;
  EXPECT_EQ(view.leaf(), page.leaf);
  EXPECT_EQ(view.owner(), page.owner);
  EXPECT_EQ(view.prev(), page.prev);
  EXPECT_EQ(view.next(), page.next);
  if (!page.leaf) {
    EXPECT_EQ(view.tail(), page.tail);
  }
  for (size_t k = 0; k < page.entries.size(); ++k) {
    const IndexEntry& e = page.entries[k];
    ASSERT_EQ(view.Key(k), e.key) << where << " entry " << k;
    ASSERT_EQ(view.Row(k), e.row) << where << " entry " << k;
    if (!page.leaf) {
      ASSERT_EQ(view.Child(k), e.child) << where << " entry " << k;
    }
    const std::string& other = page.entries[(k + 1) % page.entries.size()].key;
    for (const std::string& p : {std::string(), e.key, e.key.substr(0, e.key.size() / 2),
                                 e.key + '\0', other, other.substr(0, 3)}) {
      ASSERT_EQ(view.KeyHasPrefix(k, p),
                e.key.compare(0, p.size(), p) == 0 && p.size() <= e.key.size())
          << where << " entry " << k;
      ASSERT_EQ(view.KeyEquals(k, p), e.key == p) << where << " entry " << k;
    }
  }
}

// Compares the search with std::lower_bound over the decoded entries.
void ExpectSearchMatchesDecode(const PageBytes& bytes, const std::string& where) {
  IndexPage page;
  ASSERT_TRUE(DecodeIndexPage("t.mdb", 3, bytes, &page).ok()) << where;
  ExpectViewMatchesDecode(bytes, page, where);
  IndexPageView view;
  ASSERT_TRUE(view.Open("t.mdb", 3, bytes).ok()) << where;
  for (const IndexEntry& target : TargetsFor(page)) {
    const size_t want = static_cast<size_t>(
        std::lower_bound(page.entries.begin(), page.entries.end(), target) - page.entries.begin());
    ASSERT_EQ(view.LowerBound(target), want) << where;
  }
}

TEST(IndexPageSearchTest, FindsWhatTheDecodedPageFindsOnPagesWeWrite) {
  struct Case {
    const char* name;
    bool leaf;
    int entries;
    int key_bytes;  // shared leading bytes of every key
    bool same_key;  // one key, many rows: the prefix reaches into the row pointer
    bool wide;      // each digit as 4 bytes, below and above 0x80: compared a word at a time
    bool full;      // the last key grown until the entries end at the page's last byte
  } cases[] = {
      {"leaf, short keys", true, 150, 1, false, false, false},
      {"leaf, long shared prefix", true, 60, 20, false, false, false},
      {"leaf, one key many rows", true, 200, 6, true, false, false},
      {"leaf, wide keys", true, 90, 2, false, true, false},
      {"leaf, wide keys, full page", true, 90, 2, false, true, true},
      {"intermediate", false, 90, 3, false, false, false},
      {"intermediate, wide keys", false, 40, 1, false, true, false},
      {"intermediate, wide keys, full page", false, 40, 1, false, true, true},
      {"single entry leaf", true, 1, 1, false, false, false},
      {"empty leaf", true, 0, 1, false, false, false},
  };
  for (const Case& c : cases) {
    // A full page is made eight times, the key before the last longer by
    // 0 to 7 bytes: the compares with the last key, whose entry ends at the
    // page's end, then end with each count of bytes left past whole words.
    for (size_t pad = 0; pad < (c.full ? 8u : 1u); ++pad) {
      const std::string where = std::string(c.name) + ", pad " + std::to_string(pad);
      IndexPage p;
      p.leaf = c.leaf;
      p.owner = 2;
      p.tail = c.leaf ? 0 : 77;
      const std::string shared(c.key_bytes, '\x7F');
      for (int i = 0; i < c.entries; ++i) {
        std::string key = shared;
        const std::string number = std::to_string(100000 + i * 3);
        if (c.wide) {
          for (char d : number) key += {static_cast<char>((d - '0') * 28), '\xC0', '\x01', '\xFF'};
        } else if (!c.same_key) {
          key += number;
        }
        p.entries.push_back(
            {key, RowId{static_cast<uint32_t>(0x100 + i / 200), static_cast<uint8_t>(i % 200)},
             c.leaf ? 0u : static_cast<uint32_t>(500 + i)});
      }
      if (c.full) p.entries[p.entries.size() - 2].key.append(pad, '\x01');
      p.ChoosePrefix();
      while (c.full && p.EntryBytes() < kIndexEntrySpace) {
        p.entries.back().key += static_cast<char>(0x70 + p.entries.back().key.size() % 32);
        p.ChoosePrefix();
      }
      if (c.full) {
        ASSERT_EQ(p.EntryBytes(), kIndexEntrySpace) << where;
      }
      PageBytes bytes;
      ASSERT_TRUE(EncodeIndexPage(p, &bytes).ok()) << where;
      ExpectSearchMatchesDecode(bytes, where);
    }
  }
}

TEST(IndexPageSearchTest, FindsWhatTheDecodedPageFindsOnEveryFixtureIndexPage) {
  std::vector<std::string> files = agg::testing::AllFixtures();
  if (files.empty()) GTEST_SKIP() << "fixture folder " JET3_FIXTURES_DIR " is absent";
  size_t pages = 0;
  for (const std::string& name : files) {
    const std::string path = agg::testing::FixturePath(name);
    const std::string bytes = agg::testing::ReadFileBytes(path);
    for (size_t at = 0; at + kPageSize <= bytes.size(); at += kPageSize) {
      if (bytes[at] != kPageTypeIndexLeaf && bytes[at] != kPageTypeIndexNode) continue;
      PageBytes page;
      std::copy_n(bytes.begin() + at, kPageSize, page.begin());
      IndexPage decoded;
      if (!DecodeIndexPage("t.mdb", 3, page, &decoded).ok()) continue;  // a freed page, say
      ExpectSearchMatchesDecode(page, path + " page " + std::to_string(at / kPageSize));
      ++pages;
    }
  }
  EXPECT_GT(pages, 100u);
}

TEST(IndexPageSearchTest, RefusesExactlyWhatDecodingRefuses) {
  IndexPage p;
  p.leaf = true;
  p.owner = 2;
  for (int i = 0; i < 40; ++i)
    p.entries.push_back({"\x7F" + std::to_string(5000 + i), RowId{9, 1}, 0});
  p.ChoosePrefix();
  PageBytes good;
  ASSERT_TRUE(EncodeIndexPage(p, &good).ok());
  std::mt19937 rng(7);
  const IndexEntry target{
      "\x7F"
      "5020",
      RowId{9, 1}, 0};
  int refused = 0;
  for (int round = 0; round < 3000; ++round) {
    PageBytes bad = good;
    // Damage the type, the prefix length or the bitmap: what the search reads.
    for (int k = 0; k < 1 + round % 3; ++k) {
      const uint32_t at = std::uniform_int_distribution<uint32_t>(0, 40)(rng);
      const uint32_t offset = at == 0   ? 0
                              : at == 1 ? 20
                                        : kIndexBitmapOffset + (at * 37) % kIndexBitmapBytes;
      bad[offset] = static_cast<uint8_t>(rng());
    }
    IndexPage decoded;
    const Status d = DecodeIndexPage("t.mdb", 3, bad, &decoded);
    IndexPageView view;
    const Status q = view.Open("t.mdb", 3, bad);
    ASSERT_EQ(d.ok(), q.ok()) << "round " << round << ": " << d.ToString() << " / " << q.ToString();
    if (q.ok()) {
      ASSERT_EQ(view.LowerBound(target),
                static_cast<size_t>(
                    std::lower_bound(decoded.entries.begin(), decoded.entries.end(), target) -
                    decoded.entries.begin()))
          << "round " << round;
    } else {
      EXPECT_EQ(q.number(), err::kCorrupt);
      EXPECT_NE(q.description().find("t.mdb"), std::string::npos);
      ++refused;
    }
  }
  EXPECT_GT(refused, 100);
}

}  // namespace
}  // namespace jet

namespace jet {
namespace {

// A prefix longer than the first entry lets a later entry be longer than a
// page before the prefix is found wrong: refused, nothing written past buffers.
TEST(IndexPageEncodeTest, RefusesABadPrefixWhateverTheLaterKeysLength) {
  for (size_t later : {size_t{1790}, size_t{2000}}) {
    IndexPage p;
    p.leaf = true;
    p.entries.push_back({std::string("\x7F"), RowId{1, 0}, 0});
    p.entries.push_back({std::string(later, '\x7F'), RowId{1, 1}, 0});
    p.prefix = 255;
    ASSERT_LE(p.EntryBytes(), kIndexEntrySpace) << later;
    PageBytes page;
    EXPECT_EQ(EncodeIndexPage(p, &page).number(), err::kInternal) << later;
  }
}

// Open remembers what it derived from a page by the bytes it derived it
// from, so every reuse of a page number must still be read afresh: a page
// rewritten in place, another file's page, the same bitmap under another
// type or prefix, and damage, which must be refused every time.
TEST(IndexPageSearchTest, ReopeningAPageNumberNeverServesAnotherPagesEnds) {
  auto leaf_of = [](int entries, int letters, const std::string& lead) {
    IndexPage p;
    p.leaf = true;
    p.owner = 2;
    for (int i = 0; i < entries; ++i) {
      const std::string key =
          lead + std::string(static_cast<size_t>(letters), static_cast<char>('A' + i % 26));
      p.entries.push_back({key, RowId{static_cast<uint32_t>(10 + i), 0}, 0});
    }
    std::sort(p.entries.begin(), p.entries.end());
    p.ChoosePrefix();
    PageBytes bytes;
    EXPECT_TRUE(EncodeIndexPage(p, &bytes).ok());
    return bytes;
  };
  const PageBytes wide = leaf_of(30, 4, "\x7F");
  PageBytes grown = wide;  // the same page after an insert: one more end
  {
    IndexPageView view;
    ASSERT_TRUE(view.Open("a.mdb", 9, wide).ok());
    ASSERT_TRUE(view.InsertInPlace(&grown, 5, {view.Key(4) + "0", RowId{99, 0}, 0}));
  }
  // One-byte keys: five-byte entries, whole for a leaf, too short for an
  // intermediate page's eight-byte trailer.
  const PageBytes narrow = leaf_of(20, 1, "");
  PageBytes as_intermediate = narrow;
  as_intermediate[0] = kPageTypeIndexNode;
  PageBytes long_prefix = wide;
  long_prefix[20] = 200;
  PageBytes past_space = wide;
  past_space[kIndexBitmapOffset + kIndexBitmapBytes - 1] = 0x80;
  PageBytes empty_first = narrow;
  empty_first[kIndexBitmapOffset] |= 1;

  struct Step {
    const char* what;
    const PageBytes* page;
    bool ok;
  } steps[] = {{"grown in place", &grown, true},  // first: as the insert left it
               {"wide", &wide, true},
               {"grown again", &grown, true},
               {"wide again", &wide, true},
               {"narrow", &narrow, true},
               {"as intermediate", &as_intermediate, false},
               {"narrow again", &narrow, true},
               {"wide", &wide, true},
               {"prefix too long", &long_prefix, false},
               {"prefix too long again", &long_prefix, false},
               {"wide", &wide, true},
               {"end past the space", &past_space, false},
               {"end past the space again", &past_space, false},
               {"narrow", &narrow, true},
               {"empty first entry", &empty_first, false},
               {"empty first entry again", &empty_first, false},
               {"grown", &grown, true}};
  for (int pass = 0; pass < 2; ++pass) {
    for (const Step& st : steps) {
      for (const char* file : {"a.mdb", "b.mdb"}) {
        const std::string where = std::string(st.what) + " in " + file;
        IndexPage decoded;
        const Status d = DecodeIndexPage(file, 9, *st.page, &decoded);
        IndexPageView view;
        const Status v = view.Open(file, 9, *st.page);
        ASSERT_EQ(d.ok(), st.ok) << where << ": " << d.ToString();
        ASSERT_EQ(v.ok(), d.ok()) << where << ": " << v.ToString();
        if (!d.ok()) {
          EXPECT_EQ(v.number(), err::kCorrupt) << where;
          EXPECT_NE(v.description().find(file), std::string::npos) << where;
          continue;
        }
        ASSERT_EQ(view.size(), decoded.entries.size()) << where;
        for (size_t k = 0; k < view.size(); ++k) {
          ASSERT_EQ(view.Key(k), decoded.entries[k].key) << where << " entry " << k;
          ASSERT_EQ(view.Row(k), decoded.entries[k].row) << where << " entry " << k;
        }
      }
    }
  }
}

}  // namespace
}  // namespace jet
