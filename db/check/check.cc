// The database check's entry points and its first steps: header, page 1 and
// the list of tables. The order matters: owners are claimed by every walk
// before the last step compares them with the global map.
#include "db/check/check.h"

#include <exception>
#include <new>

#include "db/schema/catalog.h"
#include "db/check/check_internal.h"
#include "db/index/btree.h"
#include "db/page/data_page.h"
#include "db/page/header.h"
#include "db/page/jet_locks.h"
#include "db/page/journal.h"
#include "db/page/lock_file.h"
#include "db/record/row.h"

namespace jet {
namespace check_internal {
namespace {

// The global map comes in two forms: inline from page 0 while page 1 can
// hold its bitmap, then a reference map whose k-th bitmap page covers pages
// k*16352 on (an absent one: all free). Either way it must reach every page
// of the file, and the pages it covers past the end must be free.
bool CheckGlobalMapReach(Checker& c, const UsageMap& global, std::string_view row) {
  uint64_t covered = 0;
  if (global.is_reference()) {
    covered = (row.size() - 1) / 4 * uint64_t{kBitmapPageBits};
  } else if (global.start_page() != 0) {
    c.Problem("the global map: an inline map from page " + std::to_string(global.start_page()) +
              ", not from page 0");
    return false;
  } else {
    covered = (row.size() - 5) * 8ull;
  }
  if (covered < c.page_count()) {
    c.Problem("the global map: covers " + std::to_string(covered) + " pages, the file has " +
              std::to_string(c.page_count()));
  }
  for (uint64_t p = c.page_count(); p < covered; ++p) {
    if (!global.Contains(static_cast<uint32_t>(p))) {
      c.Problem("the global map: page " + std::to_string(p) +
                ", past the end of the file, is marked used");
      break;
    }
  }
  return true;
}

}  // namespace

bool CheckHeaderPage(Checker& c) {
  std::shared_ptr<const PageBytes> page;
  if (!c.ReadPage(0, "header", &page)) return false;
  DatabaseHeader header;
  Status s = DatabaseHeader::Parse(c.pager()->name(), *page, &header);
  if (!s.ok()) {
    c.Problem("page 0 (header): " + s.description());
    return false;
  }
  CodePage cp;
  s = CodePage::ForNumber(header.code_page(), &cp);
  if (!s.ok()) {
    c.Problem("page 0 (header): code page " + std::to_string(header.code_page()) +
              " is not usable: " + s.description());
  } else {
    c.set_code_page(cp);
  }
  c.Claim(0, c.AddOwner("the header"));
  return true;
}

// Page 1: row 0 is the global map (a set bit = a free page), row 1 a second
// map whose purpose is unknown; only its bitmap pages matter here.
bool CheckGlobalMapPage(Checker& c, UsageMap* global) {
  c.Claim(1, c.AddOwner("page 1 (global map)"));
  std::shared_ptr<const PageBytes> page;
  if (!c.ReadPage(1, "global map", &page)) return false;
  const uint32_t one = 1;  // page 1 names itself as its owner
  if (!CheckDataPageHeader(c, 1, *page, "page 1 (global map)", &one)) return false;
  DataPage dp(*page);
  if (!c.ReadMap(kGlobalMapPointer, "the global map", global)) return false;
  std::string_view row;
  if (!dp.Row(0, "page 1", &row).ok()) return false;
  if (!CheckGlobalMapReach(c, *global, row)) return false;
  if (dp.slot_count() >= 2 && (dp.slot(1) & kSlotDeleted) == 0) {
    UsageMap second;
    // Read for what it owns and for its damage, which ReadMap reports; what
    // the map lists is not judged (its meaning is unknown).
    (void)c.ReadMap(kGlobalMapPointer + 1, "the second map on page 1", &second);
  }
  return true;
}

// When the catalog layer refuses a damaged MSysObjects, the tables still
// come from the rows the check itself could read.
void TablesFromRows(Checker& c, const CheckedTable& catalog,
                    std::vector<std::pair<int32_t, std::string>>* out) {
  const TableDef& d = catalog.def;
  const int id = d.FindColumn("Id"), name = d.FindColumn("Name"), type = d.FindColumn("Type");
  if (id < 0 || name < 0 || type < 0) return;
  const DecodeContext ctx{c.pager(), &c.code_page()};
  std::vector<RawValue> raw;
  for (const LiveRow& row : catalog.rows) {
    if (!CrackRow(d, row.bytes, "", &raw).ok()) continue;
    Variant v_id, v_name, v_type;
    if (!DecodeValue(d.columns[id], raw[id], ctx, &v_id).ok() ||
        !DecodeValue(d.columns[name], raw[name], ctx, &v_name).ok() ||
        !DecodeValue(d.columns[type], raw[type], ctx, &v_type).ok()) {
      continue;
    }
    const auto* i = std::get_if<int32_t>(&v_id);
    const auto* n = std::get_if<std::string>(&v_name);
    const auto* t = std::get_if<int16_t>(&v_type);
    if (i && n && t && *t == kObjectTypeTable) out->emplace_back(*i, *n);
  }
}

// Every catalog object of type 1 is a table (system tables included).
// MSysObjects itself is checked first, from its fixed TDEF page.
void CheckAllTables(Checker& c) {
  CheckedTable catalog_table;
  CheckTable(c, "MSysObjects", kCatalogTdefPage, &catalog_table);
  std::vector<std::pair<int32_t, std::string>> objects;  // Id, name
  Catalog catalog;
  Status s = Catalog::Read(c.pager(), c.code_page(), &catalog);
  if (s.ok()) {
    for (const CatalogObject& o : catalog.objects()) {
      if (o.type == kObjectTypeTable) objects.emplace_back(o.id, o.name);
    }
  } else {
    c.Problem("catalog (MSysObjects): " + s.description());
    TablesFromRows(c, catalog_table, &objects);
  }
  std::map<uint32_t, std::string> tables;  // TDEF page -> name
  for (const auto& [id, name] : objects) {
    const uint32_t tdef = static_cast<uint32_t>(id) & kObjectIdPageMask;
    if (tdef < 2 || tdef >= c.page_count()) {
      c.Problem("catalog (MSysObjects): table '" + name + "' names TDEF page " +
                std::to_string(tdef) + ", outside the file");
      continue;
    }
    auto [it, inserted] = tables.emplace(tdef, name);
    if (!inserted) {
      c.Problem("catalog (MSysObjects): tables '" + it->second + "' and '" + name +
                "' both name TDEF page " + std::to_string(tdef));
    }
  }
  if (!tables.count(kCatalogTdefPage) && !objects.empty()) {
    c.Problem("catalog (MSysObjects): no table row names TDEF page 2, the catalog itself");
  }
  std::set<uint32_t> pages{kCatalogTdefPage};
  for (const auto& entry : tables) pages.insert(entry.first);
  c.set_table_pages(std::move(pages));
  for (const auto& [tdef, name] : tables) {
    if (tdef != kCatalogTdefPage) CheckTable(c, name, tdef);
  }
  CheckRelations(c);
}

}  // namespace check_internal

using check_internal::Checker;

namespace {

// Runs `walk` over a new Checker for `pager`: a check that runs out of
// memory or throws is an error, not a crash.
template <typename Walk>
Status RunCheck(Pager* pager, CheckReport* report, Walk walk) {
  *report = CheckReport{};
  try {
    Checker c(pager, report);
    report->stats.pages = c.page_count();
    walk(c);
  } catch (const std::bad_alloc&) {
    return Status::Error(err::kInternal, "check of '" + pager->name() + "' ran out of memory");
  } catch (const std::exception& e) {
    return Status::Error(err::kInternal, "check of '" + pager->name() + "' failed: " + e.what());
  }
  return Status::OK();
}

}  // namespace

Status CheckPager(Pager* pager, CheckReport* report) {
  return RunCheck(pager, report, [](Checker& c) {
    if (!check_internal::CheckHeaderPage(c)) return;
    UsageMap global;
    const bool global_ok = check_internal::CheckGlobalMapPage(c, &global);
    check_internal::CheckAllTables(c);
    check_internal::CheckMapPages(c);
    if (global_ok) check_internal::CheckPageOwnership(c, global);
    c.FlushGroups();
  });
}

Status CheckIndexTree(const BTree& tree, CheckReport* report) {
  return RunCheck(tree.pager(), report, [&](Checker& c) {
    check_internal::CheckIndexTree(c, tree.owner(), tree.root(), tree.usage_map());
  });
}

Status CheckBytes(const std::string& name, std::string bytes, CheckReport* report) {
  std::unique_ptr<PageFile> file;
  Status s = PageFileFromBytes(name, std::move(bytes), &file);
  if (!s.ok()) {
    *report = CheckReport{};
    report->problems.push_back(s.description());
    report->problem_count = 1;
    return Status::OK();
  }
  Pager pager(std::move(file));
  return CheckPager(&pager, report);
}

namespace {

// A commit slot a stopped writer left (db/page/jet_locks.h): Jet refuses
// such a file until it is repaired. Judged only on disk, where the .ldb
// tells who is connected.
void ReportSuspectSlots(const std::string& path, Pager* pager, CheckReport* report) {
  std::shared_ptr<const PageBytes> page0;
  if (!pager->Get(0, &page0).ok()) return;  // reported by the check itself
  // Our own number was free when we took it: a slot under it is a stopped
  // user's.
  ChangeLocks* locks = pager->locks();
  const std::vector<int> suspect =
      locks->user() == 0 ? SuspectSlotsOnDisk(path, *page0)
                         : SuspectSlots(*page0, [locks](int u) {
                             return u != locks->user() && locks->UserConnected(u);
                           });
  for (int u : suspect) {
    const bool writing = CommitSlotState(*page0, u) == SlotState::kWriting;
    const std::string who = u == 0 ? "its exclusive user" : "user " + std::to_string(u);
    report->problems.push_back(
        "'" + path + "' needs repair: " + who +
        (writing ? " stopped while writing to it" : " met a damaged page in it") +
        " (commit slot at " + check_internal::Hex16(uint16_t(kCommitSlotsOffset + 2 * u)) + ").");
    ++report->problem_count;
  }
}

// A journal whose owner is still connected is a change being made; one no
// one owns any more was left by a stop.
void ReportJournalLeftBehind(Pager& pager, CheckReport* report) {
  if (!JournalLeftBehind(*pager.file(), OsJournalFs(), pager.locks())) return;
  report->problems.push_back("'" + JournalPathFor(pager.name()) +
                             "' holds a change that did not finish: opening the database with "
                             "write access undoes it.");
  ++report->problem_count;
}

}  // namespace

Status CheckDatabase(const std::string& path, CheckReport* report) {
  std::unique_ptr<PageFile> file;
  FileOptions options;
  options.read_only = true;
  Status s = OpenPageFile(path, options, &file);
  if (!s.ok()) {
    // A file that opens but is not a whole database is damage, not a failure to check.
    if (s.number() != err::kUnrecognizedFormat && s.number() != err::kCorrupt) return s;
    *report = CheckReport{};
    report->problems.push_back(s.description());
    report->problem_count = 1;
    return Status::OK();
  }
  // As one more user of the file, under one read lock for the whole check:
  // another user's commit is waited for, never seen half made.
  std::unique_ptr<JetLocks> locks;  // outlives the pager, which calls it
  Pager pager(std::move(file));
  std::unique_ptr<LockFile> users;
  if (LockFile::Open(path, /*exclusive=*/false, /*read_only=*/true, &users).ok() && users) {
    JET_RETURN_IF_ERROR(users->WriteEntry());
    locks = std::make_unique<JetLocks>(std::move(users), pager.file(), LockOptions{});
    pager.set_locks(locks.get());
  }
  ReadBatch whole(&pager);
  JET_RETURN_IF_ERROR(whole.status());
  JET_RETURN_IF_ERROR(CheckPager(&pager, report));
  ReportSuspectSlots(path, &pager, report);
  ReportJournalLeftBehind(pager, report);
  return Status::OK();
}

Status CheckDatabase(const std::string& path, std::vector<std::string>* problems) {
  CheckReport report;
  JET_RETURN_IF_ERROR(CheckDatabase(path, &report));
  *problems = std::move(report.problems);
  if (report.problem_count > problems->size()) {
    problems->push_back("... and " + std::to_string(report.problem_count - problems->size()) +
                        " more problems");
  }
  return Status::OK();
}

}  // namespace jet
