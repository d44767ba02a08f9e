/*
 * Carries out the jetdb commands on a database file, writing results to the caller's stream and
 * handing failures back as a Status. Listing, schema, export and query open the file read-only,
 * while Exec and Import open it as a jet::Database with the caller's sync mode. Export and Query
 * share one path: open the rows, resolve column names to indexes, then let RowText and WriteRows
 * produce the output. Import turns the CSV header into one parameterised Insert and runs it per
 * record through RowImport, which groups the rows into transactions. Totals are written once the
 * work has succeeded.
 */
#include "tools/jetdb/commands.h"

#ifndef _WIN32
#include <ext/stdio_filebuf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <fstream>
#include <memory>

#include "db/check/check.h"
#include "db/dao.h"
#include "db/page/journal.h"
#include "db/page/page_file.h"
#include "db/schema/compact.h"
#include "db/schema/jet_file.h"
#include "db/query/query.h"
#include "db/sql/parser.h"
#include "tools/common/program_io.h"
#include "tools/jetdb/csv.h"
#include "tools/jetdb/format.h"
#include "tools/jetdb/row_pipeline.h"
#include "tools/jetdb/row_text.h"

namespace jetdb {
namespace {

using jet::Status;

Status OpenReadOnly(const std::string& file, std::unique_ptr<jet::JetFile>* out) {
  jet::FileOptions options;
  options.read_only = true;
  return jet::JetFile::Open(file, options, out);
}

// A regular file opened for reading; anything else (a FIFO, whose open
// would wait for a writer, a device) is refused without waiting.
Status OpenRegularInput(const std::string& path, std::unique_ptr<std::istream>* out) {
#ifdef _WIN32
  auto in = std::make_unique<std::ifstream>();
  agg::OpenForReading(path, in.get());
  // A failed open shows only in the stream's state, so that is tested here.
  if (!*in) return Status::Error(jet::err::kFileNotFound, "Could not find file '" + path + "'.");
  *out = std::move(in);
  return Status::OK();
#else
  auto refuse = [&](mode_t mode) {
    return Status::Error(jet::err::kCannotOpen, "Could not open '" + path + "': it is " +
                                                    jet::NonRegularFileKind(mode) +
                                                    ", not a CSV file.");
  };
  struct stat st;
  // Looked at before opening, since the open itself can act on a device. A path that stat cannot
  // reach falls through to open, which reports it.
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return refuse(st.st_mode);
  // The path may be replaced between stat and open. O_NONBLOCK keeps the open from waiting on a
  // FIFO in that case, and fstat then judges the file actually opened, not the name.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Status::Error(jet::err::kFileNotFound, "Could not find file '" + path + "'.");
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return refuse(st.st_mode);
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // The stream owns the descriptor from here and closes it.
  struct FdStream : std::istream {
    // The istream base is built before the member buf, so it starts with a null buffer. Attaching
    // buf in the body also clears the bad state that the null buffer left.
    explicit FdStream(int fd) : std::istream(nullptr), buf(fd, std::ios::in) { rdbuf(&buf); }
    __gnu_cxx::stdio_filebuf<char> buf;
  };
  *out = std::make_unique<FdStream>(fd);
  return Status::OK();
#endif
}

// Every value goes in as text, in the order given, which is the order the statement's parameters
// take them.
std::vector<jet::Variant> TextValues(const std::vector<std::string>& values) {
  return std::vector<jet::Variant>(values.begin(), values.end());
}

// Only text and binary columns show a length: one of length 50 gets "(50)" after its type name.
std::string TypeText(const jet::ColumnDef& c) {
  std::string t = jet::ColumnTypeName(c.type);
  if (c.type == jet::ColumnType::kText || c.type == jet::ColumnType::kBinary)
    t += "(" + std::to_string(c.length) + ")";
  if (c.is_autonumber()) t += " AutoNumber";
  return t;
}

// Index definitions refer to columns by number, which need not be the position in `columns`. A
// number that matches no column is printed as, say, "#7", so the listing carries on.
std::string ColumnName(const jet::TableDef& def, uint16_t number) {
  int i = def.ColumnIndexByNumber(number);
  return i < 0 ? "#" + std::to_string(number) : def.columns[i].name;
}

// A logical index supplies the name and kind; the real index it points to supplies the columns and
// flags.
void PrintIndexes(const jet::TableDef& def, std::ostream& out) {
  for (const jet::LogicalIndexDef& li : def.logical_indexes) {
    // Keeps the lookup below within real_indexes; an entry pointing past its end is left out of
    // the listing.
    if (li.real_index >= def.real_indexes.size()) continue;
    const jet::RealIndexDef& ri = def.real_indexes[li.real_index];
    out << "  index " << li.name << ":";
    // One label at most: a primary or foreign key is not also marked unique, even when its real
    // index is.
    if (li.kind == jet::kLogicalIndexPrimary)
      out << " primary key";
    else if (li.kind == jet::kLogicalIndexForeign)
      out << " foreign key";
    else if (ri.unique())
      out << " unique";
    if (ri.ignore_nulls()) out << " ignore nulls";
    out << " (";
    for (size_t i = 0; i < ri.columns.size(); ++i) {
      if (i) out << ", ";
      out << ColumnName(def, ri.columns[i].column_number);
      if (!ri.columns[i].ascending) out << " desc";
    }
    out << ")\n";
  }
}

Status PrintTableSchema(jet::JetFile* db, const std::string& name, std::ostream& out) {
  std::unique_ptr<jet::Table> table;
  JET_RETURN_IF_ERROR(db->OpenTable(name, &table));
  const jet::TableDef& def = table->def();
  // The row count comes from the table definition; no rows are read for it.
  out << "table " << table->name() << " (" << def.row_count << " rows)\n";
  for (const jet::ColumnDef& c : def.columns) out << "  " << c.name << "  " << TypeText(c) << "\n";
  PrintIndexes(def, out);
  return Status::OK();
}

// Indexes of the selected columns in the table's order, or every column.
Status SelectedColumns(const jet::TableDef& def, const std::vector<std::string>& names,
                       std::vector<size_t>* out) {
  out->clear();
  // No names means all columns in table order. Export relies on this by passing an empty list.
  if (names.empty()) {
    for (size_t i = 0; i < def.columns.size(); ++i) out->push_back(i);
    return Status::OK();
  }
  // Indexes come out in the order of `names`, and a name given twice yields its index twice.
  for (const std::string& n : names) {
    int i = def.FindColumn(n);
    // Jet takes a name it cannot resolve as a parameter with no value, hence this error for an
    // unknown column.
    if (i < 0)
      return Status::Error(jet::err::kTooFewParameters,
                           "Too few parameters. Expected 1. (no column '" + n + "')");
    out->push_back(static_cast<size_t>(i));
  }
  return Status::OK();
}

Status PrintRows(jet::QueryRows* rows, const std::vector<size_t>& columns, bool json,
                 std::ostream& out) {
  RowText text(*rows->table(), columns, json);
  return WriteRows(rows, &text, out);
}

}  // namespace

Status Tables(const std::string& file, bool with_system, std::ostream& out) {
  std::unique_ptr<jet::JetFile> db;
  JET_RETURN_IF_ERROR(OpenReadOnly(file, &db));
  const jet::Catalog* catalog;
  JET_RETURN_IF_ERROR(db->GetCatalog(&catalog));
  for (const jet::CatalogObject& o : catalog->objects())
    if (o.is_table() && (with_system || !o.is_system())) out << o.name << '\n';
  return Status::OK();
}

Status Schema(const std::string& file, const std::string& table, std::ostream& out) {
  std::unique_ptr<jet::JetFile> db;
  JET_RETURN_IF_ERROR(OpenReadOnly(file, &db));
  // An empty name stands for all user tables. They are printed as they are reached, so a failure
  // part way leaves the earlier ones in the output.
  if (!table.empty()) return PrintTableSchema(db.get(), table, out);
  const jet::Catalog* catalog;
  JET_RETURN_IF_ERROR(db->GetCatalog(&catalog));
  for (const jet::CatalogObject* o : catalog->UserTables())
    JET_RETURN_IF_ERROR(PrintTableSchema(db.get(), o->name, out));
  return Status::OK();
}

Status Export(const std::string& file, const std::string& table, bool json, std::ostream& out) {
  std::unique_ptr<jet::JetFile> db;
  JET_RETURN_IF_ERROR(OpenReadOnly(file, &db));
  std::unique_ptr<jet::QueryRows> rows;
  // No condition and no parameters, so the whole table is exported.
  JET_RETURN_IF_ERROR(jet::QueryRows::Open(db.get(), table, nullptr, {}, &rows));
  std::vector<size_t> columns;
  JET_RETURN_IF_ERROR(SelectedColumns(rows->table()->def(), {}, &columns));
  return PrintRows(rows.get(), columns, json, out);
}

Status Query(const std::string& file, const std::string& sql,
             const std::vector<std::string>& values, std::ostream& out) {
  jet::sql::Statement statement;
  // The statement is parsed, and its kind and parameter count checked, before the file is opened,
  // so a mistake in the SQL is reported without touching the database.
  JET_RETURN_IF_ERROR(jet::sql::Parse(sql, &statement));
  // Points into `statement`, which must therefore outlive `select`; null when the body holds
  // another kind of statement.
  const auto* select = std::get_if<jet::sql::SelectStatement>(&statement.body);
  if (select == nullptr)
    return Status::Error(jet::err::kInvalidArgument,
                         "jetdb query takes a Select statement; use jetdb exec for others.");
  JET_RETURN_IF_ERROR(jet::sql::CheckParameterCount(statement, values.size()));
  std::unique_ptr<jet::JetFile> db;
  JET_RETURN_IF_ERROR(OpenReadOnly(file, &db));
  std::unique_ptr<jet::QueryRows> rows;
  JET_RETURN_IF_ERROR(jet::QueryRows::Open(db.get(), select->table, select->where.get(),
                                           TextValues(values), &rows));
  std::vector<size_t> columns;
  JET_RETURN_IF_ERROR(SelectedColumns(rows->table()->def(), select->columns, &columns));
  return PrintRows(rows.get(), columns, /*json=*/true, out);
}

// Changes the sync mode alone; the other options keep their defaults.
jet::OpenOptions WithSync(jet::SyncMode sync) {
  jet::OpenOptions options;
  options.sync = sync;
  return options;
}

Status Exec(const std::string& file, const std::string& sql, const std::vector<std::string>& values,
            std::ostream& out, jet::SyncMode sync) {
  std::unique_ptr<jet::Database> db;
  JET_RETURN_IF_ERROR(jet::Database::Open(file, WithSync(sync), &db));
  long affected = 0;
  // `affected` is printed only when the statement succeeds; a failure returns before any output.
  JET_RETURN_IF_ERROR(db->Execute(sql, TextValues(values), &affected));
  out << affected << '\n';
  return Status::OK();
}

Status Create(const std::string& file) {
  std::unique_ptr<jet::Database> db;
  return jet::Database::Create(file, &db);
}

namespace {

// The CSV's rows are added in transactions of this many. Outside one each
// row is its own write of the file; in one the file is written and synced
// once per batch. A batch stays small so that its pages held in memory stay
// few, and the write lock is let go between batches for other users.
constexpr long kImportBatchRows = 1000;

// The header row: every column named, none twice.
Status ReadHeader(CsvReader* reader, const std::string& csv, std::vector<CsvField>* header) {
  std::string error;
  // Next returns false when there is no record left. A malformed record returns true with `error`
  // set, so both must be looked at.
  if (!reader->Next(header, &error))
    return Status::Error(jet::err::kInvalidArgument, csv + ": no header row of column names");
  // The header is examined only if it was read without error, so the first problem found is the
  // one reported.
  if (error.empty()) error = HeaderProblem(*header);
  if (error.empty()) return Status::OK();
  return Status::Error(jet::err::kInvalidArgument,
                       csv + ", line " + std::to_string(reader->line()) + ": " + error);
}

// Table T with header a,b gives "Insert into [T] ([a], [b]) values (?, ?)". Every header field
// must hold a name, which ReadHeader has checked, because each is dereferenced here. Row values
// travel as parameters and never become part of the SQL.
std::string InsertStatement(const std::string& table, const std::vector<CsvField>& header) {
  std::string sql = "Insert into [" + table + "] (";
  std::string marks;
  for (size_t i = 0; i < header.size(); ++i) {
    sql += (i ? ", [" : "[") + *header[i] + "]";
    marks += i ? ", ?" : "?";
  }
  return sql + ") values (" + marks + ")";
}

// The rows of the CSV after its header, added to the database in batches.
class RowImport {
 public:
  // `db` and `reader` are borrowed and must outlive this object. The reader must already be past
  // the header, and `columns` is the header's field count, against which each record is measured.
  RowImport(jet::Database* db, CsvReader* reader, std::string csv, std::string sql, size_t columns)
      : db_(db), reader_(reader), csv_(std::move(csv)), sql_(std::move(sql)), columns_(columns) {}

