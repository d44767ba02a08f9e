#include "db/query/query.h"

#include "db/index/btree.h"
#include "db/index/index_key.h"

namespace jet {

int ColumnMaxChars(const ColumnDef& c) { return c.type == ColumnType::kText ? int(c.length) : 0; }

std::vector<sql::ColumnInfo> ColumnInfos(const TableDef& def) {
  std::vector<sql::ColumnInfo> infos;
  infos.reserve(def.columns.size());
  for (const ColumnDef& c : def.columns) infos.push_back({c.name, c.type, ColumnMaxChars(c)});
  return infos;
}

QueryRows::~QueryRows() = default;

Status QueryRows::Open(JetFile* file, std::string_view table, const sql::Expr* where,
                       const std::vector<Variant>& params, std::unique_ptr<QueryRows>* out,
                       bool allow_seek) {
  return Open(file, table, where, params, nullptr, allow_seek, out);
}

Status QueryRows::Open(JetFile* file, std::string_view table, const sql::Expr* where,
                       const std::vector<Variant>& params, PreparedQuery* prepared,
                       std::unique_ptr<QueryRows>* out) {
  return Open(file, table, where, params, prepared, true, out);
}

Status QueryRows::Open(JetFile* file, std::string_view table, const sql::Expr* where,
                       const std::vector<Variant>& params, PreparedQuery* prepared, bool allow_seek,
                       std::unique_ptr<QueryRows>* out) {
  std::unique_ptr<QueryRows> q;
  if (prepared != nullptr && prepared->spare != nullptr) {
    q = std::move(prepared->spare);  // cleared when given back
  } else {
    q.reset(new QueryRows());
  }
  JET_RETURN_IF_ERROR(file->OpenTable(table, &q->table_));
  JET_RETURN_IF_ERROR(q->Compile(where, params, prepared));
  q->every_row_ = where == nullptr;
  if (allow_seek) JET_RETURN_IF_ERROR(q->PlanSeek());
  if (!q->seeking_) q->scan_ = std::make_unique<TableScan>(q->table_->pager(), &q->table_->def());
  q->PrepareColumns();
  *out = std::move(q);
  return Status::OK();
}

void QueryRows::Recycle(std::unique_ptr<QueryRows> rows, PreparedQuery* prepared) {
  if (rows == nullptr || prepared == nullptr) return;
  // Cleared now, not when taken: the condition it holds would otherwise
  // share the prepared one's program and make its next Rebind copy it.
  rows->Clear();
  prepared->spare = std::move(rows);
}

void QueryRows::Clear() {
  std::vector<RowId> seek_rows = std::move(seek_rows_);
  std::vector<sql::EqualityTerm> terms = std::move(terms_);
  std::vector<sql::RangeTerm> ranges = std::move(ranges_);
  std::string prefix = std::move(prefix_);
  std::vector<RawValue> raw = std::move(raw_);
  std::vector<Read> read = std::move(read_);
  std::vector<Variant> values = std::move(values_);
  RowCracker row_cracker = std::move(row_cracker_);
  seek_rows.clear();
  terms.clear();
  ranges.clear();
  prefix.clear();
  raw.clear();
  read.clear();
  values.clear();
  *this = QueryRows();  // every other member as new
  seek_rows_ = std::move(seek_rows);
  terms_ = std::move(terms);
  ranges_ = std::move(ranges);
  prefix_ = std::move(prefix);
  raw_ = std::move(raw);
  read_ = std::move(read);
  values_ = std::move(values);
  row_cracker_ = std::move(row_cracker);  // made again for the next table
}

namespace {

bool SameColumns(const std::vector<sql::ColumnInfo>& infos, const TableDef& def) {
  if (infos.size() != def.columns.size()) return false;
  for (size_t i = 0; i < infos.size(); ++i) {
    const ColumnDef& c = def.columns[i];
    if (infos[i].name != c.name || infos[i].type != c.type ||
        infos[i].max_chars != ColumnMaxChars(c))
      return false;
  }
  return true;
}

}  // namespace

// The condition of `prepared`, bound to `params`, when it was compiled
// against this table as it is; otherwise compiled (and kept there).
Status QueryRows::Compile(const sql::Expr* where, const std::vector<Variant>& params,
                          PreparedQuery* prepared) {
  const TableDef& def = table_->def();
  if (prepared != nullptr && prepared->compiled && prepared->tdef_page == def.page &&
      prepared->table == table_->name() && SameColumns(prepared->columns, def)) {
    bool rebound = false;
    Status s = prepared->condition.Rebind(params, &rebound);
    if (!s.ok()) prepared->compiled = false;  // half bound: compiled afresh next time
    JET_RETURN_IF_ERROR(s);
    if (rebound) {
      condition_ = prepared->condition;
      return Status::OK();
    }
  }
  std::vector<sql::ColumnInfo> infos = ColumnInfos(def);
  sql::Scope scope;
  scope.table = table_->name();
  scope.columns = &infos;
  scope.params = &params;
  scope.code_page = table_->code_page();
  JET_RETURN_IF_ERROR(sql::Condition::Compile(where, scope, &condition_));
  if (prepared != nullptr) {
    prepared->tdef_page = def.page;
    prepared->table = table_->name();
    prepared->columns = std::move(infos);
    prepared->condition = condition_;
    prepared->compiled = true;
  }
  return Status::OK();
}

namespace {

// The table column at position k of index `ri`, or -1.
int ColumnAt(const TableDef& def, const RealIndexDef& ri, size_t k) {
  return def.ColumnIndexByNumber(ri.columns[k].column_number);
}

template <typename Term>
bool HasTermOn(const std::vector<Term>& terms, int column) {
  for (const Term& t : terms)
    if (column >= 0 && t.column == size_t(column)) return true;
  return false;
}

// The smallest string above every string that begins with `key`. Every key
// given here holds a flag byte other than 0xFF, so there is one.
std::string Successor(std::string key) {
  while (!key.empty() && static_cast<unsigned char>(key.back()) == 0xFF) key.pop_back();
  if (!key.empty()) key.back() = static_cast<char>(static_cast<unsigned char>(key.back()) + 1);
  return key;
}

void Raise(std::string* from, const std::string& key) {
  if (key > *from) *from = key;
}
void Lower(std::string* to, const std::string& key) {
  if (key < *to) *to = key;
}

// The value's two zeros when it is a floating zero (they compare equal,
// their keys differ); false for any other value.
bool SignedZeros(const Variant& v, Variant* negative, Variant* positive) {
  if (const auto* d = std::get_if<double>(&v); d && *d == 0)
    return *negative = -0.0, *positive = 0.0, true;
  if (const auto* f = std::get_if<float>(&v); f && *f == 0)
    return *negative = -0.0f, *positive = 0.0f, true;
  if (const auto* t = std::get_if<DateTime>(&v); t && t->days == 0)
    return *negative = DateTime{-0.0}, *positive = DateTime{0.0}, true;
  return false;
}

}  // namespace

// The index whose leading columns the equalities cover most, then one with
// a range on the column after them, then a unique one, then the first.
QueryRows::SeekChoice QueryRows::ChooseIndex() const {
  const TableDef& def = table_->def();
  SeekChoice best;
  for (size_t i = 0; i < def.real_indexes.size(); ++i) {
    const RealIndexDef& ri = def.real_indexes[i];
    SeekChoice c;
    c.index = static_cast<int>(i);
    while (c.equal < ri.columns.size() && HasTermOn(terms_, ColumnAt(def, ri, c.equal))) ++c.equal;
    c.range = c.equal < ri.columns.size() && HasTermOn(ranges_, ColumnAt(def, ri, c.equal));
    if (c.equal == 0 && !c.range) continue;
    const bool better =
        best.index < 0 || c.equal > best.equal ||
        (c.equal == best.equal &&
         (c.range > best.range || (c.range == best.range && ri.unique() &&
                                   !def.real_indexes[size_t(best.index)].unique())));
    if (better) best = c;
  }
  return best;
}

// The seek prefix of the equalities on the first `count` columns of `ri`
// (EncodeSeekPrefix's bytes) into prefix_: a text's key comes from the
// condition, which has it already. False for a value no key can hold.
bool QueryRows::EqualityPrefix(const RealIndexDef& ri, size_t count) {
  const TableDef& def = table_->def();
  prefix_.clear();
  for (size_t k = 0; k < count; ++k) {
    const int col = ColumnAt(def, ri, k);
    const IndexKeyColumn key_column{def.columns[col].type, ri.columns[k].ascending};
    for (const sql::EqualityTerm& t : terms_) {
      if (t.column != size_t(col)) continue;
      if (t.text_key != nullptr && key_column.type == ColumnType::kText) {
        AppendTextKeyColumn(key_column, *t.text_key, &prefix_);
      } else if (!AppendKeyColumn(key_column, t.value(), table_->code_page(), &prefix_).ok()) {
        return false;
      }
    }
  }
  return true;
}

// prefix_ followed by the smallest and the largest key bytes of the values
// equal to the term's (one key but for a floating zero).
bool QueryRows::EqualValueKeys(const IndexKeyColumn& column, const sql::RangeTerm& t,
                               std::string* low, std::string* high) const {
  *low = prefix_;
  if (t.text_key != nullptr && column.type == ColumnType::kText) {
    AppendTextKeyColumn(column, *t.text_key, low);
    *high = *low;
    return true;
  }
  Variant negative, positive;
  if (!SignedZeros(t.value(), &negative, &positive)) {
    if (!AppendKeyColumn(column, t.value(), table_->code_page(), low).ok()) return false;
    *high = *low;
    return true;
  }
  *high = prefix_;
  if (!AppendKeyColumn(column, negative, table_->code_page(), low).ok() ||
      !AppendKeyColumn(column, positive, table_->code_page(), high).ok())
    return false;
  if (*high < *low) std::swap(*low, *high);
  return true;
}

// The keys [*from, *to) of the entries that begin with prefix_ and whose
// column at position k has a value (not Null) within every range term on
// it. In a descending column a lower bound on the value is an upper bound
// on the key. False when a bound has no key (the scan decides then).
bool QueryRows::RangeKeys(const RealIndexDef& ri, size_t k, std::string* from, std::string* to) {
  const TableDef& def = table_->def();
  const int col = ColumnAt(def, ri, k);
  const IndexKeyColumn column{def.columns[col].type, ri.columns[k].ascending};
  *from = prefix_;
  AppendValueFlag(column, from);
  *to = Successor(*from);
  std::string low, high;
  for (const sql::RangeTerm& t : ranges_) {
    if (t.column != size_t(col)) continue;
    if (t.kind == sql::RangeTerm::Kind::kPrefix) {
      // The flag and the weights, inverted when descending: the bytes every
      // key of a text beginning so begins with.
      low = prefix_;
      AppendTextKeyColumn(column, t.primaries, &low);
      Raise(from, low);
      Lower(to, Successor(low));
      continue;
    }
    if (!EqualValueKeys(column, t, &low, &high)) return false;
    const bool bounds_from = (t.kind == sql::RangeTerm::Kind::kLower) == column.ascending;
    if (bounds_from) {
      Raise(from, t.inclusive ? low : Successor(high));
    } else {
      Lower(to, t.inclusive ? Successor(high) : low);
    }
  }
  return true;
}

// Seeks through the index ChooseIndex picks: the entries that start with
// the equalities' key bytes, within the range terms' keys when it has some.
Status QueryRows::PlanSeek() {
  condition_.EqualityTerms(&terms_);
  condition_.RangeTerms(&ranges_);
  if (terms_.empty() && ranges_.empty()) return Status::OK();
  const SeekChoice best = ChooseIndex();
  if (best.index < 0) return Status::OK();
  const TableDef& def = table_->def();
  const RealIndexDef& ri = def.real_indexes[size_t(best.index)];
  if (!EqualityPrefix(ri, best.equal)) return Status::OK();
  BTree tree(table_->pager(), def.page, ri.root_page, ri.usage_map);
  if (best.range) {
    std::string from, to;
    if (!RangeKeys(ri, best.equal, &from, &to)) return Status::OK();
    JET_RETURN_IF_ERROR(tree.FindRange(from, to, &seek_rows_));
  } else {
    JET_RETURN_IF_ERROR(tree.FindPrefix(prefix_, &seek_rows_));
  }
  seeking_ = true;
  seek_index_ = best.index;
  return Status::OK();
}

std::string QueryRows::plan() const {
  if (seek_index_ < 0) return "scan";
  if (table_)
    for (const LogicalIndexDef& li : table_->def().logical_indexes)
      if (li.real_index == size_t(seek_index_)) return "seek " + li.name;
  return "seek " + std::to_string(seek_index_);
}

// Text columns in the database's code page are handed to the condition as
// their stored bytes; the rest of what it reads is decoded before the test.
void QueryRows::PrepareColumns() {
  const TableDef& def = table_->def();
  read_.assign(def.columns.size(), Read::kNot);
  values_.resize(def.columns.size());
  raw_.resize(def.columns.size());
  for (size_t c : condition_.columns_read()) {
    const ColumnDef& col = def.columns[c];
    bool stored = col.type == ColumnType::kText &&
                  (col.code_page == 0 || col.code_page == table_->code_page().number());
    read_[c] = stored ? Read::kStored : Read::kDecodedFirst;
  }
  const std::vector<size_t>& read = condition_.columns_read();
  one_column_ = read.size() == 1 && read[0] < def.columns.size();
  if (one_column_) column_reader_ = ColumnReader(def, read[0]);
  like_only_ = one_column_ && condition_.AsLikeTest(&like_) && like_.column == read[0] &&
               read_[like_.column] == Read::kStored;
}

class QueryRows::Candidate final : public sql::RowValues {
 public:
  explicit Candidate(QueryRows* q) : q_(q) {}
  const Variant& Value(size_t c) const override {
    if (q_->read_[c] == Read::kStored) {
      // Decoding text cannot fail: every byte reads as some character.
      q_->table_->Decode(c, q_->raw_[c], &q_->values_[c]).ok();
      q_->read_[c] = Read::kStoredDecoded;
    }
    return q_->values_[c];
  }
  bool StoredText(size_t c, std::string_view* out) const override {
    const bool stored = q_->read_[c] == Read::kStored || q_->read_[c] == Read::kStoredDecoded;
    if (!stored || !q_->raw_[c].present) return false;
    *out = q_->raw_[c].bytes;
    return true;
  }

