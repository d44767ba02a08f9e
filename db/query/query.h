// Query: the rows a statement's where clause selects from one table, found
// by a scan or by a seek through an index.
//
// Plan. When the where clause tests equality (`column = value`, joined to the
// rest by `and` only) on the leading columns of a real index, the rows come
// from that index: the entries whose key starts with those values' key bytes.
// A bound on the column after them (`<`, `<=`, `>`, `>=`, Between, or Like
// with a fixed beginning, as in 'abc*') narrows that to a range of keys: the
// entries between the bounds' keys, Null ones left out. The full where
// clause is still evaluated on every row found, so a seek gives exactly the
// rows a scan gives. Of the indexes that qualify, the one covering most
// columns with equalities wins, then one with a range, then a unique one,
// then the first.
//
// Order. A scan returns rows in page and slot order. A seek returns them in
// the index's order, (key, row pointer), as Jet returns rows it finds through
// an index. When the equalities cover every column of the index, all rows
// found have the same key (the key bytes of equal texts are equal: case and
// trailing blanks are not in them), so they come in row-pointer order, which
// is the scan's order too.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "db/index/index_key.h"
#include "db/schema/jet_file.h"
#include "db/record/row.h"
#include "db/page/row_id.h"
#include "db/sql/ast.h"
#include "db/sql/eval.h"
#include "db/status.h"
#include "db/record/table.h"
#include "db/variant.h"

namespace jet {

struct PreparedQuery;

class QueryRows {
 public:
  // `where` may be null (every row). `allow_seek` false always scans (tests
  // prove seeks against it).
  static Status Open(JetFile* file, std::string_view table, const sql::Expr* where,
                     const std::vector<Variant>& params, std::unique_ptr<QueryRows>* out,
                     bool allow_seek = true);
  // The same for a statement run again: `prepared` (kept by the caller with
  // the statement whose where clause `where` is) is used and updated.
  static Status Open(JetFile* file, std::string_view table, const sql::Expr* where,
                     const std::vector<Variant>& params, PreparedQuery* prepared,
                     std::unique_ptr<QueryRows>* out);
  ~QueryRows();

  // Moves to the next selected row; *has_row false at the end. Of the rows
  // the condition refuses, only the columns it reads are cracked, and text
  // in the database's code page is tested as stored, without decoding.
  Status Next(bool* has_row);
  // The same without decoding the row found: values() is left unspecified.
  // For callers that want RowIds.
  Status FindNext(bool* has_row);
  RowId row_id() const { return row_id_; }
  // The stored bytes of the current row (see db/record/row.h), valid until
  // the next move: for a caller that formats rows straight from them.
  std::string_view row_bytes() const { return row_bytes_; }
  // The page holding them: a caller keeping the bytes past the next move
  // keeps it (pages are snapshots, never changed once handed out outside a
  // change).
  const std::shared_ptr<const PageBytes>& row_page() const {
    return seeking_ ? seek_bytes_.page : scan_->row().page;
  }
  // Values of the current row, indexed like table()->def().columns.
  const std::vector<Variant>& values() const { return values_; }
  // Moves them into *out, for a caller that keeps the row; values() are
  // then Null until the next Next. The room *out had is kept here.
  void TakeValues(std::vector<Variant>* out);

  // Rows moved over under one read lock (kRowsPerReadBatch unless set): a
  // writer waits for a batch to end. A caller doing little per row, as an
  // export, asks for more: each batch costs a few calls.
  void set_rows_per_read_batch(int rows) { rows_per_read_batch_ = std::max(rows, 1); }

  Table* table() { return table_.get(); }
  std::unique_ptr<Table> ReleaseTable() { return std::move(table_); }
  // "scan" or "seek <index name>", for tests and diagnostics.
  std::string plan() const;

  // Gives `rows` (done with) to `prepared`, whose next Open reuses its
  // buffers: a statement run thousands of times for a row or two spends
  // much of its run allocating them otherwise. Nothing else of it is kept.
  static void Recycle(std::unique_ptr<QueryRows> rows, PreparedQuery* prepared);