  // Adds every row. At a row that is malformed or refused, the rows of its
  // batch before it are committed and the error names its line.
  Status Run() {
    std::vector<CsvField> record;
    std::string error;
    while (reader_->Next(&record, &error)) {
      if (error.empty()) error = ShapeProblem(record, columns_);
      Status s = error.empty() ? Add(record) : Status::Error(jet::err::kInvalidArgument, error);
      if (!s.ok()) return Stop(s);
      // With 2500 rows, this commits after rows 1000 and 2000, and the call after the loop commits
      // the last 500. With exactly 2000, that last call finds an empty batch and does nothing.
      if (in_batch_ == kImportBatchRows) JET_RETURN_IF_ERROR(EndBatch());
    }
    return EndBatch();
  }

  // Counts committed rows only, not those in an open batch.
  long added() const { return committed_; }

 private:
  Status Add(const std::vector<CsvField>& record) {
    // The transaction begins with the first row of a batch, not at the end of the previous one, so
    // none is opened when the input ends on a batch boundary.
    if (in_batch_ == 0) {
      JET_RETURN_IF_ERROR(db_->BeginTrans());
      batch_first_line_ = reader_->line();
    }
    params_.clear();
    // A field without a value becomes a default Variant, which keeps it distinct from a field
    // holding an empty string.
    for (const CsvField& f : record) params_.push_back(f ? jet::Variant(*f) : jet::Variant());
    // A statement that fails inside the transaction leaves it as it was.
    JET_RETURN_IF_ERROR(db_->Execute(sql_, params_));
    // Set only after the insert succeeds, so the range in a commit error ends at the last row
    // accepted.
    batch_last_line_ = reader_->line();
    ++in_batch_;
    return Status::OK();
  }

