// Schema changes: Create Table and Create Index, as Jet carries them out.
//
// A new table gets, in newly allocated pages: its TDEF page, one map page
// (an owner-0 data page) holding its owned and free-space maps, then an owned
// and a free-space map per Memo/OLE column, then one map per real index; and
// an empty root leaf per real index. Its data pages come with its first rows.
// The table is listed in MSysObjects (Type 1 under the Tables container,
// Owner Admin, Flags 0, Id = its TDEF page) with its column properties in
// LvProp (db/property_blob.h), and gets the three MSysACEs rows Jet gives a
// new table [observed in every fixture].
//
// Columns as Jet lays them out: numbered in declared order; fixed-size ones
// (flag 0x01) placed in the fixed area in declared order, a Yes/No column
// taking no room there; variable ones numbered in the row's variable table in
// declared order. Collation 1033 (General) and the database's code page on
// every column, text or not [observed].
// Flags: 0x02 on every user column [observed: "updatable"], 0x01 fixed,
// 0x04 AutoNumber (a counter is a Long with 0x07).
//
// Indexes: each index is one real index (columns, order, flags: 0x01 unique,
// 0x02 ignore nulls, 0x08 nulls refused; a primary key 0x09) with a logical
// index naming it (kind 1 for a primary key). Real indexes are numbered in
// the order they are made, logical indexes too, and the logical definitions
// are stored sorted by name [observed]. An unnamed primary key is called
// "PrimaryKey" and an unnamed unique column constraint takes the column's
// name, as Access names them.
//
// Column properties written for a Create Table: Required on every column but
// counters (true for `not null`), AllowZeroLength true on Text and Memo
// columns (Jet's DDL columns accept ""), DefaultValue (Memo, as written in
// the statement) when there is a default.
//
// Each call is one pager change: when the file's pager has no change open the
// call begins one and commits it, or rolls it back on failure; when the
// caller already has one open the work joins it and the caller commits.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/codepage.h"
#include "db/schema/jet_file.h"
#include "db/page/pager.h"
#include "db/sql/ast.h"
#include "db/status.h"
#include "db/record/table_def.h"
#include "db/variant.h"

namespace jet {

// Fails with err::kTableExists when a table (or other object under the
// Tables container) of that name exists, err::kInvalidArgument for a
// definition Jet refuses (no columns, a name over 64 characters, a column
// twice, more than 255 columns or 10 index columns, a row that cannot fit,
// two primary keys), err::kItemNotFound for an index on a missing column.
Status CreateTable(JetFile& file, const sql::CreateTableStatement& stmt);

// Adds a real and a logical index to an existing table and builds its
// entries from the table's rows. A unique index over rows with equal keys
// (nulls aside) fails with err::kDuplicateKey, a primary key or `disallow
// null` index over a null key with err::kRequired; nothing is changed then.
// err::kTableNotFound, err::kItemNotFound (column) and err::kInvalidArgument
// (an index of that name exists, a second primary key) as for Create Table.
Status CreateIndex(JetFile& file, const sql::CreateIndexStatement& stmt);

// --- Building blocks shared with db/new_database.cc ---

// Security identifiers as Jet stores them in MSysObjects.Owner and
// MSysACEs.SID [observed]: the engine's own (owner of the containers and
// system tables), the Admin user's (owner of what is made for the user), the
// Users group's, the one written as 02 01, and the Admins group of the
// workgroup the fixtures' Jet 3.5 ran in (102 bytes).
std::string EngineSid();
std::string AdminSid();
std::string UsersSid();
std::string Sid0201();
std::string WorkgroupAdminsSid();

// Numbers, places and variable-table slots for `columns` (see above), and
// the TDEF counts that follow from them.
void LayOutColumns(TableDef* def);

// The 133 bytes of an empty inline usage map (type 0, start page 0, a
// 128-byte bitmap), which Jet writes for every new map.
std::string EmptyMapRow();

// Inserts one row into a system table inside the pager's open change and
// keeps every real index of that table up to date (entries and the
// distinct-key statistic). The values must have the columns' types.
Status InsertSystemRow(Pager* pager, const CodePage& cp, uint32_t tdef_page,
                       const std::string& table_name, const std::vector<Variant>& values);

}  // namespace jet
