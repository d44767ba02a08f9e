/*
 * Runs a condition over one table and hands out the rows that pass, one at a time. Open compiles
 * the condition, lets PlanSeek try for an index and falls back to a table cursor when no seek was
 * set up. Next and FindNext share Advance, which pulls candidates from the chosen source and tests
 * the whole condition on each, so an index only narrows the candidates and never decides a match.
 */
#include "db/query.h"

#include "db/btree.h"
#include "db/index_key.h"

namespace jet {

std::vector<sql::ColumnInfo> ColumnInfos(const TableDef& def) {
  std::vector<sql::ColumnInfo> infos;
  // The order of def.columns is kept, because the columns the condition reports are later used as
  // positions in read_ and values_.
  for (const ColumnDef& c : def.columns)
    infos.push_back({c.name, c.type, c.type == ColumnType::kText ? int(c.length) : 0});
  return infos;
}

QueryRows::~QueryRows() = default;

Status QueryRows::Open(JetFile* file, std::string_view table, const sql::Expr* where,
                       const std::vector<Variant>& params, std::unique_ptr<QueryRows>* out,
                       bool allow_seek) {
  std::unique_ptr<QueryRows> q(new QueryRows());
  JET_RETURN_IF_ERROR(file->OpenTable(table, &q->table_));
  std::vector<sql::ColumnInfo> infos = ColumnInfos(q->table_->def());
  sql::Scope scope;
  scope.table = q->table_->name();
  scope.columns = &infos;
  scope.params = &params;
  scope.code_page = file->code_page();
  JET_RETURN_IF_ERROR(sql::Condition::Compile(where, scope, &q->condition_));
  if (allow_seek) JET_RETURN_IF_ERROR(q->PlanSeek());
  // PlanSeek returns OK whether or not it set up a seek, so seeking_ is what tells the two apart.
  if (!q->seeking_) q->scan_ = q->table_->NewCursor();
  const size_t n = q->table_->def().columns.size();
  q->read_.assign(n, false);
  for (size_t c : q->condition_.columns_read()) q->read_[c] = true;
  q->values_.resize(n);
  *out = std::move(q);
  return Status::OK();
}

// Picks the real index whose leading columns the equalities cover best and
// collects the rows of its entries that start with those values' key bytes.
Status QueryRows::PlanSeek() {
  std::vector<sql::EqualityTerm> terms = condition_.EqualityTerms();
  if (terms.empty()) return Status::OK();
  const TableDef& def = table_->def();
  int best = -1;
  size_t best_len = 0;
  for (size_t i = 0; i < def.real_indexes.size(); ++i) {
    const RealIndexDef& ri = def.real_indexes[i];
    size_t len = 0;
    // Counts leading columns only, stopping at the first one without an equality. With equalities
    // on A and B, an index on (A, C, B) scores 1 and one on (A, B) scores 2.
    for (const IndexColumn& ic : ri.columns) {
      int col = def.ColumnIndexByNumber(ic.column_number);
      bool covered = false;
      for (const sql::EqualityTerm& t : terms) covered |= col >= 0 && t.column == size_t(col);
      if (!covered) break;
      ++len;
    }
    // On a tie a unique index replaces a non-unique one; otherwise the earlier stays. A tie with
    // len above 0 means an index was already chosen, so best is a valid subscript here.
    bool better = len > best_len || (len == best_len && len > 0 && ri.unique() &&
                                     !def.real_indexes[best].unique());
    if (better) {
      best = static_cast<int>(i);
      best_len = len;
    }
  }
  if (best < 0) return Status::OK();
  const RealIndexDef& ri = def.real_indexes[best];
  std::vector<IndexKeyColumn> key_columns;
  std::vector<Variant> values;
  for (size_t k = 0; k < best_len; ++k) {
    int col = def.ColumnIndexByNumber(ri.columns[k].column_number);
    key_columns.push_back({def.columns[col].type, ri.columns[k].ascending});
    for (const sql::EqualityTerm& t : terms)
      if (t.column == size_t(col)) values.push_back(t.value);
  }
  std::string prefix;
  if (!EncodeSeekPrefix(key_columns, values, table_->code_page(), &prefix).ok())
    return Status::OK();  // a value no key can hold: the scan decides
  BTree tree(table_->pager(), def.page, ri.root_page, ri.usage_map);
  JET_RETURN_IF_ERROR(tree.FindPrefix(prefix, &seek_rows_));
  // Set only once the matching rows are in seek_rows_. The earlier OK returns leave it alone, and
  // Open then scans.
  seeking_ = true;
  plan_ = "seek " + std::to_string(best);
  for (const LogicalIndexDef& li : def.logical_indexes)
    if (li.real_index == size_t(best)) {
      plan_ = "seek " + li.name;
      break;
    }
  return Status::OK();
}

Status QueryRows::Next(bool* has_row) { return Advance(true, has_row); }

Status QueryRows::FindNext(bool* has_row) { return Advance(false, has_row); }

Status QueryRows::NextCandidate(bool* has_row, const std::vector<RawValue>** raw) {
  if (!seeking_) {
    JET_RETURN_IF_ERROR(scan_->Next(has_row));
    if (*has_row) row_id_ = scan_->row_id();
    *raw = &scan_->raw();
    return Status::OK();
  }
  *has_row = seek_pos_ < seek_rows_.size();
  // *raw is not set at the end of a seek, so callers look at *has_row first.
  if (!*has_row) return Status::OK();
  row_id_ = seek_rows_[seek_pos_++];
  JET_RETURN_IF_ERROR(table_->ReadRawRow(row_id_, &seek_bytes_, &seek_raw_));
  *raw = &seek_raw_;
  return Status::OK();
}

// Decodes the columns the condition reads, or the others.
Status QueryRows::DecodeColumns(const std::vector<RawValue>& raw, bool read_by_condition) {
  for (size_t i = 0; i < raw.size(); ++i) {
    if (read_[i] == read_by_condition) JET_RETURN_IF_ERROR(table_->Decode(i, raw[i], &values_[i]));
  }
  return Status::OK();
}

// Only the columns the condition reads are decoded until a row passes: a
// scan tests every row of the table.
Status QueryRows::Advance(bool all_values, bool* has_row) {
  sql::VectorRow row(values_);
  while (true) {
    const std::vector<RawValue>* raw = nullptr;
    JET_RETURN_IF_ERROR(NextCandidate(has_row, &raw));
    if (!*has_row) return Status::OK();
    JET_RETURN_IF_ERROR(DecodeColumns(*raw, true));
    // Without all_values, the columns outside the condition are not decoded, so their entries in
    // values_ do not belong to this row.
    if (condition_.Matches(row)) return all_values ? DecodeColumns(*raw, false) : Status::OK();
  }
}

}  // namespace jet
