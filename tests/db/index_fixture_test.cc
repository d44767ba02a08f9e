// Every real index of every fixture against our key encoder, page codec and
// B-tree: keys rebuilt from the rows equal Jet's own leaf entries byte for
// byte; pages re-encode to the bytes Jet wrote; seeks find exactly the rows a
// scan finds; rebuilt and rewritten indexes of fixture copies pass jet3verify.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <set>

#include "db/check/check.h"
#include "db/index/btree.h"
#include "db/text/collation.h"
#include "db/index/index_key.h"
#include "db/index/index_page.h"
#include "db/schema/jet_file.h"
#include "db/page/usage_map.h"
#include "tests/support/fixtures.h"
#include "tests/support/hex.h"
#include "tests/support/peers.h"

namespace jet {
namespace {

namespace fx = agg::testing;

using agg::testing::Hex;

// The tables of a file (system tables too), opened.
std::vector<std::unique_ptr<Table>> Tables(JetFile* f) {
  // A table that fails to open is reported and left out, so the remaining tables are still tested.
  // Callers get a shorter list, not an early stop.
  std::vector<std::unique_ptr<Table>> out;
  const Catalog* cat = nullptr;
  EXPECT_TRUE(f->GetCatalog(&cat).ok());
  if (!cat) return out;
  for (const CatalogObject& o : cat->objects()) {
    if (!o.is_table()) continue;
    std::unique_ptr<Table> t;
    Status s = Table::Open(f->pager(), f->code_page(), o.tdef_page(), o.name, &t);
    EXPECT_TRUE(s.ok()) << s.ToString();
    if (t) out.push_back(std::move(t));
  }
  return out;
}

BTree TreeOf(const Table& t, const RealIndexDef& ri) {
  return BTree(t.pager(), t.def().page, ri.root_page, ri.usage_map);
}

// Pairs where a column's value sits in a row with how the index encodes it, since an index names
// its columns by number and not by position.
struct KeyColumn {
  size_t position;  // in TableDef::columns
  IndexKeyColumn key;
};

std::vector<KeyColumn> KeyColumnsOf(const TableDef& def, const RealIndexDef& ri) {
  std::vector<KeyColumn> out;
  for (const IndexColumn& ic : ri.columns) {
    const int i = def.ColumnIndexByNumber(ic.column_number);
    EXPECT_GE(i, 0) << "index names missing column " << ic.column_number;
    // The failure is already recorded; skipping keeps -1 from being cast to a huge position.
    if (i < 0) continue;
    out.push_back(
        {static_cast<size_t>(i), {def.columns[static_cast<size_t>(i)].type, ic.ascending}});
  }
  return out;
}

struct Row {
  RowId id;
  std::vector<RawValue> raw;  // views into `bytes`-owning storage below
  std::vector<std::string> stored;
  std::vector<Variant> values;
};

// Every live row with its stored bytes and values.
std::vector<Row> ReadRows(const Table& t) {
  std::vector<Row> rows;
  auto c = t.NewCursor();
  for (;;) {
    bool has = false;
    // An error ends the reading with a recorded failure, and the rows read so far are returned.
    Status s = c->Next(&has);
    EXPECT_TRUE(s.ok()) << s.ToString();
    if (!s.ok() || !has) break;
    Row r;
    r.id = c->row_id();
    for (const RawValue& v : c->raw()) {
      // The bytes are copied because the row outlives the cursor's current position. `raw` keeps
      // only the present flag beside an empty view, so a column's bytes are read from `stored` at
      // the same index.
      r.stored.emplace_back(v.bytes);
      r.raw.push_back({v.present, {}});
    }
    EXPECT_TRUE(c->Values(&r.values).ok());
    rows.push_back(std::move(r));
  }
  return rows;
}

std::vector<IndexEntry> EntriesFromRows(const Table& t, const RealIndexDef& ri) {
  std::vector<IndexEntry> out;
  // The entries are compared one by one with what BTree::ReadAll returns, so both must come in the
  // same order.
  Status s = IndexEntriesFromRows(t, ri, &out);
  EXPECT_TRUE(s.ok()) << s.ToString();
  return out;
}

// Lists the fixtures before each test. A skip raised in SetUp also keeps the test body from
// running, so the tests may take `files_` to be non-empty.
class IndexFixtureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    files_ = fx::AllFixtures();
    if (files_.empty()) GTEST_SKIP() << "fixture folder " JET3_FIXTURES_DIR " is absent";
  }
  std::vector<std::string> files_;
};

