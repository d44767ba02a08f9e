#include "db/index/btree.h"

#include <algorithm>

#include "db/page/data_page.h"
#include "db/index/index_key.h"

namespace jet {
namespace {

IndexEntry ParentEntryFor(const IndexPage& child, uint32_t child_page) {
  IndexEntry e = child.entries.back();
  e.child = child_page;
  return e;
}

bool SameSlot(const IndexEntry& a, const IndexEntry& b) { return a.key == b.key && a.row == b.row; }

size_t FullSize(const IndexEntry& e, bool leaf) { return e.key.size() + (leaf ? 4 : 8); }

// The first `count` entries of `all` as one page, prefix chosen.
IndexPage Slice(const IndexPage& all, size_t from, size_t to) {
  IndexPage p;
  p.leaf = all.leaf;
  p.owner = all.owner;
  p.entries.assign(all.entries.begin() + from, all.entries.begin() + to);
  p.ChoosePrefix();
  return p;
}

// Split point: the left part takes about half the bytes; both parts fit.
size_t SplitPoint(const IndexPage& node) {
  size_t total = 0;
  for (const IndexEntry& e : node.entries) total += FullSize(e, node.leaf);
  size_t acc = 0, m = 0;
  while (m + 1 < node.entries.size() && acc + FullSize(node.entries[m], node.leaf) <= total / 2)
    acc += FullSize(node.entries[m++], node.leaf);
  return std::max<size_t>(m, 1);
}

}  // namespace

uint32_t CountDistinctKeys(const std::vector<IndexEntry>& sorted) {
  uint32_t n = 0;
  for (size_t i = 0; i < sorted.size(); ++i)
    if (i == 0 || sorted[i].key != sorted[i - 1].key) ++n;
  return n;
}

std::string BTree::Where(uint32_t page) const {
  return "index (root " + std::to_string(root_) + ") page " + std::to_string(page) + " of '" +
         pager_->name() + "'";
}

Status BTree::Load(uint32_t page, IndexPage* out) const {
  if (page == 0 || page >= pager_->page_count())
    return Status::Error(err::kCorrupt, Where(page) + " is outside the file");
  std::shared_ptr<const PageBytes> bytes;
  JET_RETURN_IF_ERROR(pager_->Get(page, &bytes));
  JET_RETURN_IF_ERROR(DecodeIndexPage(pager_->name(), page, *bytes, out));
  if (out->owner != owner_)
    return Status::Error(err::kCorrupt, Where(page) + " belongs to TDEF " +
                                            std::to_string(out->owner) + ", not " +
                                            std::to_string(owner_));
  return Status::OK();
}

// Only the page type and owner: a descent past an intermediate page's last
// entry needs to know whether that entry's child is a leaf. *bytes keeps the
// page, which the descent goes on to when it is not.
Status BTree::IsLeaf(uint32_t page, bool* leaf, std::shared_ptr<const PageBytes>* bytes) const {
  if (page == 0 || page >= pager_->page_count())
    return Status::Error(err::kCorrupt, Where(page) + " is outside the file");
  JET_RETURN_IF_ERROR(pager_->Get(page, bytes));
  const PageBytes& b = **bytes;
  if (b[0] != kPageTypeIndexLeaf && b[0] != kPageTypeIndexNode)
    return Status::Error(err::kCorrupt, Where(page) + " is not an index page");
  const uint32_t owner = GetU32(b.data() + 4);
  if (owner != owner_)
    return Status::Error(err::kCorrupt, Where(page) + " belongs to TDEF " + std::to_string(owner) +
                                            ", not " + std::to_string(owner_));
  *leaf = b[0] == kPageTypeIndexLeaf;
  return Status::OK();
}

Status BTree::Descend(std::string_view key, RowId row, std::vector<Step>* path, bool decode_leaf,
                      PageRead* leaf) const {
  if (path != nullptr) {
    path->clear();
    path->reserve(4);  // one allocation for the depths 2048-byte pages give
  }
  PageRead here;
  PageRead& read = leaf != nullptr ? *leaf : here;  // the last page read is the leaf
  std::shared_ptr<const PageBytes> known;           // the next page, when IsLeaf read it
  uint32_t page = root_;
  for (size_t depth = 0; depth < kMaxLevels; ++depth) {
    if (known != nullptr) {
      read.bytes = std::move(known);
      JET_RETURN_IF_ERROR(OpenView(page, *read.bytes, &read.view));
    } else {
      JET_RETURN_IF_ERROR(LoadView(page, &read.bytes, &read.view));  // checks the owner
    }
    const IndexPageView& view = read.view;
    const size_t lower_bound = view.LowerBound(key, row);
    if (view.leaf()) {
      read.page = page;
      read.lower_bound = lower_bound;
      if (path == nullptr) return Status::OK();
      // A lookup's steps are only what it records: a Step is built for a path alone.
      Step step{page, IndexPage(), -1, decode_leaf, lower_bound};
      if (decode_leaf) JET_RETURN_IF_ERROR(Load(page, &step.node));
      path->push_back(std::move(step));
      return Status::OK();
    }
    const size_t i = lower_bound, count = view.size();
    const uint32_t tail = view.tail();
    bool right_child_is_leaf = true;
    std::shared_ptr<const PageBytes> right_child;
    if (i == count && i > 0 && tail != 0) {
      // Past every entry: the tail leaf, unless the last child is itself an
      // intermediate page whose subtree ends in that tail.
      JET_RETURN_IF_ERROR(IsLeaf(view.Child(count - 1), &right_child_is_leaf, &right_child));
    }
    const uint32_t here_page = page;
    int child = -1;
    if (i < count) {
      child = static_cast<int>(i);
      page = view.Child(i);
    } else if (tail != 0 && right_child_is_leaf) {
      page = tail;
    } else if (count > 0) {
      child = static_cast<int>(i - 1);
      page = view.Child(count - 1);
      known = std::move(right_child);
    } else {
      return Status::Error(err::kCorrupt,
                           Where(page) + ": intermediate page without entries or tail");
    }
    if (path != nullptr)
      path->push_back(Step{here_page, IndexPage(), child, /*decoded=*/false, lower_bound});
  }
  return Status::Error(
      err::kCorrupt, Where(root_) + ": tree deeper than " + std::to_string(kMaxLevels) + " levels");
}

Status BTree::DecodeAbove(std::vector<Step>* path) const {
  for (Step& step : *path) {
    if (step.decoded) continue;
    JET_RETURN_IF_ERROR(Load(step.page, &step.node));
    step.decoded = true;
  }
  return Status::OK();
}

Status BTree::NextLeaf(uint32_t from, IndexPage* leaf, uint32_t* page) const {
  *page = from;
  JET_RETURN_IF_ERROR(Load(from, leaf));
  if (!leaf->leaf)
    return Status::Error(err::kCorrupt, Where(from) + " in the leaf chain is not a leaf");
  return Status::OK();
}

Status BTree::Cursor::Next(bool* has) {
  *has = false;
  if (tree_ == nullptr) return Status::OK();
  if (started_) ++pos_;
  started_ = true;
  while (pos_ >= leaf_.entries.size()) {
    if (leaf_.next == 0) return Status::OK();
    if (++pages_seen_ > tree_->pager_->page_count())
      return Status::Error(err::kCorrupt, tree_->Where(page_) + ": the leaf chain loops");
    const uint32_t next = leaf_.next;
    JET_RETURN_IF_ERROR(tree_->NextLeaf(next, &leaf_, &page_));
    pos_ = 0;
  }
  *has = true;
  return Status::OK();
}

Status BTree::Seek(std::string_view key, Cursor* c) const {
  std::vector<Step> path;
  JET_RETURN_IF_ERROR(Descend(key, RowId{0, 0}, &path));
  *c = Cursor();
  c->tree_ = this;
  c->page_ = path.back().page;
  c->leaf_ = std::move(path.back().node);
  c->pos_ = path.back().lower_bound;
  // Step back one so that the first Next() lands on pos_.
  if (c->pos_ > 0) {
    --c->pos_;
    c->started_ = true;
  }
  return Status::OK();
}

Status BTree::SeekFirst(Cursor* c) const { return Seek(std::string_view(), c); }

Status BTree::ReadAll(std::vector<IndexEntry>* out) const {
  out->clear();
  Cursor c;
  JET_RETURN_IF_ERROR(SeekFirst(&c));
  for (;;) {
    bool has;
    JET_RETURN_IF_ERROR(c.Next(&has));
    if (!has) return Status::OK();
    out->push_back(c.entry());
  }
}

Status BTree::LoadView(uint32_t n, std::shared_ptr<const PageBytes>* bytes,
                       IndexPageView* view) const {
  if (n == 0 || n >= pager_->page_count())
    return Status::Error(err::kCorrupt, Where(n) + " is outside the file");
  JET_RETURN_IF_ERROR(pager_->Get(n, bytes));
  return OpenView(n, **bytes, view);
}

Status BTree::OpenView(uint32_t n, const PageBytes& bytes, IndexPageView* view) const {
  JET_RETURN_IF_ERROR(view->Open(pager_->name(), n, bytes));
  if (view->owner() != owner_)
    return Status::Error(err::kCorrupt, Where(n) + " belongs to TDEF " +
                                            std::to_string(view->owner()) + ", not " +
                                            std::to_string(owner_));
  return Status::OK();
}

// The entries are read in place, leaf after leaf: a lookup needs a few of
// them, not whole pages.
template <typename InRange>
Status BTree::CollectFrom(std::string_view from, InRange in_range, std::vector<RowId>* rows) const {
  PageRead read;
  JET_RETURN_IF_ERROR(Descend(from, RowId{0, 0}, /*path=*/nullptr, /*decode_leaf=*/false, &read));
  uint32_t page = read.page;
  const IndexPageView& leaf = read.view;
  size_t k = read.lower_bound;
  for (uint32_t pages_seen = 0;;) {
    for (; k < leaf.size(); ++k) {
      if (!in_range(leaf, k)) return Status::OK();
      rows->push_back(leaf.Row(k));
    }
    const uint32_t next = leaf.next();
    if (next == 0) return Status::OK();
    if (++pages_seen > pager_->page_count())
      return Status::Error(err::kCorrupt, Where(page) + ": the leaf chain loops");
    page = next;
    JET_RETURN_IF_ERROR(LoadView(page, &read.bytes, &read.view));
    if (!leaf.leaf())
      return Status::Error(err::kCorrupt, Where(page) + " in the leaf chain is not a leaf");
    k = 0;
  }
}

Status BTree::FindPrefix(std::string_view prefix, std::vector<RowId>* rows) const {
  rows->clear();
  auto starts_with = [prefix](const IndexPageView& leaf, size_t k) {
    return leaf.KeyHasPrefix(k, prefix);
  };
  return CollectFrom(prefix, starts_with, rows);
}

Status BTree::FindRange(std::string_view from, std::string_view to,
                        std::vector<RowId>* rows) const {
  rows->clear();
  if (from >= to) return Status::OK();
  auto below = [to](const IndexPageView& leaf, size_t k) { return leaf.KeyBelow(k, to); };
  return CollectFrom(from, below, rows);
}

}  // namespace jet