 private:
  class Candidate;  // the row under test, as the condition sees it
  QueryRows() = default;
  QueryRows& operator=(QueryRows&&) = default;
  // Back to the state of a new QueryRows, its buffers keeping their room.
  void Clear();
  static Status Open(JetFile* file, std::string_view table, const sql::Expr* where,
                     const std::vector<Variant>& params, PreparedQuery* prepared, bool allow_seek,
                     std::unique_ptr<QueryRows>* out);
  Status Compile(const sql::Expr* where, const std::vector<Variant>& params,
                 PreparedQuery* prepared);
  void PrepareColumns();
  struct SeekChoice {
    int index = -1;      // into the table's real indexes; -1: none
    size_t equal = 0;    // leading columns the equalities cover
    bool range = false;  // range terms on the column after them
  };
  SeekChoice ChooseIndex() const;
  bool EqualityPrefix(const RealIndexDef& ri, size_t count);
  bool EqualValueKeys(const IndexKeyColumn& column, const sql::RangeTerm& t, std::string* low,
                      std::string* high) const;
  bool RangeKeys(const RealIndexDef& ri, size_t k, std::string* from, std::string* to);
  Status PlanSeek();
  Status Advance(bool all_values, bool* has_row);
  Status RenewReadBatch();
  // The bytes of the next row to test (scan or seek).
  Status NextCandidate(bool* has_row, std::string_view* bytes);
  // Reads with one call the pages of the next sought rows not yet cached.
  Status PrefetchSeekRows();
  // Cracks `columns` of the current row, or all of them when `all`.
  Status Crack(std::string_view bytes, bool all);
  const RowCracker& RowCrackerFor(const TableDef& def);
  bool LikeSelects(const RawValue& text) const;

  std::unique_ptr<Table> table_;
  static constexpr int kRowsPerReadBatch = 1024;
  std::unique_ptr<ReadBatch> batch_;  // held for rows_per_read_batch_ rows
  int batch_rows_ = 0;
  int rows_per_read_batch_ = kRowsPerReadBatch;
  uint64_t cache_epoch_ = 0;  // the pager's when the batch began
  sql::Condition condition_;
  int seek_index_ = -1;  // the real index sought through; -1: a scan
  std::unique_ptr<TableScan> scan_;
  std::vector<RowId> seek_rows_;
  std::vector<sql::EqualityTerm> terms_;  // PlanSeek's, kept for their room
  std::vector<sql::RangeTerm> ranges_;    // likewise
  std::string prefix_;                    // likewise
  size_t seek_pos_ = 0;
  // Rows before this one have had their pages read ahead in this read batch.
  size_t prefetched_to_ = 0;
  std::vector<uint32_t> prefetch_pages_;  // PrefetchSeekRows', kept for its room
  bool seeking_ = false;
  RowBytes seek_bytes_;  // keeps the sought row's page alive
  RowId row_id_;
  std::string_view row_bytes_;
  std::vector<RawValue> raw_;  // of the current row
  // By column, how the condition reads it (one vector: a query is opened
  // thousands of times for a row or two).
  enum class Read : uint8_t {
    kNot,
    kDecodedFirst,   // decoded before the test
    kStored,         // tested as stored text, decoded only if asked
    kStoredDecoded,  // the same, and decoded for this row
  };
  std::vector<Read> read_;
  std::vector<Variant> values_;
  // The whole condition is one Like test of a column tested as stored: rows
  // are matched on its bytes without the evaluator (a scan of a large table
  // spends most of its time there otherwise).
  bool like_only_ = false;
  bool every_row_ = false;  // no where clause
  sql::LikeTest like_;
  // The condition reads one column (most do): located in each row alone,
  // without the rest of the row's layout.
  bool one_column_ = false;
  ColumnReader column_reader_;
  RowCracker row_cracker_;  // for rows wanted whole
  bool row_cracker_made_ = false;
};

// What runs of one statement can share: its where clause compiled against
// the table's columns, bound again to each run's values while the table and
// its columns stay the same (see sql::Condition::Rebind). Empty at first.
struct PreparedQuery {
  uint32_t tdef_page = 0;
  std::string table;                     // as the catalog names it
  std::vector<sql::ColumnInfo> columns;  // compiled against
  sql::Condition condition;
  bool compiled = false;
  std::unique_ptr<QueryRows> spare;  // see QueryRows::Recycle
};

// The evaluator's view of a table's columns.
std::vector<sql::ColumnInfo> ColumnInfos(const TableDef& def);
// A column's max_chars there: a Text column's width in characters, else 0
// (no limit).
int ColumnMaxChars(const ColumnDef& column);

}  // namespace jet