TEST_F(IndexFixtureTest, KeysFromRowsEqualJetsLeafEntries) {
  size_t indexes = 0, entries = 0, exact_statistics = 0;
  for (const std::string& name : files_) {
    auto f = fx::OpenJetFile(fx::FixturePath(name), true);
    ASSERT_TRUE(f);
    for (const auto& t : Tables(f.get())) {
      for (size_t i = 0; i < t->def().real_indexes.size(); ++i) {
        SCOPED_TRACE(name + " / " + t->name() + " / real index " + std::to_string(i));
        const RealIndexDef& ri = t->def().real_indexes[i];
        const std::vector<IndexEntry> want = EntriesFromRows(*t, ri);
        std::vector<IndexEntry> jet;
        Status s = TreeOf(*t, ri).ReadAll(&jet);
        ASSERT_TRUE(s.ok()) << s.ToString();
        // The sizes must agree first: the loop below pairs entries by position and indexes `want`
        // with positions from `jet`.
        ASSERT_EQ(jet.size(), want.size());
        // At most five differences are printed per index, because one wrong rule in the encoder
        // would make nearly every entry differ. One is enough to fail the test.
        int shown = 0;
        for (size_t k = 0; k < jet.size() && shown < 5; ++k) {
          if (jet[k].key == want[k].key && jet[k].row == want[k].row) continue;
          ++shown;
          ADD_FAILURE() << "entry " << k << ": Jet " << Hex(jet[k].key) << " row "
                        << jet[k].row.pointer() << ", ours " << Hex(want[k].key) << " row "
                        << want[k].row.pointer();
        }
        // Rows are re-found through the tree from their computed keys: all
        // of them in the file of every character class, a sample elsewhere.
        const BTree tree = TreeOf(*t, ri);
        const size_t step = name == "testIndexCodesV1997.mdb" ? 1 : 7;
        for (size_t k = 0; k < want.size(); k += step) {
          const IndexEntry& e = want[k];
          std::vector<RowId> rows;
          // Duplicate keys bring back several rows, so the test asks whether this row is among
          // them and not whether it is the only one.
          ASSERT_TRUE(tree.FindPrefix(e.key, &rows).ok());
          EXPECT_NE(std::find(rows.begin(), rows.end(), e.row), rows.end())
              << "row " << e.row.pointer() << " not found from key " << Hex(e.key);
        }
        if (CountDistinctKeys(jet) == ri.stat_distinct) ++exact_statistics;
        ++indexes;
        entries += jet.size();
      }
    }
  }
  std::printf("%zu indexes, %zu entries equal to Jet's; %zu distinct-key statistics exact\n",
              indexes, entries, exact_statistics);
  // Jet refreshes the statistic only now and then, but it is the distinct-key
  // count that rebuilds write.
  EXPECT_GE(exact_statistics * 10, indexes * 9);
  EXPECT_GE(indexes, 197u);  // every real index of the nine fixtures
  // Floors on the totals keep the test from passing when a fixture or a table is silently left out
  // of the loops.
  EXPECT_GE(entries, 26701u);
}

