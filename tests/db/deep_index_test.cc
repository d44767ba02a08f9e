// Index trees three and four levels deep, as our writer builds them: by
// inserts that split pages and by Create Index on a filled table (a rebuild),
// then deletes that empty pages on the right edge and off it. Each file must
// be clean for our check and for the independent verifier, read back the same
// through mdb-json and mdb-reader, and answer seeks as a scan of its leaves
// does: at the first key, around every entry (every page boundary, on the
// right edge and off it) and past the last key.
//
// The tail rule at offset 16 of intermediate pages is also judged directly:
// the other form the check accepts off the right edge (a tail that is the
// last leaf of the page's subtree) must read the same, and each kind of damage
// to the rule is reported.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <random>
#include <set>

#include "db/index/btree.h"
#include "db/check/check.h"
#include "db/dao.h"
#include "db/index/index_page.h"
#include "db/schema/jet_file.h"
#include "tests/db/support/write_oracles.h"
#include "tests/support/files.h"
#include "tests/support/fixtures.h"
#include "tests/support/peers.h"

namespace jet {
namespace {

namespace oracles = agg::testing;
using Rows = std::vector<std::vector<Variant>>;

constexpr char kTable[] = "Deep";
constexpr size_t kNameChars = 220;  // keys of over 220 bytes: eight or fewer to a page

const std::vector<oracles::ColumnInfo> kColumns = {{"Id", ColumnType::kLong},
                                                   {"Name", ColumnType::kText}};

std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += "  " + l + "\n";
  return out;
}

// `n` distinct names of kNameChars letters, in no particular order.
std::vector<std::string> Names(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> letter(0, 25);
  std::set<std::string> seen;
  std::vector<std::string> out;
  while (out.size() < n) {
    std::string s;
    for (size_t i = 0; i < kNameChars; ++i) s += static_cast<char>('a' + letter(rng));
    if (seen.insert(s).second) out.push_back(s);
  }
  return out;
}

// The file's table, written through the DAO-shaped API as the update does.
class DeepFile {
 public:
  DeepFile(const std::string& path, const std::vector<std::string>& names)
      : path_(path), names_(names) {}

  void Create(bool index_first) {
    std::unique_ptr<Database> db;
    ASSERT_TRUE(Database::Create(path_, &db).ok());
    Exec(db.get(), "Create table Deep (Id long primary key, Name text(255))");
    if (index_first) CreateIndexes(db.get());
    std::vector<size_t> all(names_.size());
    for (size_t i = 0; i < all.size(); ++i) all[i] = i;
    ASSERT_NO_FATAL_FAILURE(InsertInto(db.get(), all));
    if (!index_first) CreateIndexes(db.get());
    db->Close();
  }

  // Inserts the rows of `ids` (not live) again.
  void Insert(const std::vector<size_t>& ids) {
    std::unique_ptr<Database> db;
    ASSERT_TRUE(Database::Open(path_, &db).ok());
    ASSERT_NO_FATAL_FAILURE(InsertInto(db.get(), ids));
    db->Close();
  }

  // Deletes the rows of `ids` one statement each.
  void Delete(const std::vector<size_t>& ids) {
    std::unique_ptr<Database> db;
    ASSERT_TRUE(Database::Open(path_, &db).ok());
    ASSERT_TRUE(db->BeginTrans().ok());
    for (size_t id : ids) {
      long n = 0;
      ASSERT_TRUE(
          db->Execute("Delete from Deep where Id = ?", {static_cast<int32_t>(id)}, &n).ok());
      ASSERT_EQ(n, 1) << "row " << id;
      live_.erase(id);
    }
    ASSERT_TRUE(db->CommitTrans().ok());
    db->Close();
  }

  // Ids of the live rows in Name order.
  std::vector<size_t> IdsByName() const {
    std::vector<size_t> ids(live_.begin(), live_.end());
    std::sort(ids.begin(), ids.end(), [&](size_t a, size_t b) { return names_[a] < names_[b]; });
    return ids;
  }

  Rows LiveRows() const {
    Rows rows;
    for (size_t id : live_) rows.push_back({static_cast<int32_t>(id), names_[id]});
    return rows;
  }

