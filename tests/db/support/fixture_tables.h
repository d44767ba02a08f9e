// Every table of the real Jet 3 files, with its rows, for tests that check
// a reading path against another over all of them.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "db/record/table.h"
#include "db/schema/jet_file.h"
#include "db/variant.h"

namespace agg::testing {

using TableRows = std::vector<std::vector<jet::Variant>>;

// Opens each of `files` (fixture names, else paths) read-only and calls
// `visit` for each of its tables (system tables included) with every row
// read by a cursor, inside a trace naming the file and table. Failing to
// open or read is a test failure.
void ForEachFixtureTable(
    const std::vector<std::string>& files,
    const std::function<void(jet::JetFile& file, const std::string& table_name, jet::Table& table,
                             const TableRows& rows)>& visit);

}  // namespace agg::testing
