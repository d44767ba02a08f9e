// Internals of the database check (see check.h), shared by its .cc files.
//
// A Checker holds what one check learns while it walks the file: which
// structure owns each page, which usage-map rows and LVAL rows are in use,
// and the problem lines. Each area's walk is a free function over it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "db/check/check.h"
#include "db/codepage.h"
#include "db/page/pager.h"
#include "db/page/row_id.h"
#include "db/record/table_def.h"
#include "db/page/usage_map.h"

namespace jet::check_internal {

using OwnerId = int32_t;
inline constexpr OwnerId kNoOwner = -1;

class Checker {
 public:
  Checker(Pager* pager, CheckReport* report);

  Pager* pager() const { return pager_; }
  uint32_t page_count() const { return page_count_; }
  const CodePage& code_page() const { return code_page_; }
  void set_code_page(const CodePage& cp) { code_page_ = cp; }
  CheckStats& stats() { return report_->stats; }

  void Problem(std::string line);
  // A problem of a kind that repeats per row or entry (`group` names the
  // kind and where): the first few are listed, the rest counted in one line
  // by FlushGroups. Every one counts as a problem.
  void GroupedProblem(const std::string& group, std::string line);
  void FlushGroups();
  void Unverifiable(std::string line);

  // Page n, or false with a problem naming `who` (past the end, unreadable).
  [[nodiscard]] bool ReadPage(uint32_t n, const std::string& who,
                              std::shared_ptr<const PageBytes>* out);

  // Page ownership: a second, different owner of a page is a problem.
  OwnerId AddOwner(std::string description);
  void Claim(uint32_t page, OwnerId owner);
  OwnerId OwnerOf(uint32_t page) const { return page < owners_.size() ? owners_[page] : kNoOwner; }
  const std::string& OwnerName(OwnerId id) const { return owner_names_[static_cast<size_t>(id)]; }
  // The owner shared by every page that holds usage-map rows.
  OwnerId map_rows_owner() const { return map_rows_owner_; }

  // Reads the usage map at row pointer `pointer` for `who`: checks where its
  // row lives, records the row as used by `who` (a second user is a
  // problem), claims the row's page and the map's bitmap pages. False (with
  // problems) when the map cannot be read.
  [[nodiscard]] bool ReadMap(uint32_t pointer, const std::string& who, UsageMap* out);
  bool MapRowUsed(uint32_t pointer) const { return map_rows_.count(pointer) != 0; }

  // Relationship references between tables, judged once every table is read.
  struct Relation {
    std::string who;     // the referring logical index
    uint32_t table = 0;  // related TDEF page (0 = none)
    int32_t index = -1;  // related logical index (-1 = none)
  };
  void set_table_pages(std::set<uint32_t> pages) { table_pages_ = std::move(pages); }
  bool IsTablePage(uint32_t page) const { return table_pages_.count(page) != 0; }
  void NoteLogicalIndexCount(uint32_t tdef, size_t n) { logical_counts_[tdef] = n; }
  // The number of logical indexes of the table at `tdef`, or -1 if unread.
  int64_t LogicalIndexCount(uint32_t tdef) const {
    auto it = logical_counts_.find(tdef);
    return it == logical_counts_.end() ? -1 : static_cast<int64_t>(it->second);
  }
  void NoteRelation(Relation r) { relations_.push_back(std::move(r)); }
  const std::vector<Relation>& relations() const { return relations_; }

  // Records that a long value uses LVAL row `pointer`; false (and a problem)
  // when another value already uses it.
  bool UseLvalRow(uint32_t pointer, const std::string& who);
  bool LvalRowUsed(uint32_t pointer) const { return lval_rows_.count(pointer) != 0; }

 private:
  void ClaimBitmapPages(std::string_view row, const std::string& who);

  Pager* pager_;
  CheckReport* report_;
  uint32_t page_count_;
  CodePage code_page_;
  std::vector<OwnerId> owners_;
  std::vector<std::string> owner_names_;
  OwnerId map_rows_owner_;
  std::map<uint32_t, std::string> map_rows_;   // row pointer -> user
  std::map<uint32_t, std::string> lval_rows_;  // row pointer -> user
  std::set<uint32_t> table_pages_;
  std::map<uint32_t, size_t> logical_counts_;
  std::vector<Relation> relations_;
  std::map<std::string, size_t> groups_;  // group -> problems in it
};

// "page:row" as messages show a row pointer.
std::string RowText(RowId id);
std::string Hex(std::string_view bytes, size_t max_bytes = 48);
std::string Hex16(uint16_t v);  // "0x4000"
std::string PageWhere(uint32_t page);

// Checks a data page's header (type, byte 1, owner when `owner` is given,
// slot count, free-space field); false when its slots cannot be trusted.
[[nodiscard]] bool CheckDataPageHeader(Checker& c, uint32_t n, const PageBytes& page,
                                       const std::string& who, const uint32_t* owner);

// A table as the checks after its data pages see it.
struct LiveRow {
  RowId id;           // the row's address (an overflow header's, if relocated)
  std::string bytes;  // the row's data (the relocated copy's, if relocated)
};
struct CheckedTable {
  std::string name;
  std::string who;  // "table 'Orders' (TDEF 45)"
  TableDef def;
  std::vector<LiveRow> rows;  // in RowId order
};

// Area walks, in the order the check runs them.
[[nodiscard]] bool CheckHeaderPage(Checker& c);
[[nodiscard]] bool CheckGlobalMapPage(Checker& c, UsageMap* global);
void CheckAllTables(Checker& c);
// Checks one table; `out`, when given, receives what the check learnt.
void CheckTable(Checker& c, const std::string& name, uint32_t tdef_page,
                CheckedTable* out = nullptr);
void CheckDefinition(Checker& c, const CheckedTable& t);
// After every table: the references that relationship indexes make.
void CheckRelations(Checker& c);
void CheckTableRows(Checker& c, CheckedTable* t);
void CheckLongValues(Checker& c, const CheckedTable& t);
void CheckIndexes(Checker& c, const CheckedTable& t);
// One index's tree by itself: its structure, no rows (see CheckIndexTree in check.h).
void CheckIndexTree(Checker& c, uint32_t owner, uint32_t root, uint32_t usage_map);
void CheckMapPages(Checker& c);
void CheckPageOwnership(Checker& c, const UsageMap& global);

}  // namespace jet::check_internal
