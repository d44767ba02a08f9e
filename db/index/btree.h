// BTree: one real index's pages as a B-tree of IndexPages (db/index_page.h).
//
// Shape, as Jet 3 writes it:
//  - the root page number never changes (the TDEF names it); a root may be a
//    leaf, and an empty index is an empty root leaf;
//  - an intermediate entry is the (key, row pointer) of its child page's last
//    entry, plus the child page number; a search descends into the first
//    entry not below the target;
//  - the last leaf of the index is the "tail leaf": no entry names it, every
//    intermediate page on the right edge names it at offset 16, and entries
//    past the last intermediate entry live there. Intermediate pages off the
//    right edge name every child and have tail 0;
//  - pages on one level are doubly linked (prev/next), leaves in key order;
//  - every page of the tree is in the index's usage map.
// Walks are bounded by the file's page count and kMaxLevels, so damaged
// trees give errors, never loops. The database check (db/check) judges a
// tree's structure.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/index/index_page.h"
#include "db/page/pager.h"
#include "db/status.h"
#include "db/record/table.h"
#include "db/record/table_def.h"
#include "db/page/usage_map.h"

namespace jet {

class BTree {
 public:
  // Longest key a write accepts: with entries this short, splitting any
  // overfull page in two always gives two pages that fit.
  static constexpr size_t kMaxKeyBytes = 590;
  // Most levels, root to leaf, a tree may have. Even with the longest keys
  // (three entries to a page) sixteen levels hold more entries than a Jet 3
  // file has room for, so a walk that goes deeper is in a damaged tree.
  static constexpr size_t kMaxLevels = 16;

  // The index rooted at `root`, owned by the table whose TDEF is `owner`;
  // `usage_map` is the row pointer of the index's page map.
  BTree(Pager* pager, uint32_t owner, uint32_t root, uint32_t usage_map)
      : pager_(pager), owner_(owner), root_(root), usage_map_(usage_map) {}

  // Entries in tree order, from a position to the end of the leaf chain.
  class Cursor {
   public:
    // Moves to the next entry; *has false once past the last one.
    Status Next(bool* has);
    const IndexEntry& entry() const { return leaf_.entries[pos_]; }

   private:
    friend class BTree;
    const BTree* tree_ = nullptr;
    uint32_t page_ = 0;
    IndexPage leaf_;
    size_t pos_ = 0;
    bool started_ = false;
    uint32_t pages_seen_ = 0;
  };

  // Positions before the first entry.
  Status SeekFirst(Cursor* c) const;
  // Positions before the first entry whose key is >= `key`.
  Status Seek(std::string_view key, Cursor* c) const;
  // Every entry in order.
  Status ReadAll(std::vector<IndexEntry>* out) const;
  // Rows of the entries whose key starts with `prefix` (see EncodeSeekPrefix).
  Status FindPrefix(std::string_view prefix, std::vector<RowId>* rows) const;
  // Rows of the entries whose key is >= `from` and < `to`, in tree order.
  Status FindRange(std::string_view from, std::string_view to, std::vector<RowId>* rows) const;

  // Writes (inside the pager's open change). New pages come from `alloc` and
  // join the index's usage map; the caller flushes `alloc` before commit.
  // Keys longer than kMaxKeyBytes fail with err::kInvalidArgument.
  // *new_key tells whether no other entry had the same key (for the TDEF's
  // distinct-key statistic, which Jet only ever increments).
  Status Insert(const IndexEntry& e, PageAllocator* alloc, bool* new_key = nullptr);
  // Removes the entry with e's key and row; err::kCorrupt when absent.
  Status Remove(const IndexEntry& e, PageAllocator* alloc);
  // Replaces all entries (sorted here; duplicates are an error), reusing the
  // index's pages, allocating or freeing as needed. Leaves are filled up.
  Status Rebuild(std::vector<IndexEntry> entries, PageAllocator* alloc);

  Pager* pager() const { return pager_; }
  uint32_t owner() const { return owner_; }
  uint32_t root() const { return root_; }
  uint32_t usage_map() const { return usage_map_; }

 private:
  struct Step {
    uint32_t page;
    IndexPage node;  // empty until decoded (see Descend)
    int child = -1;  // entry of `node` descended through; -1 = its tail
    bool decoded = true;
    size_t lower_bound = 0;  // first entry of the page not below the target
  };
  // A page read in place; `bytes` keeps it alive under `view`. After a
  // Descend, the leaf and its first entry not below the target.
  struct PageRead {
    std::shared_ptr<const PageBytes> bytes;
    IndexPageView view;
    uint32_t page = 0;
    size_t lower_bound = 0;
  };
  struct Writer;
  static void RefreshAbove(std::vector<Step>* path, size_t level);

  std::string Where(uint32_t page) const;
  Status Load(uint32_t page, IndexPage* out) const;
  Status CheckKeyLength(const IndexEntry& e) const;
  // The path from the root to the leaf where (key, row) belongs. Intermediate
  // pages are searched in place and left undecoded (most writes change only
  // the leaf) until DecodeAbove; the leaf is decoded unless `decode_leaf` is
  // false. *leaf, if given, gets the leaf as read in place. A lookup that
  // wants only the leaf passes no `path`.
  Status Descend(std::string_view key, RowId row, std::vector<Step>* path, bool decode_leaf = true,
                 PageRead* leaf = nullptr) const;
  // Page n read in place (*bytes keeps it alive), its owner checked.
  Status LoadView(uint32_t n, std::shared_ptr<const PageBytes>* bytes, IndexPageView* view) const;
  // The same for page n's bytes already in hand.
  Status OpenView(uint32_t n, const PageBytes& bytes, IndexPageView* view) const;
  Status DecodeAbove(std::vector<Step>* path) const;
  Status IsLeaf(uint32_t page, bool* leaf, std::shared_ptr<const PageBytes>* bytes) const;
  Status NextLeaf(uint32_t from, IndexPage* leaf, uint32_t* page) const;
  // Rows of the entries from the first whose key is >= `from` on, while
  // InRange(leaf, k) holds, appended to *rows.
  template <typename InRange>
  Status CollectFrom(std::string_view from, InRange in_range, std::vector<RowId>* rows) const;
  Status KeyExistsBeside(const IndexPageView& leaf, size_t pos, const std::string& key,
                         bool* exists) const;

  Pager* pager_;
  uint32_t owner_;
  uint32_t root_;
  uint32_t usage_map_;
};

// Number of distinct keys among entries sorted by (key, row): the exact value
// of a real index's distinct-key statistic (TDEF, RealIndexDef::stat_distinct).
// Between rebuilds Jet only approximates it; writers add one for each insert
// that reports *new_key and never subtract.
uint32_t CountDistinctKeys(const std::vector<IndexEntry>& sorted);

// The entries `index` of `table` holds for the table's rows, sorted: one per
// live row (null keys included; an "ignore nulls" index leaves out the rows
// whose key columns are all Null), keyed from the stored bytes. *null_key,
// when given, tells for each entry whether one of its key columns is Null (a
// Yes/No column never is).
Status IndexEntriesFromRows(const Table& table, const RealIndexDef& index,
                            std::vector<IndexEntry>* out, std::vector<bool>* null_key = nullptr);

}  // namespace jet
