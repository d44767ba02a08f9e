// A new, empty Jet 3 database, laid out as Jet 3.5 lays one out.
//
// Code page 1252, General sort order (1033), no password, not encrypted.
// Pages [observed the same in every fixture]:
//   0      header
//   1      global map (row 0) and the second, empty map (row 1)
//   2..5   TDEFs of MSysObjects, MSysACEs, MSysQueries, MSysRelationships
//   6, 7   MSysObjects' owned and free-space maps, then its Memo/OLE columns'
//   8, 9   map and root leaf of MSysObjects' index ParentIdName
//   10, 11 map and root leaf of MSysObjects' index Id
//   12     the maps of the other three tables and of their indexes
//   13..17 root leaves of MSysACEs, MSysQueries and MSysRelationships (3)
//   18     MSysObjects' rows: the Tables, Databases and Relationships
//          containers, MSysDb and the four system tables
//   19     MSysACEs' rows: the permissions Jet gives those objects
// Only the engine's own system tables are made; MSysModules, MSysAccessObjects
// and the Forms/Reports/... containers are the Access program's.
#pragma once

#include <memory>
#include <string>

#include "db/page/page_file.h"
#include "db/status.h"

namespace jet {

struct NewDatabaseOptions {
  double created = 0;  // DateCreate/DateUpdate of the catalog rows (OLE date); 0 = now
};

// Creates the file at `path` (relative to the current directory), which must
// not exist (err::kCannotOpen otherwise). On failure no file is left behind.
Status CreateDatabase(const std::string& path, const NewDatabaseOptions& options = {});

// The same database as bytes, for tests: open it with PageFileFromBytes.
Status NewDatabaseImage(const NewDatabaseOptions& options, std::string* bytes);

}  // namespace jet
