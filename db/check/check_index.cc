// Index checks: each real index's B-tree against its usage map, its own
// structure (levels, tail leaves, links, parent entries) and the table's rows
// (one entry per row, keys re-encoded from the row's values, order,
// uniqueness).
//
// The tail rule judged here (offset 16 of an intermediate page):
//  - a page on the right edge (the root, and each last child of a right-edge
//    page) names the index's last leaf as tail, and none of its entries names
//    that leaf; several right-edge pages name the same leaf;
//  - a page off the right edge has tail 0 and names every child. Also
//    accepted there: a tail that is the last leaf of the page's own subtree,
//    named by no entry of the page. A descent past such a page's entries
//    reaches the tail, so the parent's entry for the page must cover the
//    tail's keys: it equals the tail's last entry, not the page's own last.
//    (On the right edge nothing follows, and the parent's entry for a page is
//    the page's own last entry.)
// A tail is always a leaf.
//
// The same walk judges a tree without its table (CheckIndexTree): the
// structure alone, no rows to match.
#include <unordered_map>

#include "db/check/check_internal.h"
#include "db/page/data_page.h"
#include "db/page/header.h"
#include "db/index/btree.h"
#include "db/index/index_key.h"
#include "db/index/index_page.h"
#include "db/record/row.h"

namespace jet::check_internal {
namespace {

// What a row's entry must look like.
struct Expected {
  std::string key;
  bool known = true;      // false: the row or its key could not be built
  bool any_null = false;  // a key column is null: exempt from uniqueness
  bool all_null = false;  // every key column is null: an ignore-nulls index may omit it
  int entries = 0;
};

std::string IndexWho(const CheckedTable& t, size_t i) {
  for (const LogicalIndexDef& l : t.def.logical_indexes) {
    if (l.real_index == i) return "index '" + l.name + "' of " + t.who;
  }
  return "real index " + std::to_string(i) + " of " + t.who;
}

// The pages of one index's tree.
struct Tree {
  uint32_t owner;  // the TDEF page its pages name
  uint32_t root;
  uint32_t usage_map;  // row pointer of its page map
};

class IndexCheck {
 public:
  // Judges the tree of index `x` of table `t` and its entries against the rows.
  IndexCheck(Checker& c, const CheckedTable& t, const RealIndexDef& x, std::string who)
      : c_(c), t_(&t), x_(&x), tree_{t.def.page, x.root_page, x.usage_map}, who_(std::move(who)) {}
  // Judges the tree's structure alone.
  IndexCheck(Checker& c, const Tree& tree, std::string who)
      : c_(c), tree_(tree), who_(std::move(who)) {}

  void Run();

 private:
  void BuildExpected();
  bool Visit(uint32_t n, int depth, bool edge, IndexPage* out);
  void VisitInner(uint32_t n, int depth, bool edge, const IndexPage& p);
  void CheckParentEntry(const std::string& where, const IndexEntry& e, const IndexPage& child,
                        bool child_edge, uint64_t entries_before);
  void VisitTail(uint32_t n, int depth, bool edge, const IndexPage& p);
  bool IsIntermediate(uint32_t n);
  void CheckPageHeader(uint32_t n, const PageBytes& page, const IndexPage& p);
  void OnLeafEntry(uint32_t n, size_t k, const IndexEntry& e);
  void CheckLinks(const std::vector<uint32_t>& level, const char* what);
  void CheckMissingRows();
  void CheckRequiredValues();

  Checker& c_;
  const CheckedTable* t_ = nullptr;  // null: no rows to judge the entries by
  const RealIndexDef* x_ = nullptr;
  Tree tree_;
  std::string who_;
  UsageMap map_;
  bool map_ok_ = false;
  bool keys_ok_ = true;
  bool noted_1a_ = false;
  std::unordered_map<uint32_t, Expected> expected_;  // by row pointer