  // The Id that `Select Id from Deep where Name = ?` finds, -1 if none or many.
  int32_t SelectId(const std::string& name) const {
    std::unique_ptr<Database> db;
    EXPECT_TRUE(Database::Open(path_, &db).ok());
    std::unique_ptr<Recordset> rs;
    EXPECT_TRUE(db->OpenRecordset("Select Id from Deep where Name = ?", {name}, &rs).ok());
    int32_t id = -1;
    int found = 0;
    while (!rs->Eof()) {
      id = std::get<int32_t>(rs->FieldAt(0)->Value());
      ++found;
      EXPECT_TRUE(rs->MoveNext().ok());
    }
    return found == 1 ? id : -1;
  }

  const std::string& path() const { return path_; }
  const std::string& name(size_t id) const { return names_[id]; }

 private:
  static void Exec(Database* db, const std::string& sql) {
    Status s = db->Execute(sql);
    ASSERT_TRUE(s.ok()) << sql << ": " << s.ToString();
  }
  void InsertInto(Database* db, const std::vector<size_t>& ids) {
    ASSERT_TRUE(db->BeginTrans().ok());
    for (size_t id : ids) {
      Status s = db->Execute("Insert into Deep (Id, Name) values (?, ?)",
                             {static_cast<int32_t>(id), names_[id]});
      ASSERT_TRUE(s.ok()) << s.ToString();
      live_.insert(id);
    }
    ASSERT_TRUE(db->CommitTrans().ok());
  }
  void CreateIndexes(Database* db) {
    Exec(db, "Create index NameUp on Deep (Name)");
    Exec(db, "Create index NameDown on Deep (Name desc)");
  }

  std::string path_;
  std::vector<std::string> names_;
  std::set<size_t> live_;
};

// ---- The tree's pages, from its bytes -----------------------------------------

IndexPage PageAt(const std::string& bytes, uint32_t n) {
  PageBytes p;
  std::memcpy(p.data(), bytes.data() + size_t{n} * kPageSize, kPageSize);
  IndexPage out;
  EXPECT_TRUE(DecodeIndexPage("deep", n, p, &out).ok()) << "page " << n;
  return out;
}

void PutPage(std::string* bytes, uint32_t n, IndexPage page) {
  PageBytes p;
  std::memcpy(p.data(), bytes->data() + size_t{n} * kPageSize, kPageSize);
  page.ChoosePrefix();
  ASSERT_TRUE(EncodeIndexPage(page, &p).ok()) << "page " << n;
  std::memcpy(bytes->data() + size_t{n} * kPageSize, p.data(), kPageSize);
}

// Pages of a tree by level, each level in key order; the last level holds the
// leaves. A page's tail follows its entries' children when they are leaves.
struct Levels {
  std::vector<std::vector<uint32_t>> pages;