// ---------------------------------------------------------------------------
// Writes

namespace jet {

struct BTree::Writer {
  const BTree* tree;
  PageAllocator* alloc;
  UsageMap map;
  bool map_changed = false;

  bool map_read = false;

  Status Open() {
    if (!tree->pager_->in_change())
      return Status::Error(err::kInternal, tree->Where(tree->root_) + ": write outside a change");
    return Status::OK();
  }
  // The index's usage map, read when pages come or go: most writes change
  // one leaf in place and never need it.
  Status Map() {
    if (map_read) return Status::OK();
    JET_RETURN_IF_ERROR(UsageMap::Read(tree->pager_, tree->usage_map_, &map));
    map_read = true;
    return Status::OK();
  }
  Status NewPage(uint32_t* n) {
    JET_RETURN_IF_ERROR(Map());
    PageBytes* bytes;
    JET_RETURN_IF_ERROR(alloc->Allocate(n, &bytes));
    map_changed = true;
    return map.Add(*n);
  }
  Status FreePage(uint32_t n) {
    JET_RETURN_IF_ERROR(Map());
    JET_RETURN_IF_ERROR(map.Remove(n));
    map_changed = true;
    return alloc->Free(n);
  }
  Status Store(uint32_t n, IndexPage* node) {
    node->owner = tree->owner_;
    node->ChoosePrefix();
    PageBytes* bytes;
    JET_RETURN_IF_ERROR(tree->pager_->GetMutable(n, &bytes));
    return EncodeIndexPage(*node, bytes);
  }
  Status SetPrev(uint32_t n, uint32_t prev) {
    if (n == 0) return Status::OK();
    IndexPage node;
    JET_RETURN_IF_ERROR(tree->Load(n, &node));
    node.prev = prev;
    return Store(n, &node);
  }
  Status SetNext(uint32_t n, uint32_t next) {
    if (n == 0) return Status::OK();
    IndexPage node;
    JET_RETURN_IF_ERROR(tree->Load(n, &node));
    node.next = next;
    return Store(n, &node);
  }
  Status Finish() { return map_changed ? map.Write(tree->pager_, alloc) : Status::OK(); }

