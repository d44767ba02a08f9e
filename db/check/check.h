// Database check: walks a whole Jet 3 file and lists every inconsistency.
//
// What is checked (each finding is one problem line that names the page,
// table, index or column and says what is wrong):
// - header: signature, version, no page encryption;
// - page ownership: every page marked used in the global map has exactly one
//   owner (header, global map, a TDEF chain, usage-map rows or bitmap pages,
//   a table's data pages, an index's pages, a memo/OLE column's LVAL pages),
//   and every owned page is marked used; pages past the end are free;
// - usage maps: each map row is used by one structure only, every live row on
//   a map page is a map in use, free-space maps are subsets of owned maps;
// - the catalog: it lists itself, no two tables share a TDEF, relationship
//   indexes name existing tables and logical indexes;
// - tables: the TDEF chain and definition (columns, indexes, long-value map
//   list), data page headers and free space, slot tables, every row cracks
//   and has the shape and value sizes its TDEF gives, overflow headers point
//   to an unshared 0x8000 row of the same table and every such row has one,
//   row count = live rows, last AutoNumber at least the largest value;
// - long values: inline lengths, single and chained LVAL rows (length, no
//   cycle, in the column's own map, no row shared, none unreferenced);
// - indexes: page types and owners, the map holds exactly the tree's pages,
//   intermediate entries equal their child's last entry, tail leaves, leaves
//   at one depth, prev/next links in tree order, entries strictly ascending,
//   each entry's key equal to the key re-encoded from its row, one entry per
//   row (rows whose key is all null may be missing from an ignore-nulls
//   index), no duplicate keys in a unique index (keys with a null column
//   exempt), no null key column in a required index.
//
// Problems that repeat per row or entry are listed ten at a time per kind and
// place, the rest counted in a closing line.
//
// A check never writes, never crashes or hangs on a damaged file, and
// allocates in proportion to the file's size: every chain walk is bounded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/page/page_file.h"
#include "db/page/pager.h"
#include "db/status.h"

namespace jet {

class BTree;

struct CheckStats {
  uint32_t pages = 0;
  uint32_t tables = 0;
  uint64_t rows = 0;
  uint32_t indexes = 0;
  uint64_t index_entries = 0;
  uint64_t long_values = 0;
};

struct CheckReport {
  // At most kMaxProblemLines lines are kept; problem_count counts them all.
  static constexpr size_t kMaxProblemLines = 2000;
  std::vector<std::string> problems;
  size_t problem_count = 0;
  // Judgements the checker could not make (e.g. an index key whose encoding
  // rule is unknown); not problems.
  std::vector<std::string> unverifiable;
  CheckStats stats;

  bool clean() const { return problem_count == 0; }
};

// Checks the file at `path`, opened read-only. A file that cannot be opened
// at all (missing, unreadable, locked) is an error; damage of any kind,
// including a length that is not a whole number of pages, is a problem.
Status CheckDatabase(const std::string& path, CheckReport* report);
// The same, keeping only the problem lines.
Status CheckDatabase(const std::string& path, std::vector<std::string>* problems);

// Checks the file behind `pager` (tests and fuzzing use in-memory files).
// Always returns OK once the check has run; findings go to `report`.
Status CheckPager(Pager* pager, CheckReport* report);
// An in-memory file of `bytes` named `name`.
Status CheckBytes(const std::string& name, std::string bytes, CheckReport* report);

// Checks one index's B-tree by itself, by the rules above for an index's
// structure (page types and owners, the map holds exactly the tree's pages,
// levels, tail leaves, links, parent entries, strictly ascending entries)
// but with no table rows to match its entries against; tests judge the
// trees they build through it. report->stats.index_entries counts the leaf
// entries. Always returns OK once the check has run.
Status CheckIndexTree(const BTree& tree, CheckReport* report);

}  // namespace jet