  size_t depth() const { return pages.size(); }
  uint32_t RightEdge(size_t level) const { return pages[level].back(); }
};

Levels TreeLevels(const std::string& bytes, uint32_t root) {
  Levels out;
  std::vector<uint32_t> level{root};
  while (!level.empty() && out.pages.size() < 16) {
    out.pages.push_back(level);
    std::vector<uint32_t> below;
    for (uint32_t n : level) {
      const IndexPage p = PageAt(bytes, n);
      if (p.leaf) continue;
      for (const IndexEntry& e : p.entries) below.push_back(e.child);
      const bool children_are_leaves = p.entries.empty() || PageAt(bytes, p.entries[0].child).leaf;
      if (p.tail != 0 && children_are_leaves &&
          std::find(below.begin(), below.end(), p.tail) == below.end())
        below.push_back(p.tail);
    }
    level = std::move(below);
  }
  return out;
}

struct IndexAt {
  TableDef def;
  RealIndexDef index;
};

// The real index of table Deep whose only column is Name, ascending or not.
IndexAt NameIndex(JetFile* file, bool ascending) {
  std::unique_ptr<Table> table;
  EXPECT_TRUE(file->OpenTable(kTable, &table).ok());
  const TableDef& def = table->def();
  for (const RealIndexDef& x : def.real_indexes) {
    if (x.columns.size() != 1 || x.columns[0].ascending != ascending) continue;
    const int c = def.ColumnIndexByNumber(x.columns[0].column_number);
    if (c >= 0 && def.columns[static_cast<size_t>(c)].name == "Name") return {def, x};
  }
  ADD_FAILURE() << "no Name index";
  return {};
}

// ---- Seeks against the scan -----------------------------------------------------

// Probes around every entry (its key, the key one byte shorter, the key with
// a byte past it), before the first and past the last: each Seek must land
// on the first scanned entry not below the probe, and FindPrefix must give
// the rows of the scanned entries that start with it.
void ExpectSeeksMatchScan(const BTree& tree, const std::vector<IndexEntry>& scan) {
  std::vector<std::string> probes{std::string(), std::string(600, '\xff')};
  for (const IndexEntry& e : scan) {
    probes.push_back(e.key);
    probes.push_back(e.key.substr(0, e.key.size() - 1));
    probes.push_back(e.key + '\xff');
  }
  for (const std::string& probe : probes) {
    const auto want = std::partition_point(scan.begin(), scan.end(),
                                           [&](const IndexEntry& e) { return e.key < probe; });
    BTree::Cursor c;
    ASSERT_TRUE(tree.Seek(probe, &c).ok());
    bool has = false;
    ASSERT_TRUE(c.Next(&has).ok());
    ASSERT_EQ(has, want != scan.end()) << "probe of " << probe.size() << " bytes";
    if (has) {
      ASSERT_EQ(c.entry().key, want->key) << "probe at entry " << (want - scan.begin());
      ASSERT_EQ(c.entry().row, want->row) << "probe at entry " << (want - scan.begin());
    }
    if (probe.empty()) continue;  // a prefix of everything: the scan itself
    std::vector<RowId> rows, want_rows;
    ASSERT_TRUE(tree.FindPrefix(probe, &rows).ok());
    for (auto it = want; it != scan.end() && it->key.compare(0, probe.size(), probe) == 0; ++it)
      want_rows.push_back(it->row);
    ASSERT_EQ(rows, want_rows) << "prefix at entry " << (want - scan.begin());
  }
}

struct Shape {
  size_t depth = 0;
  size_t off_edge = 0;    // intermediate pages off the right edge
  size_t right_edge = 0;  // intermediate pages on it
};

// Judges one Name index of the file's bytes: its shape, its seeks against its
// scan, and that the scan holds one entry per live row in Name order.
Shape JudgeIndex(const std::string& bytes, bool ascending, size_t live_rows) {
  Shape shape;
  auto file = agg::testing::OpenJetBytes("deep.mdb", bytes);
  if (!file) return shape;
  const IndexAt at = NameIndex(file.get(), ascending);
  const Levels levels = TreeLevels(bytes, at.index.root_page);
  shape.depth = levels.depth();
  for (size_t l = 0; l + 1 < levels.depth(); ++l) {
    shape.right_edge += 1;
    shape.off_edge += levels.pages[l].size() - 1;
  }
  BTree tree(file->pager(), at.def.page, at.index.root_page, at.index.usage_map);
  std::vector<IndexEntry> scan;
  EXPECT_TRUE(tree.ReadAll(&scan).ok());
  EXPECT_EQ(scan.size(), live_rows);
  EXPECT_TRUE(std::is_sorted(scan.begin(), scan.end()));
  ExpectSeeksMatchScan(tree, scan);
  return shape;
}

// Our check on bytes, as problem lines.
std::vector<std::string> CheckProblems(const std::string& bytes) {
  CheckReport report;
  EXPECT_TRUE(CheckBytes("deep.mdb", bytes, &report).ok());
  return report.problems;
}

// The other readers' judgments of file snapshots (the verifier, mdb-json,
// mdb-reader), run side by side once the files are written: each takes most
// of a second, nearly all of it starting the tool.
class PeerJudgments {
 public:
  explicit PeerJudgments(const agg::testing::TempDir& dir) : dir_(dir) {}

  void Add(const DeepFile& f, const std::string& stage) {
    const std::string copy = dir_.File("snapshot" + std::to_string(files_.size()) + ".mdb");
    ASSERT_TRUE(agg::testing::WriteFileBytes(copy, agg::testing::ReadFileBytes(f.path())));
    files_.push_back({copy, stage, f.LiveRows()});
  }

