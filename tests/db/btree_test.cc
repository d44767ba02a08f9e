// B-tree reads and writes on a small in-memory database: random inserts and
// removals (seeded; the seed is printed) checked against an ordered model,
// splits three levels deep, rebuilds, and damaged trees that must fail.
#include "db/index/btree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>

#include "db/check/check.h"
#include "db/page/data_page.h"
#include "db/page/header.h"

namespace jet {
namespace {

// These numbers must agree with the layout NewFile builds, where each page is placed by its
// position.
constexpr uint32_t kOwner = 2;  // the TDEF page the index pages name
constexpr uint32_t kRoot = 3;
constexpr uint32_t kIndexMap = (2u << 8) | 0;  // page 2, row 0

// Pages: 0 header, 1 global map, 2 the index's usage map, 3 empty root leaf.
std::string NewFile() {
  std::string bytes(4 * kPageSize, '\0');
  auto page = [&](uint32_t n) {
    return reinterpret_cast<PageBytes*>(bytes.data() + n * kPageSize);
  };
  *page(0) = DatabaseHeader::NewJet3().Serialize();
  std::string global(5 + 128, '\0');
  // Marks pages 4 to 1023 free and leaves 0 to 3 in use, so the first bitmap byte is 0xF0. The
  // bits follow a five-byte header: type 0 and start page 0.
  for (uint32_t p = 4; p < 128 * 8; ++p) global[5 + p / 8] |= static_cast<char>(1 << (p % 8));
  uint16_t slot;
  InitDataPage(page(1), 1);
  EXPECT_TRUE(AddRow(page(1), global, 0, &slot));
  // Five zero bytes form an inline map with no bits.
  EXPECT_TRUE(AddRow(page(1), std::string(5, '\0'), 0, &slot));
  std::string index_map(5 + 128, '\0');
  // Sets bit 3 of the first bitmap byte, so the index's set starts out as just its root page.
  index_map[5] = 1 << kRoot;
  InitDataPage(page(2), 0);
  EXPECT_TRUE(AddRow(page(2), index_map, 0, &slot));
  IndexPage root;
  root.owner = kOwner;
  EXPECT_TRUE(EncodeIndexPage(root, page(3)).ok());
  return bytes;
}

class BTreeTest : public ::testing::Test {
 protected:
  // Every test gets a fresh file, so no pages or entries carry over between tests.
  void SetUp() override {
    std::unique_ptr<PageFile> file;
    ASSERT_TRUE(PageFileFromBytes("btree.mdb", NewFile(), &file).ok());
    pager_ = std::make_unique<Pager>(std::move(file));
    tree_ = std::make_unique<BTree>(pager_.get(), kOwner, kRoot, kIndexMap);
  }

  // Runs `fn` inside one change and commits it.
  template <typename Fn>
  void InChange(Fn fn) {
    // Flush has to precede Commit, or the allocator's changes to the global map would miss the
    // commit. A failed ASSERT inside `fn` returns only from the lambda, so the change is still
    // flushed and committed.
    ASSERT_TRUE(pager_->BeginChange().ok());
    PageAllocator alloc(pager_.get());
    fn(&alloc);
    ASSERT_TRUE(alloc.Flush().ok());
    ASSERT_TRUE(pager_->Commit().ok());
  }

  // The structural check runs first, so a broken tree is reported as such and not as a wrong
  // entry. The model is a set in IndexEntry order, which lets it be compared with ReadAll position
  // by position.
  void ExpectTreeHolds(const std::set<IndexEntry>& model) {
    CheckReport report;
    ASSERT_TRUE(CheckIndexTree(*tree_, &report).ok());
    ASSERT_TRUE(report.clean()) << ::testing::PrintToString(report.problems);
    const size_t count = report.stats.index_entries;
    std::vector<IndexEntry> all;
    ASSERT_TRUE(tree_->ReadAll(&all).ok());
    ASSERT_EQ(all.size(), model.size());
    ASSERT_EQ(count, model.size());
    size_t i = 0;
    for (const IndexEntry& e : model) {
      ASSERT_EQ(all[i].key, e.key) << "entry " << i;
      ASSERT_EQ(all[i].row, e.row) << "entry " << i;
      ++i;
    }
  }