  Status SplitRoot(Step* root);
  Status Split(std::vector<Step>* path, size_t level);
};

Status BTree::Writer::SplitRoot(Step* root) {
  IndexPage& node = root->node;
  const size_t m = SplitPoint(node);
  IndexPage left = Slice(node, 0, m), right = Slice(node, m, node.entries.size());
  uint32_t a, b;
  JET_RETURN_IF_ERROR(NewPage(&a));
  JET_RETURN_IF_ERROR(NewPage(&b));
  left.next = b;
  right.prev = a;
  IndexPage top;
  top.leaf = false;
  if (node.leaf) {
    top.tail = b;
    top.entries = {ParentEntryFor(left, a)};
  } else {
    right.tail = node.tail;
    top.tail = node.tail;
    top.entries = {ParentEntryFor(left, a), ParentEntryFor(right, b)};
  }
  JET_RETURN_IF_ERROR(Store(a, &left));
  JET_RETURN_IF_ERROR(Store(b, &right));
  node = std::move(top);
  return Store(root->page, &node);
}

// The entries naming path[level] and, while they were last, its ancestors,
// made equal to their child's last entry again (in memory).
//
// A page is named by the last entry of its subtree. That is its own last
// entry, except for a page off the right edge that keeps a tail leaf of its
// own (a form Jet files may hold; this writer never makes it): its subtree
// ends in that leaf. So a change reached through such a tail is carried to
// the entry naming the page, and a change of such a page's own last entry
// stops there. Right-edge tails are named by nothing above.
void BTree::RefreshAbove(std::vector<Step>* path, size_t level) {
  if (level == 0 || (*path)[level].node.entries.empty()) return;
  const IndexEntry last = ParentEntryFor((*path)[level].node, 0);
  bool through_tail = false;
  for (size_t l = level; l > 0; --l) {
    Step& parent = (*path)[l - 1];
    const IndexPage& node = (*path)[l].node;
    if (!through_tail && !node.leaf && node.tail != 0 && node.next != 0) return;
    if (parent.child < 0) {
      if (parent.node.next == 0) return;
      through_tail = true;
      continue;
    }
    through_tail = false;
    IndexEntry& named = parent.node.entries[static_cast<size_t>(parent.child)];
    const IndexEntry want{last.key, last.row, (*path)[l].page};
    if (SameSlot(named, want)) return;
    named = want;
    if (static_cast<size_t>(parent.child) + 1 != parent.node.entries.size()) return;
  }
}

// path[level].node overflows: its left part moves to a new page placed before
// it, and the parent gains that page's entry. Path nodes are changed in
// memory only; the caller stores them.
Status BTree::Writer::Split(std::vector<Step>* path, size_t level) {
  for (;; --level) {
    Step& step = (*path)[level];
    if (level == 0) return SplitRoot(&step);
    IndexPage& node = step.node;
    const size_t m = SplitPoint(node);
    IndexPage left = Slice(node, 0, m);
    node.entries.erase(node.entries.begin(), node.entries.begin() + m);
    node.ChoosePrefix();
    uint32_t n;
    JET_RETURN_IF_ERROR(NewPage(&n));
    left.prev = node.prev;
    left.next = step.page;
    JET_RETURN_IF_ERROR(SetNext(node.prev, n));
    node.prev = n;
    JET_RETURN_IF_ERROR(Store(n, &left));
    Step& parent = (*path)[level - 1];
    if (parent.child >= 0) {
      const auto at = parent.node.entries.begin() + parent.child;
      parent.node.entries.insert(at, ParentEntryFor(left, n));
      ++parent.child;  // the entry naming `node` moved one on
    } else {
      // `node` is the tail leaf; the new page is the parent's new last child.
      parent.node.entries.push_back(ParentEntryFor(left, n));
      RefreshAbove(path, level - 1);
    }
    if (parent.node.Fits()) return Status::OK();
  }
}

// Entries with one key are adjacent, so the neighbours of the insertion
// point (on this leaf or the next one over) tell.
Status BTree::KeyExistsBeside(const IndexPageView& leaf, size_t pos, const std::string& key,
                              bool* exists) const {
  *exists =
      (pos > 0 && leaf.KeyEquals(pos - 1, key)) || (pos < leaf.size() && leaf.KeyEquals(pos, key));
  if (*exists) return Status::OK();
  std::shared_ptr<const PageBytes> bytes;
  IndexPageView other;
  if (pos == 0 && leaf.prev() != 0) {
    JET_RETURN_IF_ERROR(LoadView(leaf.prev(), &bytes, &other));
    *exists = other.size() > 0 && other.KeyEquals(other.size() - 1, key);
  } else if (pos == leaf.size() && leaf.next() != 0) {
    JET_RETURN_IF_ERROR(LoadView(leaf.next(), &bytes, &other));
    *exists = other.size() > 0 && other.KeyEquals(0, key);
  }
  return Status::OK();
}

Status BTree::CheckKeyLength(const IndexEntry& e) const {
  if (e.key.size() <= kMaxKeyBytes) return Status::OK();
  return Status::Error(err::kInvalidArgument, Where(root_) + ": a key of " +
                                                  std::to_string(e.key.size()) +
                                                  " bytes is longer than an index entry may be (" +
                                                  std::to_string(kMaxKeyBytes) + ")");
}

Status BTree::Insert(const IndexEntry& e, PageAllocator* alloc, bool* new_key) {
  JET_RETURN_IF_ERROR(CheckKeyLength(e));
  Writer w{this, alloc, {}};
  JET_RETURN_IF_ERROR(w.Open());
  PageRead read;
  JET_RETURN_IF_ERROR(Descend(e.key, e.row, /*path=*/nullptr, /*decode_leaf=*/false, &read));
  const uint32_t leaf_page = read.page;
  const size_t pos = read.lower_bound;
  const IndexPageView& view = read.view;
  if (pos < view.size() && view.KeyEquals(pos, e.key) && view.Row(pos) == e.row)
    return Status::Error(err::kInternal, Where(leaf_page) + " already has an entry for row " +
                                             std::to_string(e.row.pointer()));
  if (new_key) {
    bool exists;
    JET_RETURN_IF_ERROR(KeyExistsBeside(view, pos, e.key, &exists));
    *new_key = !exists;
  }
  // Most inserts change their leaf alone, in place: no decoding, no path,
  // and the pages above stay as they are (the new entry is never a non-tail
  // leaf's last, so parents change only when the leaf splits).
  PageBytes* mutable_leaf;
  JET_RETURN_IF_ERROR(pager_->GetMutable(leaf_page, &mutable_leaf));
  if (view.InsertInPlace(mutable_leaf, pos, e)) return Status::OK();
  // The rare insert that re-forms or splits its leaf needs the path to it:
  // a second descent over the same pages (now read from the change, the
  // leaf as it was) gives it.
  std::vector<Step> path;
  JET_RETURN_IF_ERROR(Descend(e.key, e.row, &path));
  if (path.back().page != leaf_page || path.back().lower_bound != pos)
    return Status::Error(err::kInternal, Where(leaf_page) + " changed during an insert");
  IndexPage& leaf = path.back().node;
  IndexEntry copy = e;
  copy.child = 0;
  leaf.entries.insert(leaf.entries.begin() + pos, std::move(copy));
  leaf.ChoosePrefix();
  if (!leaf.Fits()) {
    JET_RETURN_IF_ERROR(DecodeAbove(&path));
    JET_RETURN_IF_ERROR(w.Split(&path, path.size() - 1));
  }
  for (Step& step : path)
    if (step.decoded) JET_RETURN_IF_ERROR(w.Store(step.page, &step.node));
  return w.Finish();
}

Status BTree::Remove(const IndexEntry& e, PageAllocator* alloc) {
  Writer w{this, alloc, {}};
  JET_RETURN_IF_ERROR(w.Open());
  std::vector<Step> path;
  JET_RETURN_IF_ERROR(Descend(e.key, e.row, &path));
  IndexPage& leaf = path.back().node;
  const size_t pos = path.back().lower_bound;
  if (pos >= leaf.entries.size() || !SameSlot(leaf.entries[pos], e))
    return Status::Error(err::kCorrupt, Where(path.back().page) + " has no entry for row " +
                                            std::to_string(e.row.pointer()));
  const bool was_last = pos + 1 == leaf.entries.size();
  leaf.entries.erase(leaf.entries.begin() + pos);
  leaf.ChoosePrefix();
  bool reshape = leaf.entries.empty() && path.size() > 1;  // the page would go
  // A page's last entry is its parent's entry: carry the new one upwards.
  if (!reshape && was_last) {
    JET_RETURN_IF_ERROR(DecodeAbove(&path));
    RefreshAbove(&path, path.size() - 1);
  }
  if (reshape) {
    // Rare: rebuild the tree from its entries rather than merge pages.
    std::vector<IndexEntry> all;
    JET_RETURN_IF_ERROR(ReadAll(&all));
    all.erase(
        std::remove_if(all.begin(), all.end(), [&](const IndexEntry& x) { return SameSlot(x, e); }),
        all.end());
    return Rebuild(std::move(all), alloc);
  }
  // A new first entry or parent key can be longer than the old one.
  if (!leaf.Fits()) JET_RETURN_IF_ERROR(DecodeAbove(&path));
  for (size_t level = path.size(); level-- > 0;)
    if (!path[level].node.Fits()) JET_RETURN_IF_ERROR(w.Split(&path, level));
  for (Step& step : path)
    if (step.decoded) JET_RETURN_IF_ERROR(w.Store(step.page, &step.node));
  return w.Finish();
}

}  // namespace jet

