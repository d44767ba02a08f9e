// The DAO-shaped API of the engine: Database, Recordset, Field.
//
// Contracts the update relies on:
// - Database::Open takes a path (relative to the current directory where
//   relative) and opens the file shared, readable and writable.
// - OpenRecordset gives a dynaset over a Select statement's rows: RecordCount
//   right after opening is 0 when there is no row and >= 1 otherwise.
// - Values passed as parameters bind the statement's `?` marks in order; a
//   value never becomes part of the statement's wording.
// - Fields are found by column name, letter case ignored.
// - Every failure is a Status with a number and a description.
// - The system tables (MSys*) are read-only here: a statement or recordset
//   that would write one fails with Jet's 3027 and changes nothing.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/status.h"
#include "db/variant.h"

namespace jet {

class JetFile;  // db/schema/jet_file.h, the engine's insides
class Recordset;
struct DatabaseState;
struct RecordsetState;

// When changes are waited for on disk. Every change is whole or absent
// after any stop either way (the rollback journal "<file>.jnl" beside the
// database); kNormal may lose, to a power cut, the changes made since the
// last durable point: the end of an Execute run by jetdb, Close, the
// outermost CommitTrans. kFull makes every change durable when it is made.
enum class SyncMode { kNormal, kFull };

struct OpenOptions {
  bool exclusive = false;  // no other process may open the file meanwhile
  bool read_only = false;
  SyncMode sync = SyncMode::kNormal;
  // False only for benchmarks measuring what the journal costs: a stop in
  // the middle of a change may then leave it half written.
  bool journal = true;
  // A page another user holds locked is tried again this many times, this
  // many milliseconds apart, before the change fails (Jet's LockRetry and
  // LockDelay).
  int lock_retry = 20;
  int lock_delay_ms = 100;
};

class Database {
 public:
  static Status Open(const std::string& path, const OpenOptions& options,
                     std::unique_ptr<Database>* out);
  static Status Open(const std::string& path, std::unique_ptr<Database>* out) {
    return Open(path, OpenOptions(), out);
  }
  // Over an engine file opened by the caller, e.g. over files of a test's own
  // (needs the engine's insides); `path` names it in messages.
  static Status Adopt(std::unique_ptr<JetFile> file, const std::string& path,
                      std::unique_ptr<Database>* out);
  // A new, empty database (Windows-1252, General sort order); fails if the file exists.
  static Status Create(const std::string& path, std::unique_ptr<Database>* out);

  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Delete, Insert, Update, Create Table and Create Index statements.
  Status Execute(std::string_view sql, const std::vector<Variant>& params = {},
                 long* rows_affected = nullptr);
  // A Select statement, as a dynaset.
  Status OpenRecordset(std::string_view sql, const std::vector<Variant>& params,
                       std::unique_ptr<Recordset>* out);
  Status OpenRecordset(std::string_view sql, std::unique_ptr<Recordset>* out) {
    return OpenRecordset(sql, {}, out);
  }
  // A durable point (see SyncMode); inside a transaction its commit is one.
  Status Flush();
  // Closes the database and every recordset still open on it; later calls fail.
  // A transaction still open is rolled back.
  void Close();

  // Transactions (DAO has them on the Workspace). Between BeginTrans and
  // CommitTrans every change is kept in memory and the file is written and
  // synced once, at the outermost CommitTrans; each statement and Update is
  // still all-or-nothing when it fails. Rollback drops every change since the
  // matching BeginTrans. They nest up to five deep (Jet's 3003 beyond);
  // CommitTrans or Rollback without one is Jet's 3034. The write lock is held
  // from the outermost BeginTrans to its end.
  Status BeginTrans();
  Status CommitTrans();
  Status Rollback();

  // The next reads see every change other users have made to the file since
  // (DAO's Idle with dbRefreshCache): the pages read so far are forgotten
  // when the header's commit slots or the file's length say another user
  // wrote. Inside a transaction it does nothing.
  Status RefreshCache();

  const std::string& path() const;
  std::shared_ptr<DatabaseState> state() const { return state_; }  // for tools and tests

 private:
  explicit Database(std::shared_ptr<DatabaseState> state);
  std::shared_ptr<DatabaseState> state_;
};

class Field {
 public:
  const std::string& Name() const { return name_; }
  ColumnType Type() const { return type_; }
  // The value in the current row, or in the row being edited or added.
  Variant Value() const;
  // Only while Edit or AddNew is pending; text converts to the column's type.
  Status SetValue(const Variant& value);

 private:
  friend class Recordset;
  Field(Recordset* owner, size_t column, std::string name, ColumnType type)
      : owner_(owner), column_(column), name_(std::move(name)), type_(type) {}
  Recordset* owner_;
  size_t column_;
  std::string name_;
  ColumnType type_;
};

class Recordset {
 public:
  ~Recordset();
  Recordset(const Recordset&) = delete;
  Recordset& operator=(const Recordset&) = delete;

  long RecordCount() const;
  Status MoveFirst();
  Status MoveNext();
  // DAO's EOF (the name EOF itself is a <cstdio> macro): past the last row.
  bool Eof() const;

  // The field of that column, letter case ignored; kItemNotFound otherwise.
  Status Fields(std::string_view name, Field** out);
  size_t FieldCount() const;
  Field* FieldAt(size_t i);

  Status Edit();    // current row open for change
  Status AddNew();  // new row open, columns at their defaults
  // Writes the open row at once; on failure nothing changes. The current
  // row is read again when next asked for (a Field value, Edit).
  Status Update();
  void CancelUpdate();
  // Deletes the current row at once (with its cascades); the recordset
  // stays on it, and reading it fails as Jet's 3167 until the next move.
  Status Delete();
  void Close();

 private:
  friend class Database;
  friend class Field;
  explicit Recordset(std::unique_ptr<RecordsetState> state);
  std::unique_ptr<RecordsetState> state_;  // holds the fields too
};

}  // namespace jet