TEST_F(IndexFixtureTest, EveryIndexPageReencodesToJetsBytes) {
  size_t pages = 0;
  for (const std::string& name : files_) {
    auto f = fx::OpenJetFile(fx::FixturePath(name), true);
    ASSERT_TRUE(f);
    for (const auto& t : Tables(f.get())) {
      for (const RealIndexDef& ri : t->def().real_indexes) {
        CheckReport report;
        // The tree is checked as a whole first, so a page that fails below points to the page
        // codec and not to a broken tree.
        ASSERT_TRUE(CheckIndexTree(TreeOf(*t, ri), &report).ok());
        ASSERT_TRUE(report.clean())
            << name << " / " << t->name() << ": " << ::testing::PrintToString(report.problems);
        UsageMap map;
        ASSERT_TRUE(UsageMap::Read(f->pager(), ri.usage_map, &map).ok());
        // The pages come from the index's usage map and not from a walk down from the root, so
        // each page the index owns is decoded, whatever its level.
        for (uint32_t p : map.Pages()) {
          SCOPED_TRACE(name + " page " + std::to_string(p));
          std::shared_ptr<const PageBytes> bytes;
          ASSERT_TRUE(f->pager()->Get(p, &bytes).ok());
          IndexPage page;
          Status s = DecodeIndexPage(name, p, *bytes, &page);
          ASSERT_TRUE(s.ok()) << s.ToString();
          PageBytes again;
          ASSERT_TRUE(EncodeIndexPage(page, &again).ok());
          // Only the header, the bitmap and the used entry bytes are compared. What follows the
          // last entry carries no meaning, and the encoder need not reproduce it.
          const size_t end = kIndexEntriesOffset + page.EntryBytes();  // slack excluded
          EXPECT_TRUE(std::equal(bytes->begin(), bytes->begin() + end, again.begin()))
              << "first difference at "
              << std::mismatch(bytes->begin(), bytes->begin() + end, again.begin()).first -
                     bytes->begin();
          ++pages;
        }
      }
    }
  }
  std::printf("%zu index pages re-encoded\n", pages);
  EXPECT_GE(pages, 323u);
}

// Equality of one column value (Null matching Null, as a seek for the null
// key does): text as the sort order compares it.
bool SameValue(const KeyColumn& kc, const Row& r, const Variant& v, const std::string& v_cp) {
  const Variant& mine = r.values[kc.position];
  // Null is settled before any typed comparison: two nulls match, and a null never matches a
  // value.
  if (IsNull(mine) || IsNull(v)) return IsNull(mine) && IsNull(v);
  // Text is compared in code-page bytes, hence the stored bytes of the row and the converted bytes
  // of the sought value. Plain equality would miss rows whose text differs but sorts as equal,
  // which the index does find.
  if (kc.key.type == ColumnType::kText) return TextEquals(r.stored[kc.position], v_cp);
  return mine == v;
}