// ---------------------------------------------------------------------------
// Rebuild

namespace jet {
namespace {

size_t SharedBytes(const std::string& a, const std::string& b) {
  size_t n = 0;
  while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
  return n;
}

// Fills pages in order, each as full as its 1800 bytes allow.
std::vector<IndexPage> Pack(const std::vector<IndexEntry>& entries, bool leaf) {
  std::vector<IndexPage> pages;
  IndexPage cur;
  cur.leaf = leaf;
  size_t sum = 0;
  std::string first;
  for (const IndexEntry& e : entries) {
    const size_t full = FullSize(e, leaf);
    if (!cur.entries.empty()) {
      size_t p = 0;
      if (leaf) p = std::min({SharedBytes(first, EntryBytes(e, true)), full - 1, size_t{255}});
      if (sum + full - cur.entries.size() * p <= kIndexEntrySpace) {
        cur.entries.push_back(e);
        sum += full;
        continue;
      }
      cur.ChoosePrefix();
      pages.push_back(std::move(cur));
      cur = IndexPage();
      cur.leaf = leaf;
    }
    cur.entries.push_back(e);
    sum = full;
    first = EntryBytes(e, leaf);
  }
  cur.ChoosePrefix();
  pages.push_back(std::move(cur));
  return pages;
}

}  // namespace

Status BTree::Rebuild(std::vector<IndexEntry> entries, PageAllocator* alloc) {
  Writer w{this, alloc, {}};
  JET_RETURN_IF_ERROR(w.Open());
  std::sort(entries.begin(), entries.end());
  for (size_t i = 0; i < entries.size(); ++i) {
    JET_RETURN_IF_ERROR(CheckKeyLength(entries[i]));
    entries[i].child = 0;
    if (i > 0 && SameSlot(entries[i - 1], entries[i]))
      return Status::Error(err::kInternal, Where(root_) + ": two entries for row " +
                                               std::to_string(entries[i].row.pointer()));
  }
  // Plan the levels bottom-up; `child` holds the index of the page below
  // until page numbers are known.
  std::vector<std::vector<IndexPage>> levels{Pack(entries, true)};
  while (levels.back().size() > 1) {
    if (levels.size() >= kMaxLevels)
      return Status::Error(err::kInternal, Where(root_) + ": keys too long");
    const std::vector<IndexPage>& below = levels.back();
    const size_t named =
        below[0].leaf ? below.size() - 1 : below.size();  // the tail leaf is unnamed
    std::vector<IndexEntry> up;
    for (size_t i = 0; i < named; ++i) {
      up.push_back(below[i].entries.back());
      up.back().child = static_cast<uint32_t>(i);
    }
    levels.push_back(Pack(up, false));
  }
  // Page numbers: the root keeps its page, the others reuse the index's pages.
  std::vector<uint32_t> pool;
  JET_RETURN_IF_ERROR(w.Map());
  for (uint32_t p : w.map.Pages())
    if (p != root_) pool.push_back(p);
  if (!w.map.Contains(root_)) {
    JET_RETURN_IF_ERROR(w.map.Add(root_));
    w.map_changed = true;
  }
  std::vector<std::vector<uint32_t>> numbers(levels.size());
  size_t next_pool = 0;
  for (size_t l = 0; l < levels.size(); ++l) {
    for (size_t i = 0; i < levels[l].size(); ++i) {
      uint32_t n = root_;
      if (l + 1 != levels.size()) {
        if (next_pool < pool.size()) {
          n = pool[next_pool++];
        } else {
          JET_RETURN_IF_ERROR(w.NewPage(&n));
        }
      }
      numbers[l].push_back(n);
    }
  }
  for (; next_pool < pool.size(); ++next_pool) JET_RETURN_IF_ERROR(w.FreePage(pool[next_pool]));
  const uint32_t last_leaf = numbers[0].back();
  for (size_t l = 0; l < levels.size(); ++l) {
    for (size_t i = 0; i < levels[l].size(); ++i) {
      IndexPage& node = levels[l][i];
      if (l > 0)
        for (IndexEntry& e : node.entries) e.child = numbers[l - 1][e.child];
      node.prev = i > 0 ? numbers[l][i - 1] : 0;
      node.next = i + 1 < levels[l].size() ? numbers[l][i + 1] : 0;
      node.tail = (l > 0 && i + 1 == levels[l].size()) ? last_leaf : 0;
      JET_RETURN_IF_ERROR(w.Store(numbers[l][i], &node));
    }
  }
  return w.Finish();
}

}  // namespace jet