  void ExpectAllAgree() const {
    if (!oracles::UseOracles()) return;
    std::vector<std::future<std::string>> verdicts;
    for (const File& f : files_) {
      verdicts.push_back(std::async(std::launch::async, [&f] {
        std::string out, verifier;
        if (agg::testing::RunVerifier(f.path, &verifier) != 0) out += "jet3verify:\n" + verifier;
        const std::string json = oracles::MdbJsonDifference(f.path, kTable, kColumns, f.rows);
        if (!json.empty()) out += "mdb-json:\n" + json;
        const std::string reader = oracles::MdbReaderDifference(f.path, kTable, kColumns, f.rows);
        if (!reader.empty()) out += "mdb-reader:\n" + reader;
        return out;
      }));
    }
    for (size_t i = 0; i < files_.size(); ++i) EXPECT_EQ(verdicts[i].get(), "") << files_[i].stage;
  }

 private:
  struct File {
    std::string path, stage;
    Rows rows;
  };
  const agg::testing::TempDir& dir_;
  std::vector<File> files_;
};

// Our own judgment of the file: the check, each Name index's shape and
// seeks, and the query path's seek. Returns the depth of each Name index.
std::vector<size_t> JudgeFile(const DeepFile& f) {
  SCOPED_TRACE(f.path());
  CheckReport report;
  EXPECT_TRUE(CheckDatabase(f.path(), &report).ok());
  EXPECT_EQ(report.problems, std::vector<std::string>());
  const std::string bytes = agg::testing::ReadFileBytes(f.path());
  std::vector<size_t> depths;
  for (bool ascending : {true, false}) {
    const Shape s = JudgeIndex(bytes, ascending, f.LiveRows().size());
    EXPECT_GT(s.off_edge, 0u) << "no intermediate page off the right edge";
    depths.push_back(s.depth);
  }
  // An equality on Name, at both ends and inside.
  const std::vector<size_t> ids = f.IdsByName();
  for (size_t k : {size_t{0}, ids.size() / 3, ids.size() - 1})
    EXPECT_EQ(f.SelectId(f.name(ids[k])), static_cast<int32_t>(ids[k])) << "name at " << k;
  return depths;
}

// Deletes that empty leaves: every row of a leaf in the middle of the
// ascending Name index (off the right edge), then the last rows by name,
// largest first, so that the tail leaf empties (the first emptied leaf makes
// the writer rebuild the tree); then single rows here and there that leave
// their pages in place.
std::vector<size_t> DeletionsFor(const DeepFile& f) {
  std::vector<size_t> out;
  std::set<size_t> chosen;
  auto choose = [&](size_t id) {
    if (chosen.insert(id).second) out.push_back(id);
  };
  const std::string bytes = agg::testing::ReadFileBytes(f.path());
  auto file = agg::testing::OpenJetBytes("deep.mdb", bytes);
  std::unique_ptr<Table> table;
  EXPECT_TRUE(file->OpenTable(kTable, &table).ok());
  const IndexAt at = NameIndex(file.get(), true);
  const Levels levels = TreeLevels(bytes, at.index.root_page);
  const std::vector<uint32_t>& leaves = levels.pages.back();
  for (const IndexEntry& e : PageAt(bytes, leaves[leaves.size() / 2]).entries) {
    std::vector<Variant> values;
    EXPECT_TRUE(table->ReadRow(e.row, &values).ok());
    choose(static_cast<size_t>(std::get<int32_t>(values[0])));
  }
  const std::vector<size_t> by_name = f.IdsByName();
  for (size_t k = 0; k < 12; ++k) choose(by_name[by_name.size() - 1 - k]);  // a leaf holds fewer
  for (size_t k = 5; k < by_name.size() / 2; k += 9) choose(by_name[k]);
  return out;
}

// Writes, judges and snapshots one file at three stages: written, after the
// deletes, and with the deleted rows inserted again (splits of the rebuilt,
// full pages, the tail leaf's included). Both Name indexes must be
// `want_depth` deep when all rows are in, and at least three levels between.
void BuildAndJudge(bool index_first, size_t rows, size_t want_depth,
                   const agg::testing::TempDir& dir, PeerJudgments* peers) {
  const std::string what =
      std::string(index_first ? "inserted" : "indexed") + ", " + std::to_string(rows) + " rows, ";
  DeepFile f(dir.File(std::to_string(rows) + ".mdb"), Names(rows, static_cast<uint32_t>(rows)));
  std::string depths;
  auto judge = [&](const std::string& stage, size_t least, size_t most) {
    SCOPED_TRACE(what + stage);
    for (size_t depth : JudgeFile(f)) {
      EXPECT_GE(depth, least);
      EXPECT_LE(depth, most);
      depths += " " + std::to_string(depth);
    }
    depths += ";";
    peers->Add(f, what + stage);
  };
  ASSERT_NO_FATAL_FAILURE(f.Create(index_first));
  judge("written", want_depth, want_depth);
  const std::vector<size_t> gone = DeletionsFor(f);
  ASSERT_NO_FATAL_FAILURE(f.Delete(gone));
  judge("after the deletes", 3, want_depth);
  ASSERT_NO_FATAL_FAILURE(f.Insert(gone));
  judge("inserted again", want_depth, want_depth);
  std::printf("%sdepths (up, down) per stage:%s\n", what.c_str(), depths.c_str());
}

TEST(DeepIndexTest, SplitTreesThreeAndFourLevelsDeepAreCleanAndSeekLikeScans) {
  agg::testing::TempDir dir;
  PeerJudgments peers(dir);
  BuildAndJudge(/*index_first=*/true, 120, 3, dir, &peers);
  BuildAndJudge(/*index_first=*/true, 500, 4, dir, &peers);
  peers.ExpectAllAgree();
}

TEST(DeepIndexTest, RebuiltTreesThreeAndFourLevelsDeepAreCleanAndSeekLikeScans) {
  agg::testing::TempDir dir;
  PeerJudgments peers(dir);
  BuildAndJudge(/*index_first=*/false, 120, 3, dir, &peers);
  BuildAndJudge(/*index_first=*/false, 500, 4, dir, &peers);
  peers.ExpectAllAgree();
}

// ---- The tail rule on hand-made trees -------------------------------------------

// A file our writer built by inserts, whose ascending Name index is four
// levels deep.
class TailRuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DeepFile f(dir_.File("deep.mdb"), Names(500, 7));
    ASSERT_NO_FATAL_FAILURE(f.Create(/*index_first=*/true));
    bytes_ = agg::testing::ReadFileBytes(f.path());
    auto file = agg::testing::OpenJetBytes("deep.mdb", bytes_);
    ASSERT_TRUE(file);
    at_ = NameIndex(file.get(), true);
    levels_ = TreeLevels(bytes_, at_.index.root_page);
    ASSERT_EQ(levels_.depth(), 4u);
    ASSERT_EQ(CheckProblems(bytes_), std::vector<std::string>());
  }

  size_t LeafLevel() const { return levels_.depth() - 1; }

  agg::testing::TempDir dir_;
  std::string bytes_;
  IndexAt at_;
  Levels levels_;
};

