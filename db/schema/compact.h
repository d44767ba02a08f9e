// Compact: a new file holding everything of a database but its free space.
//
// Every table of the catalog (system tables included: MSysObjects, MSysACEs,
// MSysQueries, MSysRelationships and whatever else the file keeps) is copied
// into a new file through the engine's own writers:
//   - its definition is the source's, byte for byte where the engine does not
//     model it (columns, deleted-column numbers, index definitions, names,
//     unknown bytes), with new pages: a TDEF page, usage maps packed on shared
//     owner-0 pages, a root leaf per real index;
//   - its rows are written again in the source's scan order, packed onto
//     fresh data pages, long values rewritten into fresh LVAL pages;
//   - its indexes are rebuilt from the rows, leaves filled up, and each
//     distinct-key statistic is the exact count;
//   - the row count is what was copied, the last AutoNumber the source's (so
//     the next AutoNumber after compacting is the one before).
// Tables keep their order: the first TDEF pages are given out in the
// source's TDEF order, so the system tables keep their fixed pages 2 to 5.
// A table's Id is its TDEF page, so the Ids that name tables (MSysObjects.Id
// and ParentId, MSysACEs.ObjectId, a relationship index's related table) are
// carried over to the new pages; an ACE naming a table that no longer exists
// is left out. Page 0 (code page, sort order, the unknown bytes) is the
// source's; page 1 is new, as in a new database, its second map empty.
//
// Why rows and not pages: renumbering the pages in place would keep the
// holes inside them (deleted rows, LVAL rows freed by updates, half-empty
// index pages), and every page number stored in rows, index entries, long
// values and maps would have to be found and rewritten; writing the rows
// again packs them, and the writers keep every structure consistent.
#pragma once

#include <cstdint>
#include <string>

#include "db/status.h"

namespace jet {

struct CompactStats {
  uint32_t source_pages = 0;
  uint32_t target_pages = 0;
  uint32_t tables = 0;
  uint64_t rows = 0;
};

// Writes the compacted copy of `source` (opened read-only, never written) to
// `target`, which must not exist (err::kCannotOpen "... already exists.").
// On failure no target file is left behind.
Status CompactDatabase(const std::string& source, const std::string& target,
                       CompactStats* stats = nullptr);

}  // namespace jet