// ---------------------------------------------------------------------------
// Entries from rows

namespace jet {

Status IndexEntriesFromRows(const Table& table, const RealIndexDef& index,
                            std::vector<IndexEntry>* out, std::vector<bool>* null_key) {
  out->clear();
  const TableDef& def = table.def();
  std::vector<std::pair<size_t, IndexKeyColumn>> cols;
  for (const IndexColumn& c : index.columns) {
    const int i = def.ColumnIndexByNumber(c.column_number);
    if (i < 0)
      return Status::Error(err::kCorrupt, "table '" + table.name() + "' of '" +
                                              table.pager()->name() + "': an index names column " +
                                              std::to_string(c.column_number) + ", which it lacks");
    cols.emplace_back(static_cast<size_t>(i),
                      IndexKeyColumn{def.columns[static_cast<size_t>(i)].type, c.ascending});
  }
  std::vector<std::pair<IndexEntry, bool>> found;
  std::unique_ptr<Table::Cursor> cursor = table.NewCursor();
  for (;;) {
    bool has = false;
    JET_RETURN_IF_ERROR(cursor->Next(&has));
    if (!has) break;
    IndexEntry e{std::string(), cursor->row_id(), 0};
    bool any_null = false, all_null = true;
    for (const auto& [i, kc] : cols) {
      // A row written before its table gained a column has none of it.
      const bool present = i < cursor->raw().size() && cursor->raw()[i].present;
      const bool null = kc.type != ColumnType::kBoolean && !present;
      any_null |= null;
      all_null &= null;
      JET_RETURN_IF_ERROR(AppendStoredKeyColumn(
          kc, present, present ? cursor->raw()[i].bytes : std::string_view(), &e.key));
    }
    if (index.ignore_nulls() && all_null) continue;
    found.emplace_back(std::move(e), any_null);
  }
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  if (null_key != nullptr) null_key->clear();
  for (auto& [e, null] : found) {
    out->push_back(std::move(e));
    if (null_key != nullptr) null_key->push_back(null);
  }
  return Status::OK();
}

}  // namespace jet