// Off the right edge, each page above the leaves gives its last leaf to its
// tail (dropping the entry that named it), and each page above those names
// the last leaf of its subtree as tail too. The parents' entries already
// equal those leaves' last entries.
// *changed counts the pages given a tail.
void ToTailForm(std::string* bytes, const Levels& levels, size_t* changed) {
  *changed = 0;
  for (size_t l = 1; l + 1 < levels.depth(); ++l) {
    const bool above_leaves = l + 2 == levels.depth();
    for (size_t i = 0; i + 1 < levels.pages[l].size(); ++i) {
      IndexPage p = PageAt(*bytes, levels.pages[l][i]);
      if (above_leaves) {
        ASSERT_GE(p.entries.size(), 2u);
        p.tail = p.entries.back().child;
        p.entries.pop_back();
      } else {
        uint32_t last = p.entries.back().child;
        while (!PageAt(*bytes, last).leaf) {
          const IndexPage below = PageAt(*bytes, last);
          last = below.tail != 0 ? below.tail : below.entries.back().child;
        }
        p.tail = last;
      }
      ASSERT_NO_FATAL_FAILURE(PutPage(bytes, levels.pages[l][i], p));
      ++*changed;
    }
  }
}

TEST_F(TailRuleTest, OffEdgeTailsOfTheirSubtreesAreAcceptedAndReadAlike) {
  auto before = agg::testing::OpenJetBytes("deep.mdb", bytes_);
  BTree old_tree(before->pager(), at_.def.page, at_.index.root_page, at_.index.usage_map);
  std::vector<IndexEntry> want;
  ASSERT_TRUE(old_tree.ReadAll(&want).ok());

  std::string bytes = bytes_;
  size_t changed = 0;
  ASSERT_NO_FATAL_FAILURE(ToTailForm(&bytes, levels_, &changed));
  // Every off-edge page of the two levels between root and leaves.
  EXPECT_EQ(changed, levels_.pages[1].size() - 1 + levels_.pages[2].size() - 1);
  EXPECT_GT(levels_.pages[1].size(), 1u);
  EXPECT_EQ(CheckProblems(bytes), std::vector<std::string>());
  auto after = agg::testing::OpenJetBytes("deep.mdb", bytes);
  BTree tree(after->pager(), at_.def.page, at_.index.root_page, at_.index.usage_map);
  std::vector<IndexEntry> scan;
  ASSERT_TRUE(tree.ReadAll(&scan).ok());
  ASSERT_EQ(scan.size(), want.size());
  for (size_t i = 0; i < scan.size(); ++i) ASSERT_EQ(IndexEntry::Compare(scan[i], want[i]), 0) << i;
  ExpectSeeksMatchScan(tree, scan);
}

