// Oracles for write tests: what our reader, mdb-json and mdb-reader see in a
// table, in one normal text form, and what the checkers say about a file.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/variant.h"

namespace agg::testing {

struct ColumnInfo {
  std::string name;
  jet::ColumnType type;
};

// One line per row ("name=value\x1f..." in column order), sorted, with each
// value brought to a form all three readers agree on for its column type.
// Rows are JSON objects as jetdb, mdb-json or mdb-reader print them.
// mdb-json prints empty Text and Memo values like Nulls and Binary values
// only up to their first zero byte; `as_mdb_json` brings a list to that form.
std::vector<std::string> NormalRows(const std::vector<ColumnInfo>& columns,
                                    const std::vector<nlohmann::json>& rows,
                                    bool as_mdb_json = false);
// The same for rows held as values (a model, or our own reader).
std::vector<std::string> NormalValueRows(const std::vector<ColumnInfo>& columns,
                                         const std::vector<std::vector<jet::Variant>>& rows,
                                         bool as_mdb_json = false);

// "" when the sorted row lists are equal; otherwise a few rows found only in
// one of them, for a readable failure.
std::string RowDifference(const std::vector<std::string>& want,
                          const std::vector<std::string>& got);

// The rows of `table` in `file` as mdb-json (empty text as Null) and as
// mdb-reader give them.
std::vector<std::string> MdbJsonNormal(const std::string& file, const std::string& table,
                                       const std::vector<ColumnInfo>& columns);
std::vector<std::string> MdbReaderNormal(const std::string& file, const std::string& table,
                                         const std::vector<ColumnInfo>& columns);

// "" when the peer gives exactly `rows` for `table`; otherwise RowDifference.
std::string MdbJsonDifference(const std::string& file, const std::string& table,
                              const std::vector<ColumnInfo>& columns,
                              const std::vector<std::vector<jet::Variant>>& rows);
// mdb-reader reads the slot offsets of long-value chain pieces without
// masking their flag bits, so a piece that follows a deleted slot reads
// wrong. Memo and OLE values longer than one long-value row are therefore
// left out: the rows are compared without their Memo and OLE columns, and
// every shorter Memo or OLE value must be among mdb-reader's values.
std::string MdbReaderDifference(const std::string& file, const std::string& table,
                                const std::vector<ColumnInfo>& columns,
                                const std::vector<std::vector<jet::Variant>>& rows);

// True when mdb-json, mdb-reader (node) and the verifier can all run, or
// their judgement is deferred (deferred_judge.h: then MdbJsonNormal and
// MdbReaderNormal give nothing; the Difference functions hand files over).
bool OraclesAvailable();
// The same, but each one missing records a skip naming it (see UsePeer).
bool UseOracles();

// Problems the verifier and our own check find in `file`, one per line;
// empty when both call it clean.
std::string CheckerProblems(const std::string& file);

}  // namespace agg::testing
