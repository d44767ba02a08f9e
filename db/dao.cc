// The DAO-shaped API over JetFile, QueryRows and the table writer.
//
// A Recordset is a dynaset: when it opens, the RowIds of the rows its query
// selects are collected (the keyset); moves walk the keyset and read each row
// when it becomes current, so changes saved through any recordset are seen.
// The first few rows come with the search and serve the moves onto them for
// a moment, until anything is written through the database (see RowAhead).
// Rows added through a recordset join the end of its keyset, as in DAO.
#include "db/dao.h"

#include <chrono>
#include <map>

#include "db/schema/new_database.h"
#include "db/query/query.h"
#include "db/schema/schema_change.h"
#include "db/sql/coerce.h"
#include "db/sql/names.h"
#include "db/sql/parser.h"
#include "db/schema/table_writer.h"

namespace jet {

struct CachedStatement {
  sql::Statement statement;
  PreparedQuery query;  // of its where clause, for statements that have one
  // A recordset's state given back when it went, its buffers kept for the
  // next recordset of this statement (see RecycleState).
  std::unique_ptr<RecordsetState> spare;
};

struct DatabaseState {
  std::unique_ptr<JetFile> file;
  std::string path;
  bool closed = false;
  // The recordsets open on it, linked through their own prev/next: one is
  // opened and closed for every row the update registers.
  RecordsetState* recordsets = nullptr;
  // Parsed statements by their exact text, each with its compiled where
  // clause. Values are bound separately, so they never enter a key; the
  // update run asks the same few texts thousands of times.
  using Statements = std::map<std::string, std::shared_ptr<CachedStatement>, std::less<>>;
  Statements statements;
  // The one asked last, tried first: a caller asks the same text in a row.
  Statements::iterator last_statement = statements.end();
  // Table locks taken inside a transaction, by TDEF page, kept until its
  // outermost end: holding them longer than the recordset only keeps others
  // out a little longer, and a transaction that opens a recordset per row
  // (the update's registrations) takes each table's locks once, not per row.
  std::map<uint32_t, std::shared_ptr<const void>> transaction_table_locks;
  // Counts what this database wrote or undid, so that rows read before it
  // are not shown after it.
  uint64_t writes = 0;
};

struct RecordsetState {
  std::shared_ptr<DatabaseState> db;
  std::shared_ptr<CachedStatement> statement;  // opened from
  std::unique_ptr<Table> table;
  std::vector<size_t> columns;  // the selected columns, as table column indexes
  std::vector<RowId> keyset;
  size_t pos = 0;  // keyset.size() = past the last row
  std::vector<Variant> current;
  bool current_stale = false;  // saved since read: read again when next asked
  // The first rows of the keyset as the search read them, with the
  // time and the database's write count then (see RowAhead).
  std::vector<std::vector<Variant>> ahead;
  std::chrono::steady_clock::time_point ahead_read;
  uint64_t ahead_writes = 0;
  enum class Mode { kNone, kEdit, kAdd } mode = Mode::kNone;
  std::vector<Variant> buffer;
  std::vector<bool> written;
  // Filled once by the Recordset, so Field pointers stay valid while it lives.
  std::vector<Field> fields;
  // Shared table-read and table-write locks on the table's TDEF page while
  // the dynaset is open, as Jet holds them (JetLocks::LockTable).
  std::shared_ptr<const void> table_lock;
  bool closed = false;
  RecordsetState* prev = nullptr;  // in db->recordsets while open
  RecordsetState* next = nullptr;
};

namespace {

void Link(DatabaseState& db, RecordsetState* rs) {
  rs->next = db.recordsets;
  if (rs->next != nullptr) rs->next->prev = rs;
  db.recordsets = rs;
}

void Unlink(DatabaseState& db, RecordsetState* rs) {
  (rs->prev != nullptr ? rs->prev->next : db.recordsets) = rs->next;
  if (rs->next != nullptr) rs->next->prev = rs->prev;
  rs->prev = rs->next = nullptr;
}

// Gives the state of a recordset that went to the statement it was opened
// from, as a new state but for the room of its vectors: the update opens
// and closes a recordset of the same statement for every row it registers.
// Its table goes now, as it would with the state.
void RecycleState(std::unique_ptr<RecordsetState> s) {
  std::shared_ptr<CachedStatement> statement = std::move(s->statement);
  if (statement == nullptr || s->db->closed) return;
  std::vector<size_t> columns = std::move(s->columns);
  std::vector<RowId> keyset = std::move(s->keyset);
  std::vector<Variant> current = std::move(s->current);
  std::vector<std::vector<Variant>> ahead = std::move(s->ahead);
  std::vector<Variant> buffer = std::move(s->buffer);
  std::vector<bool> written = std::move(s->written);
  // Kept as they are: the next Recordset sets each one it keeps.
  std::vector<Field> fields = std::move(s->fields);
  columns.clear();
  keyset.clear();
  current.clear();
  ahead.clear();
  buffer.clear();
  written.clear();
  *s = RecordsetState();
  s->columns = std::move(columns);
  s->keyset = std::move(keyset);
  s->current = std::move(current);
  s->ahead = std::move(ahead);
  s->buffer = std::move(buffer);
  s->written = std::move(written);
  s->fields = std::move(fields);
  statement->spare = std::move(s);
}

// Far more than any caller uses; a caller building texts with values in them
// only ever costs a fresh parse.
constexpr size_t kMaxCachedStatements = 64;

Status ParseCached(DatabaseState& db, std::string_view text,
                   std::shared_ptr<CachedStatement>* out) {
  auto it = db.last_statement;
  if (it == db.statements.end() || it->first != text) it = db.statements.find(text);
  if (it != db.statements.end()) {
    db.last_statement = it;
    *out = it->second;
    return Status::OK();
  }
  auto st = std::make_shared<CachedStatement>();
  JET_RETURN_IF_ERROR(sql::Parse(text, &st->statement));
  if (db.statements.size() >= kMaxCachedStatements) db.statements.clear();
  db.last_statement = db.statements.emplace(std::string(text), st).first;
  *out = std::move(st);
  return Status::OK();
}

Status Closed() { return Status::Error(err::kInvalidArgument, "Object invalid or no longer set."); }

Status NoCurrentRecord() { return Status::Error(err::kNoCurrentRecord, "No current record."); }

// The MSys* tables are the engine's own catalog: statements and recordsets
// may read them but never write them, as Jet refuses. The engine's schema
// changes write them below this API, through the schema layer.
bool IsSystemTableName(std::string_view name) {
  return name.size() >= 4 && sql::NamesEqual(name.substr(0, 4), "MSys");
}

Status SystemTableReadOnly(const std::string& name) {
  return Status::Error(err::kReadOnly, "Couldn't update; database or object is read-only. ('" +
                                           name + "' is a system table)");
}

// Refuses a change to a system table `name` names; a missing table is
// reported as missing, as for any other table.
Status RefuseSystemTable(JetFile* file, const std::string& name) {
  if (!IsSystemTableName(name)) return Status::OK();
  std::unique_ptr<Table> table;
  JET_RETURN_IF_ERROR(file->OpenTable(name, &table));
  return SystemTableReadOnly(table->name());
}

Status ResolveColumns(const Table& table, const std::vector<std::string>& names,
                      std::vector<size_t>* out) {
  const TableDef& def = table.def();
  out->reserve(names.empty() ? def.columns.size() : names.size());
  if (names.empty()) {
    for (size_t i = 0; i < def.columns.size(); ++i) out->push_back(i);
    return Status::OK();
  }
  for (const std::string& n : names) {
    int i = def.FindColumn(n);
    if (i < 0)
      return Status::Error(err::kTooFewParameters, "Too few parameters. Expected 1. ('" + n +
                                                       "' is no column of '" + table.name() + "')");
    out->push_back(static_cast<size_t>(i));
  }
  return Status::OK();
}

// A literal, a parameter or (for Update) a column of the row being changed,
// converted to the column's type.
Status AssignedValue(const sql::Expr& e, const std::vector<Variant>& params, const Table& table,
                     size_t column, const std::vector<Variant>* row, Variant* out) {
  std::vector<sql::ColumnInfo> infos = ColumnInfos(table.def());
  sql::Scope scope;
  scope.table = table.name();
  scope.columns = &infos;
  scope.params = &params;
  scope.code_page = table.code_page();
  sql::ValueExpr value;
  JET_RETURN_IF_ERROR(sql::ValueExpr::Compile(e, scope, &value));
  if (value.reads_row() && row == nullptr)
    return Status::Error(err::kSyntaxError, "A value to insert cannot name a column.");
  std::unique_ptr<sql::VectorRow> r;
  if (row) r = std::make_unique<sql::VectorRow>(*row);
  return sql::CoerceToColumn(value.Evaluate(r.get()), infos[column], out);
}

Status ColumnIndex(const Table& table, const std::string& name, size_t* out) {
  int i = table.def().FindColumn(name);
  if (i < 0)
    return Status::Error(err::kItemNotFound, "Item not found in this collection. (no column '" +
                                                 name + "' in '" + table.name() + "')");
  *out = static_cast<size_t>(i);
  return Status::OK();
}

// A dynaset reads its first rows with the search: a small result (a
// report's catalogue rows) is then walked without reading the file again.
constexpr size_t kRowsAhead = 8;

// The RowIds of the rows `where` selects, collected before any is changed;
// with `first`, the first row's values, and with `ahead` too, those of the
// first kRowsAhead + 1 (the first among them).
Status SelectRows(JetFile* file, const std::string& table, const sql::Expr* where,
                  const std::vector<Variant>& params, PreparedQuery* prepared,
                  std::unique_ptr<Table>* out_table, std::vector<RowId>* rows,
                  std::vector<Variant>* first = nullptr,
                  std::vector<std::vector<Variant>>* ahead = nullptr) {
  std::unique_ptr<QueryRows> q;
  JET_RETURN_IF_ERROR(QueryRows::Open(file, table, where, params, prepared, &q));
  bool has = false;
  while (true) {
    const size_t n = rows->size();
    const bool want_values =
        first != nullptr && (n == 0 || (ahead != nullptr && n <= kRowsAhead));
    JET_RETURN_IF_ERROR(want_values ? q->Next(&has) : q->FindNext(&has));
    if (!has) break;
    rows->push_back(q->row_id());
    if (!want_values) continue;
    if (ahead != nullptr && ahead->size() <= n) ahead->resize(n + 1);
    if (n == 0) {
      q->TakeValues(first);
      if (ahead != nullptr) (*ahead)[0] = *first;
    } else {
      q->TakeValues(&(*ahead)[n]);
    }
  }
  if (ahead != nullptr) ahead->resize(std::min(rows->size(), kRowsAhead + 1));
  *out_table = q->ReleaseTable();
  QueryRows::Recycle(std::move(q), prepared);
  return Status::OK();
}

Status ExecuteDelete(JetFile* file, const sql::DeleteStatement& d, PreparedQuery* prepared,
                     const std::vector<Variant>& params, long* affected) {
  JET_RETURN_IF_ERROR(RefuseSystemTable(file, d.table));
  std::unique_ptr<Table> table;
  std::vector<RowId> rows;
  JET_RETURN_IF_ERROR(SelectRows(file, d.table, d.where.get(), params, prepared, &table, &rows));
  for (RowId id : rows) {
    JET_RETURN_IF_ERROR(DeleteRow(*file, *table, id));
    ++*affected;
  }
  return Status::OK();
}

Status ExecuteInsert(JetFile* file, const sql::InsertStatement& ins,
                     const std::vector<Variant>& params, long* affected) {
  std::unique_ptr<Table> table;
  JET_RETURN_IF_ERROR(file->OpenTable(ins.table, &table));
  if (IsSystemTableName(table->name())) return SystemTableReadOnly(table->name());
  std::vector<size_t> columns;
  JET_RETURN_IF_ERROR(ResolveColumns(*table, ins.columns, &columns));
  if (columns.size() != ins.values.size())
    return Status::Error(err::kSyntaxError,
                         "Number of query values and destination fields are not the same.");
  RowValues values(table->def().columns.size());
  for (size_t i = 0; i < columns.size(); ++i) {
    Variant typed;
    JET_RETURN_IF_ERROR(AssignedValue(*ins.values[i], params, *table, columns[i], nullptr, &typed));
    values[columns[i]] = typed;
  }
  JET_RETURN_IF_ERROR(InsertRow(*file, *table, values));
  ++*affected;
  return Status::OK();
}

Status ExecuteUpdate(JetFile* file, const sql::UpdateStatement& u, PreparedQuery* prepared,
                     const std::vector<Variant>& params, long* affected) {
  JET_RETURN_IF_ERROR(RefuseSystemTable(file, u.table));
  std::unique_ptr<Table> table;
  std::vector<RowId> rows;
  JET_RETURN_IF_ERROR(SelectRows(file, u.table, u.where.get(), params, prepared, &table, &rows));
  std::vector<size_t> columns;
  for (const sql::Assignment& a : u.assignments) {
    size_t c = 0;
    JET_RETURN_IF_ERROR(ColumnIndex(*table, a.column, &c));
    columns.push_back(c);
  }
  for (RowId id : rows) {
    std::vector<Variant> row;
    JET_RETURN_IF_ERROR(table->ReadRow(id, &row));
    RowValues values(table->def().columns.size());
    for (size_t i = 0; i < columns.size(); ++i) {
      Variant typed;
      JET_RETURN_IF_ERROR(
          AssignedValue(*u.assignments[i].value, params, *table, columns[i], &row, &typed));
      values[columns[i]] = typed;
    }
    JET_RETURN_IF_ERROR(UpdateRow(*file, *table, id, values));
    ++*affected;
  }
  return Status::OK();
}

}  // namespace

// ---- Database ----

Database::Database(std::shared_ptr<DatabaseState> state) : state_(std::move(state)) {}
Database::~Database() { Close(); }

Status Database::Open(const std::string& path, const OpenOptions& options,
                      std::unique_ptr<Database>* out) {
  auto state = std::make_shared<DatabaseState>();
  FileOptions fo;
  fo.exclusive = options.exclusive;
  fo.read_only = options.read_only;
  ChangeOptions changes;
  changes.journal = options.journal ? OsJournalFs() : nullptr;
  changes.sync_each_change = options.sync == SyncMode::kFull;
  LockOptions lo;
  lo.retries = options.lock_retry;
  lo.delay_ms = options.lock_delay_ms;
  JET_RETURN_IF_ERROR(JetFile::Open(path, fo, changes, &state->file, lo));
  state->path = path;
  out->reset(new Database(std::move(state)));
  return Status::OK();
}

Status Database::Adopt(std::unique_ptr<JetFile> file, const std::string& path,
                       std::unique_ptr<Database>* out) {
  auto state = std::make_shared<DatabaseState>();
  state->file = std::move(file);
  state->path = path;
  out->reset(new Database(std::move(state)));
  return Status::OK();
}

Status Database::Create(const std::string& path, std::unique_ptr<Database>* out) {
  JET_RETURN_IF_ERROR(CreateDatabase(path));
  return Open(path, out);
}

const std::string& Database::path() const { return state_->path; }

void Database::Close() {
  if (!state_ || state_->closed) return;
  state_->transaction_table_locks.clear();
  while (state_->recordsets != nullptr) {
    state_->recordsets->closed = true;
    state_->recordsets->table_lock.reset();  // before the locks go with the file
    Unlink(*state_, state_->recordsets);
  }
  state_->file.reset();
  state_->closed = true;
}

namespace {
constexpr int kMaxTransactionDepth = 5;

// Once the outermost transaction has ended.
void ReleaseTransactionLocks(DatabaseState& db) {
  if (!db.file->pager()->in_transaction()) db.transaction_table_locks.clear();
}

// A dynaset's shared table-read and table-write locks: inside a transaction
// the ones it took already, else new ones.
Status LockRecordsetTable(DatabaseState& db, const Table& table,
                          std::shared_ptr<const void>* held) {
  JetLocks* locks = db.file->locks();
  if (locks == nullptr) return Status::OK();
  const uint32_t page = table.def().page;
  const bool in_transaction = db.file->pager()->in_transaction();
  if (in_transaction) {
    auto it = db.transaction_table_locks.find(page);
    if (it != db.transaction_table_locks.end()) {
      *held = it->second;
      return Status::OK();
    }
  }
  JET_RETURN_IF_ERROR(locks->LockTable(page, /*write=*/true, table.name(), held));
  if (in_transaction && *held) db.transaction_table_locks.emplace(page, *held);
  return Status::OK();
}

Status NoTransaction() {
  return Status::Error(3034,
                       "You tried to commit or rollback a transaction without first "
                       "beginning a transaction.");
}
}  // namespace

Status Database::RefreshCache() {
  if (state_->closed) return Closed();
  Pager* pager = state_->file->pager();
  if (pager->in_transaction() || pager->in_change()) return Status::OK();
  // What another user wrote shows in the header's commit slots and the
  // length: only then is the cache read anew.
  return pager->DropCacheIfOthersWrote();
}

Status Database::BeginTrans() {
  if (state_->closed) return Closed();
  Pager* pager = state_->file->pager();
  if (pager->transaction_depth() >= kMaxTransactionDepth)
    return Status::Error(3003,
                         "Could not start transaction; too many transactions already "
                         "nested. ('" +
                             state_->path + "')");
  return pager->BeginTransaction();
}

Status Database::CommitTrans() {
  if (state_->closed) return Closed();
  Pager* pager = state_->file->pager();
  if (!pager->in_transaction()) return NoTransaction();
  ++state_->writes;
  Status s = pager->CommitTransaction();
  ReleaseTransactionLocks(*state_);
  return s;
}

Status Database::Rollback() {
  if (state_->closed) return Closed();
  Pager* pager = state_->file->pager();
  if (!pager->in_transaction()) return NoTransaction();
  ++state_->writes;
  Status s = pager->RollbackTransaction();
  ReleaseTransactionLocks(*state_);
  JET_RETURN_IF_ERROR(s);
  // A Create statement inside may have changed the catalog read since.
  state_->file->ReloadCatalog();
  return Status::OK();
}

namespace {
Status ExecuteStatement(JetFile* file, const sql::Statement& st, CachedStatement* parsed,
                        const std::vector<Variant>& params, long* affected);
}  // namespace

namespace {

// The table a Delete, Insert or Update writes; none for schema statements.
const std::string* StatementTable(const sql::Statement& st) {
  if (auto* d = std::get_if<sql::DeleteStatement>(&st.body)) return &d->table;
  if (auto* i = std::get_if<sql::InsertStatement>(&st.body)) return &i->table;
  if (auto* u = std::get_if<sql::UpdateStatement>(&st.body)) return &u->table;
  return nullptr;
}

Status LockStatementTable(JetFile* file, const sql::Statement& st,
                          std::shared_ptr<const void>* held) {
  const std::string* name = StatementTable(st);
  JetLocks* locks = file->locks();
  if (name == nullptr || locks == nullptr) return Status::OK();
  std::unique_ptr<Table> table;
  Status s = file->OpenTable(*name, &table);
  if (!s.ok()) return Status::OK();  // the statement itself says what is wrong
  return locks->LockTable(table->def().page, /*write=*/true, table->name(), held);
}

}  // namespace

Status Database::Execute(std::string_view sql_text, const std::vector<Variant>& params,
                         long* rows_affected) {
  long affected = 0;
  if (rows_affected) *rows_affected = 0;
  if (state_->closed) return Closed();
  ++state_->writes;
  std::shared_ptr<CachedStatement> parsed;
  JET_RETURN_IF_ERROR(ParseCached(*state_, sql_text, &parsed));
  const sql::Statement& st = parsed->statement;
  JET_RETURN_IF_ERROR(sql::CheckParameterCount(st, params.size()));
  if (std::holds_alternative<sql::SelectStatement>(st.body)) {
    return Status::Error(err::kInvalidArgument, "Cannot execute a select query.");
  }
  JetFile* file = state_->file.get();
  // Shared table-read and table-write locks on the statement's table for its
  // run, as Jet takes them for an action query [JL95][PG6.16].
  std::shared_ptr<const void> table_lock;
  JET_RETURN_IF_ERROR(LockStatementTable(file, st, &table_lock));
  // The statement is one change: every row it writes and every cascade, or
  // nothing.
  Pager* pager = file->pager();
  JET_RETURN_IF_ERROR(pager->BeginStatement());
  Status s = ExecuteStatement(file, st, parsed.get(), params, &affected);
  if (s.ok()) {
    s = pager->CommitTransaction();
  } else {
    (void)pager->RollbackTransaction();
  }
  if (!s.ok()) {
    file->ReloadCatalog();
    affected = 0;
  }
  if (rows_affected) *rows_affected = affected;
  return s;
}

Status Database::Flush() {
  if (state_->closed) return Closed();
  Pager* pager = state_->file->pager();
  if (pager->in_transaction()) return Status::OK();  // its commit is one
  return pager->Flush();
}

namespace {

Status ExecuteStatement(JetFile* file, const sql::Statement& st, CachedStatement* parsed,
                        const std::vector<Variant>& params, long* affected) {
  Status s;
  if (auto* d = std::get_if<sql::DeleteStatement>(&st.body)) {
    s = ExecuteDelete(file, *d, &parsed->query, params, affected);
  } else if (auto* i = std::get_if<sql::InsertStatement>(&st.body)) {
    s = ExecuteInsert(file, *i, params, affected);
  } else if (auto* u = std::get_if<sql::UpdateStatement>(&st.body)) {
    s = ExecuteUpdate(file, *u, &parsed->query, params, affected);
  } else if (auto* ct = std::get_if<sql::CreateTableStatement>(&st.body)) {
    s = CreateTable(*file, *ct);
    file->ReloadCatalog();
  } else if (auto* ci = std::get_if<sql::CreateIndexStatement>(&st.body)) {
    s = RefuseSystemTable(file, ci->table);
    if (s.ok()) s = CreateIndex(*file, *ci);
  } else {
    s = Status::Error(err::kInvalidArgument, "Cannot execute a select query.");
  }
  return s;
}

}  // namespace

Status Database::OpenRecordset(std::string_view sql_text, const std::vector<Variant>& params,
                               std::unique_ptr<Recordset>* out) {
  if (state_->closed) return Closed();
  std::shared_ptr<CachedStatement> parsed;
  JET_RETURN_IF_ERROR(ParseCached(*state_, sql_text, &parsed));
  const sql::Statement& st = parsed->statement;
  const auto* select = std::get_if<sql::SelectStatement>(&st.body);
  if (select == nullptr)
    return Status::Error(err::kInvalidArgument, "OpenRecordset takes a Select statement.");
  JET_RETURN_IF_ERROR(sql::CheckParameterCount(st, params.size()));
  std::unique_ptr<RecordsetState> rs = std::move(parsed->spare);
  if (rs == nullptr) rs = std::make_unique<RecordsetState>();
  rs->db = state_;
  rs->statement = parsed;
  // The first row's values come with the search, as a dynaset shows its
  // first row at once. One read batch: no other user's commit is written
  // meanwhile, and one written since the last batch empties the cache.
  ReadBatch batch(state_->file->pager());
  JET_RETURN_IF_ERROR(batch.status());
  JET_RETURN_IF_ERROR(SelectRows(state_->file.get(), select->table, select->where.get(), params,
                                 &parsed->query, &rs->table, &rs->keyset, &rs->current,
                                 &rs->ahead));
  rs->ahead_read = std::chrono::steady_clock::now();
  rs->ahead_writes = state_->writes;
  JET_RETURN_IF_ERROR(ResolveColumns(*rs->table, select->columns, &rs->columns));
  JET_RETURN_IF_ERROR(LockRecordsetTable(*state_, *rs->table, &rs->table_lock));
  rs->pos = 0;
  Link(*state_, rs.get());
  out->reset(new Recordset(std::move(rs)));
  return Status::OK();
}

// ---- Recordset ----

// Fields left by a recordset before (see RecycleState) are set in place,
// their names keeping their room.
Recordset::Recordset(std::unique_ptr<RecordsetState> state) : state_(std::move(state)) {
  const TableDef& def = state_->table->def();
  const std::vector<size_t>& columns = state_->columns;
  std::vector<Field>& fields = state_->fields;
  if (fields.size() > columns.size()) fields.erase(fields.begin() + columns.size(), fields.end());
  fields.reserve(columns.size());
  for (size_t i = 0; i < columns.size(); ++i) {
    const ColumnDef& col = def.columns[columns[i]];
    if (i == fields.size()) {
      fields.push_back(Field(this, columns[i], col.name, col.type));
      continue;
    }
    Field& f = fields[i];
    f.owner_ = this;
    f.column_ = columns[i];
    f.name_ = col.name;
    f.type_ = col.type;
  }
}

Recordset::~Recordset() {
  Close();
  RecycleState(std::move(state_));
}

void Recordset::Close() {
  if (state_->closed) return;
  state_->closed = true;
  state_->table_lock.reset();
  if (!state_->db->closed) Unlink(*state_->db, state_.get());
}

long Recordset::RecordCount() const { return static_cast<long>(state_->keyset.size()); }

bool Recordset::Eof() const { return state_->pos >= state_->keyset.size(); }

namespace {
// Jet serves pages from its cache for up to PageTimeout (5 s) before it
// looks whether another user wrote; rows read with the search are served
// for far less, and never after this database wrote anything.
constexpr std::chrono::milliseconds kRowsAheadFreshFor{100};

// The row at s->pos as the search read it, while that is fresh.
const std::vector<Variant>* RowAhead(const RecordsetState& s) {
  if (s.pos >= s.ahead.size() || s.ahead_writes != s.db->writes) return nullptr;
  if (std::chrono::steady_clock::now() - s.ahead_read > kRowsAheadFreshFor) return nullptr;
  return &s.ahead[s.pos];
}

Status LoadCurrent(RecordsetState* s) {
  s->current_stale = false;
  if (s->pos >= s->keyset.size()) {
    s->current.clear();
    return Status::OK();
  }
  if (const std::vector<Variant>* row = RowAhead(*s)) {
    s->current = *row;
    return Status::OK();
  }
  // Read over the values there: their texts keep their room, as the row
  // read again is mostly the same row or one of the same table.
  ReadBatch batch(s->table->pager());
  JET_RETURN_IF_ERROR(batch.status());
  Status st = s->table->ReadRow(s->keyset[s->pos], &s->current);
  if (st.ok()) return st;
  s->current.clear();
  if (st.number() == err::kNoCurrentRecord) return Status::Error(3167, "Record is deleted.");
  return st;
}
// The current row as it is now, after an Update saved it (a recordset is
// often closed right after its Update, so the row is read only if asked).
// A row that cannot be read stays to be read, so that Edit reports why.
Status FreshCurrent(RecordsetState* s) {
  if (!s->current_stale) return Status::OK();
  Status st = LoadCurrent(s);
  if (!st.ok()) s->current_stale = true;
  return st;
}
}  // namespace

Status Recordset::MoveFirst() {
  if (state_->closed) return Closed();
  if (state_->keyset.empty()) return NoCurrentRecord();
  CancelUpdate();
  state_->pos = 0;
  return LoadCurrent(state_.get());
}

Status Recordset::MoveNext() {
  if (state_->closed) return Closed();
  if (Eof()) return NoCurrentRecord();
  CancelUpdate();
  ++state_->pos;
  return LoadCurrent(state_.get());
}

Status Recordset::Fields(std::string_view name, Field** out) {
  for (Field& f : state_->fields) {
    if (sql::NamesEqual(f.Name(), name)) {
      *out = &f;
      return Status::OK();
    }
  }
  return Status::Error(err::kItemNotFound,
                       "Item not found in this collection. (no field '" + std::string(name) + "')");
}

size_t Recordset::FieldCount() const { return state_->fields.size(); }
Field* Recordset::FieldAt(size_t i) {
  return i < state_->fields.size() ? &state_->fields[i] : nullptr;
}

Status Recordset::Edit() {
  if (state_->closed) return Closed();
  if (IsSystemTableName(state_->table->name())) return SystemTableReadOnly(state_->table->name());
  if (!Eof()) JET_RETURN_IF_ERROR(FreshCurrent(state_.get()));
  if (Eof() || state_->current.empty()) return NoCurrentRecord();
  // Pessimistic, as DAO's LockEdits is by default: the row's page is locked
  // from Edit to Update or CancelUpdate, and another user's lock on it is
  // met here rather than at Update.
  if (JetLocks* locks = state_->db->file->locks()) {
    JET_RETURN_IF_ERROR(locks->LockPage(state_->keyset[state_->pos].page));
  }
  state_->buffer = state_->current;
  state_->written.assign(state_->buffer.size(), false);
  state_->mode = RecordsetState::Mode::kEdit;
  return Status::OK();
}

Status Recordset::AddNew() {
  if (state_->closed) return Closed();
  if (IsSystemTableName(state_->table->name())) return SystemTableReadOnly(state_->table->name());
  JetFile& file = *state_->db->file;
  JET_RETURN_IF_ERROR(NewRowValues(file, *state_->table, &state_->buffer));
  state_->written.assign(state_->buffer.size(), false);
  state_->mode = RecordsetState::Mode::kAdd;
  return Status::OK();
}

Status Recordset::Update() {
  if (state_->closed) return Closed();
  RecordsetState& s = *state_;
  if (s.mode == RecordsetState::Mode::kNone)
    return Status::Error(err::kUpdateWithoutEdit, "Update or CancelUpdate without AddNew or Edit.");
  // The buffer is dropped below whatever the outcome: its values move.
  RowValues values(s.buffer.size());
  for (size_t i = 0; i < s.buffer.size(); ++i)
    if (s.written[i]) values[i] = std::move(s.buffer[i]);
  JetFile& file = *s.db->file;
  ++s.db->writes;
  Status st;
  if (s.mode == RecordsetState::Mode::kEdit) {
    st = UpdateRow(file, *s.table, s.keyset[s.pos], values);
  } else {
    RowId id;
    st = InsertRow(file, *s.table, values, &id);
    if (st.ok()) s.keyset.push_back(id);
  }
  // A failed save drops the pending changes, as the registration expects.
  s.mode = RecordsetState::Mode::kNone;
  s.buffer.clear();
  if (!st.ok()) return st;
  s.current_stale = true;
  return Status::OK();
}

Status Recordset::Delete() {
  if (state_->closed) return Closed();
  RecordsetState& s = *state_;
  if (IsSystemTableName(s.table->name())) return SystemTableReadOnly(s.table->name());
  if (!Eof()) JET_RETURN_IF_ERROR(FreshCurrent(&s));  // a row deleted meanwhile: 3167
  if (Eof() || s.current.empty()) return NoCurrentRecord();
  CancelUpdate();
  ++s.db->writes;
  JET_RETURN_IF_ERROR(DeleteRow(*s.db->file, *s.table, s.keyset[s.pos]));
  // Read again when asked: the row is gone, so it is Jet's "deleted".
  s.current_stale = true;
  return Status::OK();
}

void Recordset::CancelUpdate() {
  // A transaction keeps its page locks to its end.
  if (state_->mode == RecordsetState::Mode::kEdit && !state_->db->closed) {
    JetLocks* locks = state_->db->file->locks();
    if (locks != nullptr && !state_->db->file->pager()->in_transaction()) locks->ReleasePageLocks();
  }
  state_->mode = RecordsetState::Mode::kNone;
  state_->buffer.clear();
}

// ---- Field ----

Variant Field::Value() const {
  RecordsetState& s = *owner_->state_;
  if (s.closed) return Null();
  if (s.mode != RecordsetState::Mode::kNone) return s.buffer[column_];
  if (!FreshCurrent(&s).ok()) return Null();  // a row no longer there shows Null
  if (column_ < s.current.size()) return s.current[column_];
  return Null();
}

Status Field::SetValue(const Variant& value) {
  RecordsetState& s = *owner_->state_;
  if (s.closed) return Closed();
  if (s.mode == RecordsetState::Mode::kNone)
    return Status::Error(err::kUpdateWithoutEdit, "Update or CancelUpdate without AddNew or Edit.");
  Variant typed;
  const ColumnDef& column = s.table->def().columns[column_];
  JET_RETURN_IF_ERROR(
      sql::CoerceToColumn(value, column.name, column.type, ColumnMaxChars(column), &typed));
  s.buffer[column_] = std::move(typed);
  s.written[column_] = true;
  return Status::OK();
}

}  // namespace jet