// Writes into a tree of that form keep it: entries added to an off-edge
// page's tail leaf until it splits, then taken out again with the leaf's last
// entry, leave a tree whose structure checks and whose seeks match its scan.
TEST_F(TailRuleTest, WritesKeepOffEdgeTailsRight) {
  std::string bytes = bytes_;
  size_t changed = 0;
  ASSERT_NO_FATAL_FAILURE(ToTailForm(&bytes, levels_, &changed));
  const IndexPage holder = PageAt(bytes, levels_.pages[LeafLevel() - 1][0]);
  ASSERT_NE(holder.tail, 0u);
  const IndexPage tail_leaf = PageAt(bytes, holder.tail);
  auto file = agg::testing::OpenJetBytes("deep.mdb", bytes);
  ASSERT_TRUE(file);
  Pager* pager = file->pager();
  BTree tree(pager, at_.def.page, at_.index.root_page, at_.index.usage_map);
  // New rows (pointers no real row has) under keys of the tail leaf, enough
  // to split it more than once.
  std::vector<IndexEntry> added;
  for (uint32_t k = 0; k < 40; ++k) {
    const IndexEntry& like = tail_leaf.entries[k % tail_leaf.entries.size()];
    added.push_back({like.key, RowId{0xF000 + k, 1}, 0});
  }
  ASSERT_TRUE(pager->BeginChange().ok());
  {
    PageAllocator alloc(pager);
    for (const IndexEntry& e : added) ASSERT_TRUE(tree.Insert(e, &alloc).ok());
    ASSERT_TRUE(alloc.Flush().ok());
  }
  ASSERT_TRUE(pager->Commit().ok());
  CheckReport report;
  ASSERT_TRUE(CheckIndexTree(tree, &report).ok());
  ASSERT_TRUE(report.clean()) << ::testing::PrintToString(report.problems);
  std::vector<IndexEntry> scan;
  ASSERT_TRUE(tree.ReadAll(&scan).ok());
  EXPECT_EQ(scan.size(), report.stats.index_entries);
  ExpectSeeksMatchScan(tree, scan);

  added.push_back(tail_leaf.entries.back());
  ASSERT_TRUE(pager->BeginChange().ok());
  {
    PageAllocator alloc(pager);
    for (const IndexEntry& e : added) ASSERT_TRUE(tree.Remove(e, &alloc).ok());
    ASSERT_TRUE(alloc.Flush().ok());
  }
  ASSERT_TRUE(pager->Commit().ok());
  ASSERT_TRUE(CheckIndexTree(tree, &report).ok());
  ASSERT_TRUE(report.clean()) << ::testing::PrintToString(report.problems);
  ASSERT_TRUE(tree.ReadAll(&scan).ok());
  EXPECT_EQ(scan.size(), report.stats.index_entries);
  ExpectSeeksMatchScan(tree, scan);
}

struct Damage {
  const char* name;
  // Damages the bytes; returns words one problem line must hold.
  std::function<std::vector<std::string>(std::string*, const Levels&)> apply;
};

std::string Page(uint32_t n) { return "page " + std::to_string(n); }