 private:
  QueryRows* q_;
};

Status QueryRows::Next(bool* has_row) {
  JET_RETURN_IF_ERROR(RenewReadBatch());
  return Advance(true, has_row);
}

// Rows are read in batches under the read lock, so that another user's
// commit is never seen half made, and writers get in between batches.
Status QueryRows::RenewReadBatch() {
  if (batch_ && batch_rows_++ < rows_per_read_batch_) return Status::OK();
  batch_.reset();
  batch_rows_ = 0;
  Pager* pager = table_->pager();
  auto batch = std::make_unique<ReadBatch>(pager);
  JET_RETURN_IF_ERROR(batch->status());
  batch_ = std::move(batch);
  prefetched_to_ = seek_pos_;  // what was read ahead belongs to the batch before
  if (pager->cache_epoch() != cache_epoch_ && scan_ != nullptr) {
    JET_RETURN_IF_ERROR(scan_->Reload());
  }
  cache_epoch_ = pager->cache_epoch();
  return Status::OK();
}

// Swapped, so that the room of the caller's vector comes back here.
void QueryRows::TakeValues(std::vector<Variant>* out) {
  const size_t columns = values_.size();
  out->swap(values_);
  values_.assign(columns, Variant());  // the condition decodes into them
}

Status QueryRows::FindNext(bool* has_row) {
  JET_RETURN_IF_ERROR(RenewReadBatch());
  return Advance(false, has_row);
}

Status QueryRows::NextCandidate(bool* has_row, std::string_view* bytes) {
  if (!seeking_) {
    JET_RETURN_IF_ERROR(scan_->Next(has_row));
    if (!*has_row) return Status::OK();
    row_id_ = scan_->row_id();
    *bytes = scan_->row().bytes;
    return Status::OK();
  }
  *has_row = seek_pos_ < seek_rows_.size();
  if (!*has_row) return Status::OK();
  if (seek_pos_ >= prefetched_to_) JET_RETURN_IF_ERROR(PrefetchSeekRows());
  row_id_ = seek_rows_[seek_pos_++];
  JET_RETURN_IF_ERROR(table_->LocateLiveRow(row_id_, &seek_bytes_));
  *bytes = seek_bytes_.bytes;
  return Status::OK();
}

// The rows an index finds lie on pages far apart, each a call of its own
// when read as the rows are handed out: the next few rows' pages are read
// together first, in the read batch that hands them out.
Status QueryRows::PrefetchSeekRows() {
  const size_t end = std::min(seek_rows_.size(), seek_pos_ + Pager::kPrefetchPages);
  prefetch_pages_.clear();
  for (size_t i = seek_pos_; i < end; ++i) prefetch_pages_.push_back(seek_rows_[i].page);
  prefetched_to_ = end;
  return table_->pager()->Prefetch(prefetch_pages_.data(), prefetch_pages_.size());
}

// Made at the first row that needs it: a query opened for a row or two
// mostly finds them by a column it reads.
const RowCracker& QueryRows::RowCrackerFor(const TableDef& def) {
  if (!row_cracker_made_) row_cracker_.Reset(def);
  row_cracker_made_ = true;
  return row_cracker_;
}

// The row is named only when cracking fails (cracked again for the
// message): building the name would cost a scan more than the cracking.
Status QueryRows::Crack(std::string_view bytes, bool all) {
  static const std::string kUnnamed;
  const TableDef& def = table_->def();
  if (!all) {
    const std::vector<size_t>& read = condition_.columns_read();
    if (one_column_ && column_reader_.Read(bytes, &raw_[read[0]])) return Status::OK();
    if (read.empty() && RowCrackerFor(def).Sound(bytes)) return Status::OK();
    if (CrackColumns(def, bytes, read, kUnnamed, &raw_).ok()) return Status::OK();
    return CrackColumns(def, bytes, read, table_->Where(row_id_), &raw_);
  }
  if (RowCrackerFor(def).Crack(bytes, &raw_)) return Status::OK();
  return CrackRow(def, bytes, table_->Where(row_id_), &raw_);
}

// As the evaluator has it: Null passes neither way.
bool QueryRows::LikeSelects(const RawValue& text) const {
  return text.present && like_.pattern->Matches(text.bytes) != like_.negated;
}

Status QueryRows::Advance(bool all_values, bool* has_row) {
  Candidate row(this);
  std::string_view bytes;
  // The rows a Like scan passes over in place: located and tested alone.
  // A row whose column cannot be located is not refused: it is taken below,
  // where it gets its message.
  auto refused = [this](std::string_view b) {
    if (every_row_) return false;
    RawValue& text = raw_[like_.column];
    return column_reader_.Read(b, &text) && !LikeSelects(text);
  };
  while (true) {
    // A Like scan takes its rows in place and locates the column itself
    // while rows are sound: most of a large table's rows cost only that.
    // The few it selects are located and tested again below, which costs
    // less than noting, for every row passed over, how its test came out.
    // So does a scan without a condition (an export), whose rows are only
    // checked to be sound.
    if ((like_only_ || every_row_) && scan_ != nullptr &&
        scan_->NextInPlaceNotRefused(refused, &bytes)) {
      row_id_ = scan_->row_id();
      *has_row = true;
    } else {
      JET_RETURN_IF_ERROR(NextCandidate(has_row, &bytes));
      if (!*has_row) return Status::OK();
    }
    if (like_only_ && column_reader_.Read(bytes, &raw_[like_.column])) {
      if (LikeSelects(raw_[like_.column])) break;
      continue;
    }
    JET_RETURN_IF_ERROR(Crack(bytes, false));  // a damaged row gets its message here
    if (every_row_) break;
    if (like_only_) {
      if (LikeSelects(raw_[like_.column])) break;
      continue;
    }
    for (size_t c : condition_.columns_read()) {
      if (read_[c] == Read::kDecodedFirst) {
        JET_RETURN_IF_ERROR(table_->Decode(c, raw_[c], &values_[c]));
      } else {
        read_[c] = Read::kStored;  // not decoded for this row yet
      }
    }
    if (condition_.Matches(row)) break;
  }
  row_bytes_ = bytes;
  if (!all_values) return Status::OK();
  JET_RETURN_IF_ERROR(Crack(bytes, true));
  for (size_t i = 0; i < raw_.size(); ++i)
    JET_RETURN_IF_ERROR(table_->Decode(i, raw_[i], &values_[i]));
  return Status::OK();
}

}  // namespace jet