TEST_F(IndexFixtureTest, SeeksFindTheRowsAScanFinds) {
  size_t seeks = 0;
  for (const std::string& name : files_) {
    auto f = fx::OpenJetFile(fx::FixturePath(name), true);
    ASSERT_TRUE(f);
    for (const auto& t : Tables(f.get())) {
      const std::vector<Row> rows = ReadRows(*t);
      for (const RealIndexDef& ri : t->def().real_indexes) {
        const std::vector<KeyColumn> cols = KeyColumnsOf(t->def(), ri);
        std::vector<IndexKeyColumn> key_cols;
        for (const KeyColumn& kc : cols) key_cols.push_back(kc.key);
        // Every row of the file of every character class; samples elsewhere.
        const bool all_rows = name == "testIndexCodesV1997.mdb";
        // About 25 rows are sampled: 1000 rows give a step of 40. Under 25 rows the division gives
        // 0, and the floor of 1 keeps the loop advancing.
        const size_t step = all_rows ? 1 : std::max<size_t>(1, rows.size() / 25);
        for (size_t s = 0; s < rows.size(); s += step) {
          // Seeks once with the leading column alone and once with all columns. For an index of
          // one column the two are the same seek.
          for (size_t k : {size_t{1}, cols.size()}) {
            std::vector<Variant> values;
            // Holds the code-page form of each text value for SameValue; entries for other types
            // stay empty and are not read.
            std::vector<std::string> cp(k);
            bool encodable = true;
            for (size_t c = 0; c < k; ++c) {
              values.push_back(rows[s].values[cols[c].position]);
              if (auto* text = std::get_if<std::string>(&values.back()))
                encodable = encodable && t->code_page().FromUtf8(*text, &cp[c]).ok();
            }
            if (!encodable) continue;  // a code-page byte with no Unicode character
            std::string prefix;
            ASSERT_TRUE(EncodeSeekPrefix(key_cols, values, t->code_page(), &prefix).ok());
            std::vector<RowId> found, scanned;
            ASSERT_TRUE(TreeOf(*t, ri).FindPrefix(prefix, &found).ok());
            // The expected answer comes from comparing values row by row, with no use of keys, so
            // a mistake in the key encoder cannot hide in both sides.
            for (const Row& r : rows) {
              bool all = true;
              for (size_t c = 0; c < k && all; ++c) all = SameValue(cols[c], r, values[c], cp[c]);
              if (all) scanned.push_back(r.id);
            }
            // The tree yields rows in key order and the scan in cursor order. Only `found` is
            // sorted, so the comparison relies on the cursor visiting rows in ascending RowId
            // order.
            std::sort(found.begin(), found.end());
            EXPECT_EQ(found, scanned)
                << name << " / " << t->name() << " row " << s << ", " << k << " column(s)";
            ++seeks;
          }
        }
      }
    }
  }
  std::printf("%zu seeks agree with scans\n", seeks);
}