// Points page n's tail at what `pick` chooses from the page; returns it.
uint32_t SetTail(std::string* b, uint32_t n,
                 const std::function<uint32_t(const IndexPage&)>& pick) {
  IndexPage p = PageAt(*b, n);
  p.tail = pick(p);
  PutPage(b, n, p);
  return p.tail;
}

TEST_F(TailRuleTest, EachBreachOfTheTailRuleIsReported) {
  const size_t above_leaves = LeafLevel() - 1;
  const std::vector<Damage> damages = {
      {"right-edge page names a wrong tail",
       [&](std::string* b, const Levels& lv) -> std::vector<std::string> {
         const uint32_t r = lv.RightEdge(above_leaves);
         SetTail(b, r, [&](const IndexPage&) { return lv.pages[LeafLevel()][0]; });
         return {Page(r) + " ", "is not the index's last leaf"};
       }},
      {"right-edge tail is not a leaf",
       [&](std::string* b, const Levels& lv) -> std::vector<std::string> {
         const uint32_t r = lv.RightEdge(above_leaves);
         SetTail(b, r, [](const IndexPage& p) { return p.prev; });
         return {Page(r) + " ", "is not a leaf"};
       }},
      {"right-edge page without a tail",
       [&](std::string* b, const Levels& lv) -> std::vector<std::string> {
         const uint32_t r = lv.RightEdge(1);
         SetTail(b, r, [](const IndexPage&) { return 0u; });
         return {Page(r) + " ", "right-edge intermediate page without a tail leaf"};
       }},
      {"an entry names the tail leaf",
       [&](std::string* b, const Levels& lv) -> std::vector<std::string> {
         const uint32_t r = lv.RightEdge(above_leaves);
         IndexPage p = PageAt(*b, r);
         IndexEntry e = PageAt(*b, p.tail).entries.back();
         e.child = p.tail;
         p.entries.push_back(e);
         if (!p.Fits()) p.entries.erase(p.entries.begin());  // its leaf goes astray too
         PutPage(b, r, p);
         return {Page(r) + " ", "names the tail leaf"};
       }},
      {"off-edge tail is not the last leaf of its subtree",
       [&](std::string* b, const Levels& lv) -> std::vector<std::string> {
         const uint32_t o = lv.pages[above_leaves][1];
         SetTail(b, o, [&](const IndexPage&) { return lv.pages[LeafLevel()][0]; });
         return {Page(o) + " ", "is not the last leaf of the page's subtree"};
       }},
      {"off-edge tail is not a leaf",
       [&](std::string* b, const Levels& lv) -> std::vector<std::string> {
         const uint32_t o = lv.pages[above_leaves][1];
         const uint32_t t = SetTail(b, o, [](const IndexPage& p) { return p.next; });
         return {Page(t) + " ", "not a leaf"};
       }},
      {"parent entry short of an off-edge tail's keys",
       [&](std::string* b, const Levels& lv) -> std::vector<std::string> {
         // The tail form, but with the parent's entry at the page's own last
         // entry: keys in the tail would be sought in the next subtree.
         const uint32_t o = lv.pages[above_leaves][0];
         IndexPage p = PageAt(*b, o);
         p.tail = p.entries.back().child;
         p.entries.pop_back();
         PutPage(b, o, p);
         const uint32_t parent = lv.pages[above_leaves - 1][0];
         IndexPage q = PageAt(*b, parent);
         for (IndexEntry& e : q.entries) {
           if (e.child != o) continue;
           e.key = p.entries.back().key;
           e.row = p.entries.back().row;
         }
         PutPage(b, parent, q);
         return {Page(parent) + " ", "differs from the last entry of the subtree of " + Page(o)};
       }},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.name);
    std::string bytes = bytes_;
    const std::vector<std::string> words = d.apply(&bytes, levels_);
    const std::vector<std::string> problems = CheckProblems(bytes);
    bool found = false;
    for (const std::string& line : problems) {
      bool all = true;
      for (const std::string& w : words) all &= line.find(w) != std::string::npos;
      found |= all;
    }
    EXPECT_TRUE(found) << "no problem line holds every one of: " << Joined(words) << "problems:\n"
                       << Joined(problems);
  }
}

}  // namespace
}  // namespace jet