  // Commits the batch. Should that fail, its rows are not in the file: the
  // error names their lines.
  Status EndBatch() {
    if (in_batch_ == 0) return Status::OK();
    Status s = db_->CommitTrans();
    if (!s.ok())
      return Status::Error(s.number(), csv_ + ", lines " + std::to_string(batch_first_line_) + "-" +
                                           std::to_string(batch_last_line_) + ": " +
                                           s.description() + " (those " + Rows(in_batch_) +
                                           " are not added; " + Rows(committed_) +
                                           " added before them)");
    // Counters move only after a successful commit, so the message above still reports the failed
    // batch and the earlier rows separately.
    committed_ += in_batch_;
    in_batch_ = 0;
    return Status::OK();
  }

  // The failure at the current line, once the rows before it are kept.
  Status Stop(const Status& failure) {
    const std::string where = csv_ + ", line " + std::to_string(reader_->line()) + ": ";
    // Committing first lets the message count this batch too: if row 1501 is refused, the 500 rows
    // before it are committed and the text says 1500 rows were added. If the commit itself fails,
    // its error is returned in place of `failure`.
    JET_RETURN_IF_ERROR(EndBatch());
    return Status::Error(failure.number(), where + failure.description() + " (" + Rows(committed_) +
                                               " added before it)");
  }

