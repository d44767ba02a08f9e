// The rows of a query written out as RowText lines, in large writes.
//
// On two threads when the text needs no page reads of its own: this one
// moves through the table (the pager's reads and the slot walk) and hands
// each row over in its page, batches of rows at a time; the other cracks
// and formats the batches in order and writes the output. When the writer
// falls behind, the reading thread formats the batch it has just read
// itself, so that neither thread idles while the other works.
//
// The output is the same whichever way it runs: lines are collected into a
// buffer written whenever it holds kOutputChunk bytes after a line; at the
// first row that fails (a damaged row, a value that cannot be read) nothing
// more is written and that row's error is returned.
#pragma once

#include <cstddef>
#include <ostream>

#include "db/query/query.h"
#include "db/status.h"
#include "tools/jetdb/row_text.h"

namespace jetdb {

inline constexpr size_t kOutputChunk = size_t{1} << 18;

// Writes text.Header(), then a line for each row `rows` finds from here on.
jet::Status WriteRows(jet::QueryRows* rows, RowText* text, std::ostream& out);

}  // namespace jetdb