  std::set<uint32_t> visited_;
  std::set<uint32_t> inner_pages_;                           // visited intermediate pages
  std::map<uint32_t, std::pair<uint32_t, uint32_t>> links_;  // page -> prev, next
  std::vector<uint32_t> leaves_;                             // in tree order
  std::vector<std::vector<uint32_t>> inner_;                 // intermediate pages by depth
  int leaf_depth_ = -1;
  bool has_prev_ = false;
  IndexEntry prev_;
  uint32_t prev_page_ = 0;
  uint64_t entries_ = 0;
};

void IndexCheck::BuildExpected() {
  const TableDef& d = t_->def;
  std::vector<IndexKeyColumn> cols;
  std::vector<size_t> where;  // column index of each key column
  for (const IndexColumn& ic : x_->columns) {
    const int ci = d.ColumnIndexByNumber(ic.column_number);
    if (ci < 0) {
      keys_ok_ = false;  // reported with the definition
      continue;
    }
    const ColumnDef& col = d.columns[static_cast<size_t>(ci)];
    if (col.type == ColumnType::kText && col.collation != kGeneralSortOrder) {
      c_.Unverifiable(who_ + ": keys of column '" + col.name + "' use sort order " +
                      std::to_string(col.collation) + ", not General");
      keys_ok_ = false;
    }
    cols.push_back(IndexKeyColumn{col.type, ic.ascending});
    where.push_back(static_cast<size_t>(ci));
  }
  std::vector<RawValue> raw;
  for (const LiveRow& row : t_->rows) {
    Expected& e = expected_[row.id.pointer()];
    if (!CrackRow(d, row.bytes, "", &raw).ok()) {
      e.known = false;  // reported with the rows
      continue;
    }
    e.all_null = !cols.empty();
    for (size_t k = 0; k < cols.size(); ++k) {
      const bool null = where[k] >= raw.size() ||
                        (!raw[where[k]].present && cols[k].type != ColumnType::kBoolean);
      e.any_null |= null;
      e.all_null &= null;
    }
    for (size_t k = 0; k < cols.size() && keys_ok_; ++k) {
      const RawValue& v = where[k] < raw.size() ? raw[where[k]] : RawValue{};
      // No key Access wrote holds byte 0x1A, so its weight is the encoder's guess.
      if (cols[k].type == ColumnType::kText && v.present &&
          v.bytes.find('\x1A') != std::string_view::npos && !noted_1a_) {
        c_.Unverifiable(who_ + ": the key of row " + RowText(row.id) +
                        " has text with byte 0x1A, whose sort weight is not known from Access");
        noted_1a_ = true;
      }
      Status s = AppendStoredKeyColumn(cols[k], v.present, v.bytes, &e.key);
      if (!s.ok()) {
        if (s.number() == err::kNotSupported) {
          c_.Unverifiable(who_ + ": " + s.description());
          keys_ok_ = false;
        }
        e.known = false;  // a value that cannot be keyed is reported with the rows
        break;
      }
    }
  }
  if (!keys_ok_) {
    for (auto& [pointer, e] : expected_) e.known = false;
  }
}

void IndexCheck::CheckPageHeader(uint32_t n, const PageBytes& page, const IndexPage& p) {
  const std::string where = PageWhere(n) + " (" + who_ + ")";
  if (p.owner != tree_.owner) {
    c_.Problem(where + ": owner field is " + std::to_string(p.owner) + ", expected " +
               std::to_string(tree_.owner));
  }
  if (page[1] != 0x01) c_.Problem(where + ": byte 1 is " + std::to_string(page[1]) + ", not 1");
  if (page[21] != (p.leaf ? 0 : 1)) {
    c_.Problem(where + ": level byte is " + std::to_string(page[21]) + " on " +
               (p.leaf ? "a leaf" : "an intermediate page"));
  }
  if (!p.leaf && p.prefix != 0) {
    c_.Problem(where + ": prefix length " + std::to_string(p.prefix) + " on an intermediate page");
  }
  if (p.leaf && GetU32(&page[16]) != 0) c_.Problem(where + ": a leaf with a tail page");
  const size_t used = p.EntryBytes();
  if (used > kIndexEntrySpace || p.stored_free_space != kIndexEntrySpace - used) {
    c_.Problem(where + ": free-space field is " + std::to_string(p.stored_free_space) +
               ", the entries leave " +
               std::to_string(kIndexEntrySpace - std::min(used, size_t{kIndexEntrySpace})));
  }
}

// `edge`: the page is on the right edge of the tree (see the tail rule above).
bool IndexCheck::Visit(uint32_t n, int depth, bool edge, IndexPage* out) {
  const std::string where = PageWhere(n) + " (" + who_ + ")";
  if (static_cast<size_t>(depth) >= BTree::kMaxLevels) {  // depth counts from 0 at the root
    c_.Problem(where + ": the tree is deeper than " + std::to_string(BTree::kMaxLevels) +
               " levels");
    return false;
  }
  if (!visited_.insert(n).second) {
    c_.Problem(where + ": reached twice in the tree");
    return false;
  }
  if (map_ok_ && !map_.Contains(n)) c_.Problem(where + ": in the tree but not in the index's map");
  std::shared_ptr<const PageBytes> page;
  if (!c_.ReadPage(n, who_, &page)) return false;
  Status s = DecodeIndexPage(c_.pager()->name(), n, *page, out);
  if (!s.ok()) {
    c_.Problem(who_ + ": " + s.description());
    return false;
  }
  CheckPageHeader(n, *page, *out);
  links_[n] = {out->prev, out->next};
  if (out->leaf) {
    if (leaf_depth_ < 0) leaf_depth_ = depth;
    if (depth != leaf_depth_) {
      c_.Problem(where + ": a leaf at depth " + std::to_string(depth) + ", other leaves are at " +
                 std::to_string(leaf_depth_));
    }
    leaves_.push_back(n);
    for (size_t k = 0; k < out->entries.size(); ++k) OnLeafEntry(n, k, out->entries[k]);
    return true;
  }
  inner_pages_.insert(n);
  if (inner_.size() <= static_cast<size_t>(depth)) inner_.resize(static_cast<size_t>(depth) + 1);
  inner_[static_cast<size_t>(depth)].push_back(n);
  if (out->entries.empty()) c_.Problem(where + ": an intermediate page without entries");
  VisitInner(n, depth, edge, *out);
  VisitTail(n, depth, edge, *out);
  return true;
}

// Each entry names a child and repeats the child's last entry. Only the last
// entry of a right-edge page leads on along the edge.
void IndexCheck::VisitInner(uint32_t n, int depth, bool edge, const IndexPage& p) {
  for (size_t k = 0; k < p.entries.size(); ++k) {
    const IndexEntry& e = p.entries[k];
    const std::string where = PageWhere(n) + " (" + who_ + "), entry " + std::to_string(k);
    if (e.child == p.tail) {
      c_.Problem(where + ": names the tail leaf " + std::to_string(p.tail));
      continue;
    }
    const bool child_edge = edge && k + 1 == p.entries.size();
    const uint64_t before = entries_;
    IndexPage child;
    if (!Visit(e.child, depth + 1, child_edge, &child)) continue;
    CheckParentEntry(where, e, child, child_edge, before);
  }
}

// `e` names `child`, just visited; `entries_before` counted the leaf entries
// before its subtree.
void IndexCheck::CheckParentEntry(const std::string& where, const IndexEntry& e,
                                  const IndexPage& child, bool child_edge,
                                  uint64_t entries_before) {
  if (child.entries.empty()) {
    c_.Problem(where + ": child page " + std::to_string(e.child) + " has no entries");
    return;
  }
  // An off-edge page with a tail: the entry covers the tail's keys.
  if (!child.leaf && !child_edge && child.tail != 0) {
    if (entries_ == entries_before) return;  // an empty subtree is reported where it is
    if (IndexEntry::Compare(prev_, e) != 0) {
      c_.Problem(where + ": key " + Hex(e.key) + " row " + RowText(e.row) +
                 " differs from the last entry of the subtree of page " + std::to_string(e.child) +
                 ", which ends in its tail leaf " + std::to_string(child.tail) + " (key " +
                 Hex(prev_.key) + " row " + RowText(prev_.row) + ")");
    }
    return;
  }
  if (IndexEntry::Compare(child.entries.back(), e) != 0) {
    c_.Problem(where + ": key " + Hex(e.key) + " row " + RowText(e.row) +
               " differs from the last entry of child page " + std::to_string(e.child) + " (key " +
               Hex(child.entries.back().key) + " row " + RowText(child.entries.back().row) + ")");
  }
}

// The tail, when there is one, is the last leaf of the page's subtree: a
// child of this page when its children are leaves, otherwise already reached
// through a lower page (the last child, or its last child, ...). On the right
// edge it is therefore the index's last leaf.
void IndexCheck::VisitTail(uint32_t n, int depth, bool edge, const IndexPage& p) {
  const std::string where = PageWhere(n) + " (" + who_ + ")";
  if (p.tail == 0) {
    if (edge) c_.Problem(where + ": a right-edge intermediate page without a tail leaf");
    return;
  }
  const std::string last = edge ? "the index's last leaf" : "the last leaf of the page's subtree";
  if (IsIntermediate(p.tail)) {
    c_.Problem(where + ": tail page " + std::to_string(p.tail) + " is not a leaf");
    return;
  }
  const bool children_are_leaves = leaf_depth_ < 0 || leaf_depth_ == depth + 1;
  if (!children_are_leaves) {
    if (leaves_.empty() || leaves_.back() != p.tail) {
      c_.Problem(where + ": tail leaf " + std::to_string(p.tail) + " is not " + last +
                 (leaves_.empty() ? std::string()
                                  : " (the walk down its last child ends in leaf " +
                                        std::to_string(leaves_.back()) + ")"));
    }
    return;
  }
  if (visited_.count(p.tail)) {
    c_.Problem(where + ": tail leaf " + std::to_string(p.tail) + " is not " + last +
               " (it comes earlier in the tree)");
    return;
  }
  IndexPage tail;
  Visit(p.tail, depth + 1, edge, &tail);
}

// Whether page n is an intermediate index page, judged by its type byte
// alone (a tail that is one is not walked: its own parent reaches it).
bool IndexCheck::IsIntermediate(uint32_t n) {
  if (inner_pages_.count(n)) return true;
  if (n == 0 || n >= c_.page_count()) return false;  // Visit reports it
  std::shared_ptr<const PageBytes> page;
  return c_.ReadPage(n, who_, &page) && (*page)[0] == kPageTypeIndexNode;
}

void IndexCheck::OnLeafEntry(uint32_t n, size_t k, const IndexEntry& e) {
  ++entries_;
  const std::string where = PageWhere(n) + " (" + who_ + "), entry " + std::to_string(k);
  auto it = expected_.find(e.row.pointer());
  const Expected* exp = it == expected_.end() ? nullptr : &it->second;
  if (has_prev_) {
    const int order = IndexEntry::Compare(prev_, e);
    if (order >= 0) {
      c_.GroupedProblem(who_ + ", entries out of order",
                        where + ": key " + Hex(e.key) + " row " + RowText(e.row) +
                            (order == 0 ? " repeats" : " is below") +
                            " the entry before it (page " + std::to_string(prev_page_) + ", key " +
                            Hex(prev_.key) + " row " + RowText(prev_.row) + ")");
    } else if (x_ != nullptr && x_->unique() && prev_.key == e.key) {
      auto p = expected_.find(prev_.row.pointer());
      const bool exempt = (exp && exp->any_null) || (p != expected_.end() && p->second.any_null);
      if (!exempt) {
        c_.Problem(where + ": rows " + RowText(prev_.row) + " and " + RowText(e.row) +
                   " have the same key " + Hex(e.key) + " in a unique index");
      }
    }
  }
  has_prev_ = true;
  prev_ = e;
  prev_page_ = n;
  if (t_ == nullptr) return;  // the tree alone: no rows to match
  if (!exp) {
    c_.GroupedProblem(
        who_ + ", entries for no live row",
        where + ": points to row " + RowText(e.row) + ", not a live row of the table");
    return;
  }
  Expected& mut = it->second;
  if (++mut.entries == 2) c_.Problem(where + ": row " + RowText(e.row) + " has a second entry");
  if (!exp->known || e.key == exp->key) return;
  if (exp->key.size() > e.key.size() && exp->key.compare(0, e.key.size(), e.key) == 0) {
    c_.Unverifiable(where + ": key of row " + RowText(e.row) + " is a prefix of the " +
                    std::to_string(exp->key.size()) + "-byte key its values give");
    return;
  }
  c_.GroupedProblem(who_ + ", keys that differ from their rows",
                    where + ": key " + Hex(e.key) + " of row " + RowText(e.row) +
                        " differs from the key its values give, " + Hex(exp->key));
}

void IndexCheck::CheckLinks(const std::vector<uint32_t>& level, const char* what) {
  for (size_t i = 0; i < level.size(); ++i) {
    const auto [prev, next] = links_[level[i]];
    const uint32_t want_prev = i == 0 ? 0 : level[i - 1];
    const uint32_t want_next = i + 1 == level.size() ? 0 : level[i + 1];
    const std::string where = PageWhere(level[i]) + " (" + who_ + ")";
    if (prev != want_prev) {
      c_.Problem(where + ": previous-" + what + " link is " + std::to_string(prev) +
                 ", the tree order gives " + std::to_string(want_prev));
    }
    if (next != want_next) {
      c_.Problem(where + ": next-" + what + " link is " + std::to_string(next) +
                 ", the tree order gives " + std::to_string(want_next));
    }
  }
}

void IndexCheck::CheckMissingRows() {
  for (const LiveRow& row : t_->rows) {
    const Expected& e = expected_[row.id.pointer()];
    if (e.entries > 0) continue;
    if (x_->ignore_nulls() && e.all_null) continue;
    c_.GroupedProblem(who_ + ", rows without an entry",
                      who_ + ": row " + RowText(row.id) + " has no entry");
  }
}

// A required index (primary keys) admits no null key column.
void IndexCheck::CheckRequiredValues() {
  if ((x_->flags & kIndexFlagRequired) == 0) return;
  for (const LiveRow& row : t_->rows) {
    const Expected& e = expected_[row.id.pointer()];
    if (e.any_null) {
      c_.Problem(who_ + ": row " + RowText(row.id) +
                 " has a null key column in an index that requires values");
    }
  }
}

void IndexCheck::Run() {
  map_ok_ = c_.ReadMap(tree_.usage_map, who_ + " map", &map_);
  if (map_ok_) {
    const OwnerId owner = c_.AddOwner(who_);
    for (uint32_t n : map_.Pages()) c_.Claim(n, owner);
  }
  if (t_ != nullptr) BuildExpected();
  if (tree_.root == 0 || tree_.root >= c_.page_count()) {
    if (t_ == nullptr)
      c_.Problem(who_ + ": root page " + std::to_string(tree_.root) + " is outside the file");
    return;  // with a table, reported with the TDEF
  }
  IndexPage root;
  Visit(tree_.root, 0, /*edge=*/true, &root);
  CheckLinks(leaves_, "leaf");
  for (const auto& level : inner_) CheckLinks(level, "page");
  if (map_ok_) {
    for (uint32_t n : map_.Pages()) {
      if (!visited_.count(n)) {
        c_.Problem(PageWhere(n) + " (" + who_ + "): in the index's map but not in its tree");
      }
    }
  }
  if (t_ != nullptr) {
    CheckMissingRows();
    CheckRequiredValues();
  }
  ++c_.stats().indexes;
  c_.stats().index_entries += entries_;
}

}  // namespace

void CheckIndexes(Checker& c, const CheckedTable& t) {
  for (size_t i = 0; i < t.def.real_indexes.size(); ++i) {
    IndexCheck(c, t, t.def.real_indexes[i], IndexWho(t, i)).Run();
  }
}

void CheckIndexTree(Checker& c, uint32_t owner, uint32_t root, uint32_t usage_map) {
  IndexCheck(c, Tree{owner, root, usage_map}, "the index rooted at page " + std::to_string(root))
      .Run();
  c.FlushGroups();
}

}  // namespace jet::check_internal