  static std::string Rows(long n) { return std::to_string(n) + (n == 1 ? " row" : " rows"); }

  jet::Database* db_;
  CsvReader* reader_;
  const std::string csv_;
  const std::string sql_;
  const size_t columns_;
  // Refilled for each row; kept as a member so its storage is reused.
  std::vector<jet::Variant> params_;
  long in_batch_ = 0;  // rows added in the open transaction
  int batch_first_line_ = 0;
  int batch_last_line_ = 0;
  long committed_ = 0;
};

}  // namespace

Status Import(const std::string& file, const std::string& table, const std::string& csv,
              std::ostream& out, jet::SyncMode sync) {
  std::unique_ptr<std::istream> in;
  // The CSV is opened and its header checked before the database is opened, so an unusable CSV
  // leaves the database alone.
  JET_RETURN_IF_ERROR(OpenRegularInput(csv, &in));
  CsvReader reader(*in);
  std::vector<CsvField> header;
  JET_RETURN_IF_ERROR(ReadHeader(&reader, csv, &header));
  std::unique_ptr<jet::Database> db;
  JET_RETURN_IF_ERROR(jet::Database::Open(file, WithSync(sync), &db));
  RowImport rows(db.get(), &reader, csv, InsertStatement(table, header), header.size());
  // On failure no count is printed, but batches already committed stay in the file; the error text
  // says how many rows that is.
  JET_RETURN_IF_ERROR(rows.Run());
  out << rows.added() << '\n';
  return Status::OK();
}

Status Check(const std::string& file, std::ostream& out, bool* clean) {
  jet::CheckReport report;
  // Problems in the database are not a failure of the command: they are listed, the Status is OK
  // and `clean` carries the verdict. If the check cannot be carried out, `clean` is left unset.
  JET_RETURN_IF_ERROR(jet::CheckDatabase(file, &report));
  for (const std::string& p : report.problems) out << p << '\n';
  out << file << ": " << report.problem_count << " problems (" << report.stats.pages << " pages, "
      << report.stats.tables << " tables, " << report.stats.rows << " rows, "
      << report.stats.index_entries << " index entries)\n";
  *clean = report.clean();
  return Status::OK();
}

Status Compact(const std::string& source, const std::string& target, std::ostream& out) {
  jet::CompactStats stats;
  JET_RETURN_IF_ERROR(jet::CompactDatabase(source, target, &stats));
  // Gives the target's page count beside the source's, so the effect of compacting can be read
  // from one line.
  out << target << ": " << stats.target_pages << " pages (" << source << ": " << stats.source_pages
      << "), " << stats.tables << " tables, " << stats.rows << " rows\n";
  return Status::OK();
}

}  // namespace jetdb