// Rebuilding an index in place from its rows leaves a file the verifier
// accepts; so does removing and re-inserting random entries.
TEST_F(IndexFixtureTest, RewrittenIndexesOfCopiesPassTheVerifier) {
  // Each run takes a new seed, printed and put in the trace so that a failing run can be repeated
  // by setting it here.
  const uint32_t seed = std::random_device{}();
  std::printf("seed %u\n", seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  for (const char* name : {"testIndexCodesV1997.mdb", "nwind.mdb", "compIndexTestV1997.mdb"}) {
    SCOPED_TRACE(name);
    fx::TempDir dir;
    const std::string path = fx::CopyFixture(name, dir);
    if (path.empty()) continue;
    {
      // The inner scope closes the file before the verifier opens the same path.
      auto f = fx::OpenJetFile(path, false);
      ASSERT_TRUE(f);
      ASSERT_TRUE(f->pager()->BeginChange().ok());
      // One allocator serves all indexes of the file, inside a single change that is committed
      // once at the end.
      PageAllocator alloc(f->pager());
      for (const auto& t : Tables(f.get())) {
        for (const RealIndexDef& ri : t->def().real_indexes) {
          std::vector<IndexEntry> entries = EntriesFromRows(*t, ri);
          BTree tree = TreeOf(*t, ri);
          // A coin toss per index picks a full rebuild or piecemeal edits, so one file ends up
          // with a mix of both.
          if (rng() % 2) {
            Status s = tree.Rebuild(entries, &alloc);
            ASSERT_TRUE(s.ok()) << s.ToString();
          } else {
            // Shuffling before the cut makes the kept third a random choice: of 100 entries, 33
            // are removed and put back. An index with fewer than three entries is left untouched.
            std::shuffle(entries.begin(), entries.end(), rng);
            entries.resize(entries.size() / 3);
            for (const IndexEntry& e : entries) {
              Status s = tree.Remove(e, &alloc);
              ASSERT_TRUE(s.ok()) << t->name() << ": " << s.ToString();
            }
            // Putting back exactly what was removed restores the entry set, which must again match
            // the table's rows for the verifier to accept the file.
            for (const IndexEntry& e : entries) {
              Status s = tree.Insert(e, &alloc);
              ASSERT_TRUE(s.ok()) << t->name() << ": " << s.ToString();
            }
          }
          CheckReport report;
          ASSERT_TRUE(CheckIndexTree(tree, &report).ok());
          ASSERT_TRUE(report.clean())
              << t->name() << ": " << ::testing::PrintToString(report.problems);
        }
      }
      // Flush comes before Commit so that whatever the allocator still has to write becomes part
      // of the same change.
      ASSERT_TRUE(alloc.Flush().ok());
      ASSERT_TRUE(f->pager()->Commit().ok());
    }
    std::string report;
    EXPECT_EQ(fx::RunVerifier(path, &report), 0) << report;
  }
}

// Thousands of new keys in a fixture copy's index, splitting its pages; the
// tree stays right and holds exactly Jet's entries plus ours.
TEST_F(IndexFixtureTest, ManyInsertsIntoAFixtureIndex) {
  fx::TempDir dir;
  const std::string path = fx::CopyFixture("compIndexTestV1997.mdb", dir);
  if (path.empty()) GTEST_SKIP() << "compIndexTestV1997.mdb is absent";
  const uint32_t seed = std::random_device{}();
  std::printf("seed %u\n", seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  auto f = fx::OpenJetFile(path, false);
  ASSERT_TRUE(f);
  auto tables = Tables(f.get());
  Table* table = nullptr;
  // The loop has no break, so the last matching table wins. `table` points into `tables`, which
  // must stay alive as long as it is used.
  for (auto& t : tables)
    if (t->def().table_type == 'N' && !t->def().real_indexes.empty()) table = t.get();
  ASSERT_NE(table, nullptr);
  BTree tree = TreeOf(*table, table->def().real_indexes[0]);
  std::vector<IndexEntry> jet;
  ASSERT_TRUE(tree.ReadAll(&jet).ok());
  // An ordered set mirrors the tree: it drops duplicates and keeps its entries in IndexEntry
  // order, the order ReadAll is later compared in.
  std::set<IndexEntry> model(jet.begin(), jet.end());
  // Each batch is a change of its own with a fresh allocator, so the later ones start from a tree
  // that has already been split and committed.
  for (int batch = 0; batch < 3; ++batch) {
    ASSERT_TRUE(f->pager()->BeginChange().ok());
    PageAllocator alloc(f->pager());
    for (int i = 0; i < 1500; ++i) {
      // A key is 0x7F, then 1 to 30 copies of one of four characters, then a zero: only 120
      // distinct keys. Many entries thus share a key and differ just by row, which also tests
      // ordering by row pointer. The page number depends on the batch, so new entries of different
      // batches cannot coincide.
      IndexEntry e{"\x7F" + std::string(1 + rng() % 30, static_cast<char>(0x60 + rng() % 4)) + '\0',
                   RowId{0x8000 + static_cast<uint32_t>(batch), static_cast<uint8_t>(rng())}, 0};
      // The same key and row can be drawn twice; a repeat is skipped so that the tree and the
      // model keep equal counts.
      if (model.count(e)) continue;
      ASSERT_TRUE(tree.Insert(e, &alloc).ok());
      model.insert(e);
    }
    ASSERT_TRUE(alloc.Flush().ok());
    ASSERT_TRUE(f->pager()->Commit().ok());
    CheckReport report;
    ASSERT_TRUE(CheckIndexTree(tree, &report).ok());
    ASSERT_TRUE(report.clean()) << ::testing::PrintToString(report.problems);
    EXPECT_EQ(report.stats.index_entries, model.size());
  }
  std::vector<IndexEntry> all;
  ASSERT_TRUE(tree.ReadAll(&all).ok());
  // The form with four iterators also compares lengths, so a missing or surplus entry at the end
  // fails. The child field is left out, as only key and row matter here.
  EXPECT_TRUE(std::equal(
      all.begin(), all.end(), model.begin(), model.end(),
      [](const IndexEntry& a, const IndexEntry& b) { return a.key == b.key && a.row == b.row; }));
}

}  // namespace
}  // namespace jet
