// The commands of jetdb, one function each; output goes to `out`.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "db/dao.h"
#include "db/status.h"

namespace jetdb {

jet::Status Tables(const std::string& file, bool with_system, std::ostream& out);
jet::Status Schema(const std::string& file, const std::string& table, std::ostream& out);
// Streams the rows: memory stays flat whatever the table's size.
jet::Status Export(const std::string& file, const std::string& table, bool json, std::ostream& out);
jet::Status Query(const std::string& file, const std::string& sql,
                  const std::vector<std::string>& values, std::ostream& out);
// Prints the number of rows affected.
jet::Status Exec(const std::string& file, const std::string& sql,
                 const std::vector<std::string>& values, std::ostream& out,
                 jet::SyncMode sync = jet::SyncMode::kNormal);
jet::Status Create(const std::string& file);
// Adds the CSV's rows (header row = column names) in one open of the
// database, committed in batches; stops at the first row that fails, names
// its line and keeps every row before it.
jet::Status Import(const std::string& file, const std::string& table, const std::string& csv,
                   std::ostream& out, jet::SyncMode sync = jet::SyncMode::kNormal);
// Writes SOURCE's compacted copy to TARGET, which must not exist; prints
// the pages before and after.
jet::Status Compact(const std::string& source, const std::string& target, std::ostream& out);
// Prints each problem, then a summary; *clean tells whether there was none.
// A journal left beside the file (a change that did not finish) is one.
jet::Status Check(const std::string& file, std::ostream& out, bool* clean);

}  // namespace jetdb