  // Counts levels along the leftmost path, the root included, so a tree that is only a root leaf
  // has depth 1.
  int Depth() {
    std::shared_ptr<const PageBytes> page;
    uint32_t n = kRoot;
    for (int depth = 1;; ++depth) {
      EXPECT_TRUE(pager_->Get(n, &page).ok());
      IndexPage node;
      EXPECT_TRUE(DecodeIndexPage("btree.mdb", n, *page, &node).ok());
      if (node.leaf) return depth;
      n = node.entries[0].child;
    }
  }

  // tree_ keeps a raw pointer to pager_; declared after it, it is destroyed first.
  std::unique_ptr<Pager> pager_;
  std::unique_ptr<BTree> tree_;
};

// Keys shaped like text keys: a flag byte, weights, a terminator; some share
// long beginnings so pages get prefix-compressed, and some repeat.
IndexEntry RandomEntry(std::mt19937* rng, uint32_t serial) {
  // With only four weights, short keys repeat often: a one-weight key has just four possible
  // values.
  std::uniform_int_distribution<int> len(1, 90), weight(0x60, 0x63);
  std::string key = "\x7F";
  const int n = len(*rng);
  for (int i = 0; i < n; ++i) key.push_back(static_cast<char>(weight(*rng)));
  key.push_back('\0');
  // A distinct serial gives a distinct row even when keys repeat: 450 becomes page 0x102, row 50.
  // Staying below 200 keeps the row number within its byte.
  return IndexEntry{key, RowId{0x100 + serial / 200, static_cast<uint8_t>(serial % 200)}, 0};
}

TEST_F(BTreeTest, RandomInsertsAndRemovesKeepTheTreeRight) {
  const uint32_t seed = std::random_device{}();
  std::printf("seed %u\n", seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  std::set<IndexEntry> model;
  uint32_t serial = 0;
  for (int batch = 0; batch < 8; ++batch) {
    InChange([&](PageAllocator* alloc) {
      for (int i = 0; i < 700; ++i) {
        IndexEntry e = RandomEntry(&rng, serial++);
        bool new_key = false;
        Status s = tree_->Insert(e, alloc, &new_key);
        ASSERT_TRUE(s.ok()) << s.ToString();
        // Row {0, 0} sorts before every generated row, so this finds the first entry with the same
        // key, if there is one. It has to run before the model takes the new entry, which would
        // otherwise be found itself.
        auto after = model.lower_bound(IndexEntry{e.key, RowId{0, 0}, 0});
        ASSERT_EQ(new_key, after == model.end() || after->key != e.key);
        model.insert(e);
      }
      // Remove a fifth of what is there, at random.
      std::vector<IndexEntry> present(model.begin(), model.end());
      std::shuffle(present.begin(), present.end(), rng);
      // The first batch removes 140 of 700 entries and leaves 560, so the tree keeps growing from
      // batch to batch.
      for (size_t i = 0; i < present.size() / 5; ++i) {
        Status s = tree_->Remove(present[i], alloc);
        ASSERT_TRUE(s.ok()) << s.ToString();
        model.erase(present[i]);
      }
    });
    ExpectTreeHolds(model);
  }
  EXPECT_GE(Depth(), 3) << "the test should split intermediate pages too";
  // Seeks give the rows of exactly the entries with that key beginning.
  for (int i = 0; i < 50; ++i) {
    // Only the probe's key is used. Cutting it to 2 bytes leaves the flag and one weight, which
    // match many entries, while the full key may match none; both results must agree with the
    // model.
    const IndexEntry probe = RandomEntry(&rng, 0);
    for (size_t cut : {size_t{2}, size_t{4}, probe.key.size()}) {
      const std::string prefix = probe.key.substr(0, std::min(cut, probe.key.size()));
      std::vector<RowId> rows, want;
      ASSERT_TRUE(tree_->FindPrefix(prefix, &rows).ok());
      for (const IndexEntry& e : model)
        if (e.key.compare(0, prefix.size(), prefix) == 0) want.push_back(e.row);
      EXPECT_EQ(rows, want) << "prefix of " << prefix.size() << " bytes";
    }
  }
  // Down to nothing: the root is an empty leaf again and the pages are freed.
  InChange([&](PageAllocator* alloc) {
    for (const IndexEntry& e : std::vector<IndexEntry>(model.begin(), model.end()))
      ASSERT_TRUE(tree_->Remove(e, alloc).ok());
  });
  // Cleared after the change, since the removal loop walks a copy of the model and does not erase
  // from it.
  model.clear();
  ExpectTreeHolds(model);
  EXPECT_EQ(Depth(), 1);
  UsageMap map;
  ASSERT_TRUE(UsageMap::Read(pager_.get(), kIndexMap, &map).ok());
  EXPECT_EQ(map.Pages(), std::vector<uint32_t>{kRoot});
}

TEST_F(BTreeTest, RebuildPacksEntriesAndReusesPages) {
  // The fixed seed keeps the page counts compared below the same from run to run.
  std::mt19937 rng(7);
  std::set<IndexEntry> model;
  for (uint32_t i = 0; i < 3000; ++i) model.insert(RandomEntry(&rng, i));
  InChange([&](PageAllocator* alloc) {
    ASSERT_TRUE(tree_->Rebuild({model.begin(), model.end()}, alloc).ok());
  });
  ExpectTreeHolds(model);
  const uint32_t pages_after_first = pager_->page_count();
  std::set<IndexEntry> half;
  // Keeps the entries with odd row numbers, about half, spread over the whole key range.
  for (const IndexEntry& e : model)
    if (e.row.row % 2) half.insert(e);
  InChange([&](PageAllocator* alloc) {
    ASSERT_TRUE(tree_->Rebuild({half.begin(), half.end()}, alloc).ok());
  });
  ExpectTreeHolds(half);
  EXPECT_EQ(pager_->page_count(), pages_after_first) << "a smaller rebuild needs no new page";
  // Then inserts on top of the packed tree split full pages.
  InChange([&](PageAllocator* alloc) {
    for (const IndexEntry& e : model)
      if (!half.count(e)) {
        ASSERT_TRUE(tree_->Insert(e, alloc).ok());
      }
  });
  ExpectTreeHolds(model);
}

TEST_F(BTreeTest, RefusesDuplicatesAndMissingEntries) {
  IndexEntry e{"\x7F\x61\x00", RowId{5, 1}, 0};
  InChange([&](PageAllocator* alloc) {
    ASSERT_TRUE(tree_->Insert(e, alloc).ok());
    // An entry is identified by key and row together: the same pair is refused, and removing the
    // same key under another row counts as a missing entry.
    EXPECT_FALSE(tree_->Insert(e, alloc).ok());
    EXPECT_EQ(tree_->Remove(IndexEntry{e.key, RowId{5, 2}, 0}, alloc).number(), err::kCorrupt);
  });
  InChange([&](PageAllocator* alloc) {
    // The flag byte plus kMaxKeyBytes - 1 letters is exactly the limit; the byte pushed below
    // makes the key one too long.
    IndexEntry longest{"\x7F" + std::string(BTree::kMaxKeyBytes - 1, 'a'), RowId{5, 3}, 0};
    EXPECT_TRUE(tree_->Insert(longest, alloc).ok());
    longest.key.push_back('b');
    EXPECT_EQ(tree_->Insert(longest, alloc).number(), err::kInvalidArgument);
  });
  std::vector<IndexEntry> two{e, e};
  // Managed by hand because InChange would commit, and a failed rebuild has to be rolled back.
  ASSERT_TRUE(pager_->BeginChange().ok());
  PageAllocator alloc(pager_.get());
  EXPECT_FALSE(tree_->Rebuild(two, &alloc).ok());
  pager_->Rollback();
}

TEST_F(BTreeTest, SplitsPagesOfTheLongestKeys) {
  std::set<IndexEntry> model;
  InChange([&](PageAllocator* alloc) {
    for (uint32_t i = 0; i < 300; ++i) {
      // The flag, kMaxKeyBytes - 5 letters and four digits come to exactly the longest key. The
      // digits scatter the inserts: i = 0, 1, 2 give 1000, 1919, 1838. As 7919 shares no factor
      // with 1000, all 300 keys differ.
      std::string key = "\x7F" + std::string(BTree::kMaxKeyBytes - 5, 'k') +
                        std::to_string(1000 + (i * 7919) % 1000);
      IndexEntry e{key, RowId{0x200, static_cast<uint8_t>(i % 250)}, 0};
      if (model.count(e)) continue;
      Status s = tree_->Insert(e, alloc);
      ASSERT_TRUE(s.ok()) << s.ToString();
      model.insert(e);
    }
  });
  ExpectTreeHolds(model);
  EXPECT_GE(Depth(), 3);
}

TEST_F(BTreeTest, DamagedTreesFailWithoutLooping) {
  std::mt19937 rng(3);
  std::set<IndexEntry> model;
  for (uint32_t i = 0; i < 600; ++i) model.insert(RandomEntry(&rng, i));
  InChange([&](PageAllocator* alloc) {
    ASSERT_TRUE(tree_->Rebuild({model.begin(), model.end()}, alloc).ok());
  });
  std::shared_ptr<const PageBytes> root;
  ASSERT_TRUE(pager_->Get(kRoot, &root).ok());
  IndexPage node;
  ASSERT_TRUE(DecodeIndexPage("btree.mdb", kRoot, *root, &node).ok());
  // The cases below need an intermediate root with at least two children.
  ASSERT_FALSE(node.leaf);
  const uint32_t second_leaf = node.entries[1].child;

  // For a leaf, `value` is written at `offset`: 12 receives the first leaf's page, turning the
  // chain back, and 4 receives an owner other than kOwner. The root case uses neither field.
  struct Damage {
    const char* what;
    uint32_t page;
    size_t offset;
    uint32_t value;
  } cases[] = {
      {"leaf chain loops back", second_leaf, 12, node.entries[0].child},
      {"child outside the file", kRoot, 0, 0},  // entry 0's child pointer, patched below
      {"wrong owner", second_leaf, 4, 99},
  };
  for (const Damage& d : cases) {
    SCOPED_TRACE(d.what);
    std::shared_ptr<const PageBytes> before;
    ASSERT_TRUE(pager_->Get(d.page, &before).ok());
    // A full copy of the bytes, used to put the page back at the end of each round.
    const PageBytes saved = *before;
    ASSERT_TRUE(pager_->BeginChange().ok());
    PageBytes* page;
    ASSERT_TRUE(pager_->GetMutable(d.page, &page).ok());
    if (d.page == kRoot) {
      // Skips entry 0's key and the four bytes after it to reach the top byte of the child
      // pointer.
      const size_t child_at = kIndexEntriesOffset + node.entries[0].key.size() + 4;
      (*page)[child_at] = 0x7F;  // big-endian child page far past the end
    } else {
      PutU32(page->data() + d.offset, d.value);
    }
    ASSERT_TRUE(pager_->Commit().ok());
    std::vector<IndexEntry> all;
    EXPECT_EQ(tree_->ReadAll(&all).number(), err::kCorrupt);
    CheckReport report;
    // The checker itself succeeds and puts the damage in its report, whereas ReadAll returns it as
    // an error.
    ASSERT_TRUE(CheckIndexTree(*tree_, &report).ok());
    EXPECT_FALSE(report.clean());
    if (d.page == kRoot || std::strcmp(d.what, "wrong owner") == 0) {
      // Lookups and inserts that descend onto the damaged page refuse it too.
      const IndexEntry& probe = node.entries[d.page == kRoot ? 0 : 1];
      std::vector<RowId> rows;
      EXPECT_EQ(tree_->FindPrefix(probe.key, &rows).number(), err::kCorrupt);
      ASSERT_TRUE(pager_->BeginChange().ok());
      {
        PageAllocator alloc(pager_.get());
        // Row {0, 1} sorts before the generated rows with this key, so the insert is not a
        // duplicate and goes down to the damaged child.
        EXPECT_EQ(tree_->Insert({probe.key, RowId{0, 1}, 0}, &alloc).number(), err::kCorrupt);
      }
      // The allocator's scope has ended without a Flush, and the rollback drops whatever the
      // failed insert touched.
      pager_->Rollback();
    }
    // Restores the page so that the next case meets only its own damage.
    ASSERT_TRUE(pager_->BeginChange().ok());
    ASSERT_TRUE(pager_->GetMutable(d.page, &page).ok());
    *page = saved;
    ASSERT_TRUE(pager_->Commit().ok());
  }
  // Shows that the restores were complete and that the refused inserts left nothing behind.
  ExpectTreeHolds(model);
}

}  // namespace
}  // namespace jet
