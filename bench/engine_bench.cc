// engine_bench: the engine's side of bench/engine-vs-peers, one job per
// process so that the script can time each as a whole process.
//
//   engine_bench build FILE ROWS [--batch N]   a new database with table Bench
//   engine_bench seek FILE COUNT               COUNT lookups of random Ids by index
//   engine_bench scan FILE COUNT               the same lookups by scanning the table
//   engine_bench range FILE COUNT --kind K     COUNT selective lookups (0.1 % of the
//                        build's rows each) through an index: K is prefix (Code
//                        like 'K123*'), between (Code between 'K12300000' and
//                        'K12399999') or ids (Id between n and n + ROWS/1000 - 1)
//   engine_bench range-scan FILE COUNT --kind K  the same lookups by scanning
//                        (--mapped: pages copied from a mapping of the file, not read calls)
//   engine_bench add FILE COUNT [--batch N] [--sync]
//                        COUNT rows through Recordset.AddNew/Update
//   engine_bench pages FILE COUNT              COUNT passes of pread over every 2 KiB
//                        page of the file once, in order: the floor a full
//                        export is measured against
//   engine_bench edit FILE COUNT [--batch N] [--sync]
//                        COUNT "Update ... where Id = ?" on random Ids of the build
//
// --batch N groups N changes in one BeginTrans/CommitTrans (default 1,000);
// --batch 0 makes every change its own, written at once and synced when the
// database closes (Jet's default for changes outside transactions); adding
// --sync syncs each change before the next (the table writer called directly,
// its pager told to). Each command prints one line: what it did, the time it
// took inside the process (closing included) and the time per operation.
//
// Table Bench: Id Long primary key (1..ROWS, inserted in order), Code
// Text(12) with a non-unique index (values in a scattered order, so index
// upkeep touches the whole tree), Name Text(40), Amount Double, Created
// Date/Time, Qty Long, Done Yes/No. (Amount is a Double, not a Currency:
// mdb-reader decodes Currency with arbitrary-precision arithmetic, which
// alone would dominate its time.)
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "db/dao.h"
#include "db/schema/jet_file.h"
#include "db/query/query.h"
#include "db/sql/parser.h"
#include "db/schema/table_writer.h"

namespace {

using jet::Status;
using jet::Variant;
using Clock = std::chrono::steady_clock;

// A small deterministic generator, so that every run builds the same file.
class Random {
 public:
  explicit Random(uint64_t seed) : s_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint64_t Next() {
    s_ ^= s_ << 13;
    s_ ^= s_ >> 7;
    s_ ^= s_ << 17;
    return s_;
  }
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>(Next() % n); }

 private:
  uint64_t s_;
};

const char* const kWords[] = {"alpha", "bravo", "carta", "delta", "eco",    "fiume",
                              "gamma", "hotel", "isola", "lago",  "monte",  "nave",
                              "oro",   "porto", "quota", "rosa",  "stampa", "torre"};

std::string NameFor(Random* r) {
  std::string s;
  int words = 2 + static_cast<int>(r->Below(4));
  for (int i = 0; i < words; ++i) {
    if (i) s.push_back(' ');
    s += kWords[r->Below(sizeof kWords / sizeof kWords[0])];
  }
  return s;
}

// Code of row `id`: a bijection of 1..ROWS scattered over the key space.
std::string CodeFor(uint32_t id) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "K%08u", static_cast<unsigned>((id * 2654435761u) % 100000007u));
  return buf;
}

std::vector<Variant> RowFor(uint32_t id, Random* r) {
  return {Variant(static_cast<int32_t>(id)),
          Variant(CodeFor(id)),
          Variant(NameFor(r)),
          Variant(static_cast<double>(r->Below(10000000)) / 100),
          Variant(jet::DateTime{36526.0 + r->Below(9000) + r->Below(86400) / 86400.0}),
          Variant(static_cast<int32_t>(r->Below(1000))),
          Variant(r->Below(2) == 1)};
}

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

void Report(const char* what, long count, double seconds) {
  std::printf("%s: %ld in %.3f s, %.2f us each\n", what, count, seconds,
              count ? seconds * 1e6 / count : 0.0);
}

// Runs `count` operations, each `batch` of them in one transaction of `t`
// (a Database or a Pager) when batch > 0.
template <typename Transactions, typename Op>
Status Batched(Transactions begin, Transactions commit, long count, long batch, Op op) {
  for (long i = 0; i < count; ++i) {
    if (batch > 0 && i % batch == 0) JET_RETURN_IF_ERROR(begin());
    JET_RETURN_IF_ERROR(op(i));
    if (batch > 0 && (i + 1 == count || (i + 1) % batch == 0)) JET_RETURN_IF_ERROR(commit());
  }
  return Status::OK();
}

template <typename Op>
Status Batched(jet::Database* db, long count, long batch, Op op) {
  std::function<Status()> begin = [db] { return db->BeginTrans(); };
  std::function<Status()> commit = [db] { return db->CommitTrans(); };
  return Batched(begin, commit, count, batch, op);
}

Status Build(const std::string& path, long rows, long batch) {
  std::remove(path.c_str());
  {
    std::unique_ptr<jet::Database> db;
    JET_RETURN_IF_ERROR(jet::Database::Create(path, &db));
    JET_RETURN_IF_ERROR(db->Execute(
        "Create Table Bench (Id Long Primary Key, Code Text(12), Name Text(40), Amount Double, "
        "Created DateTime, Qty Long, Done YesNo)"));
    JET_RETURN_IF_ERROR(db->Execute("Create Index ByCode on Bench (Code)"));
  }
  // Rows go straight to the table writer, which Execute and Update call too.
  std::unique_ptr<jet::JetFile> file;
  JET_RETURN_IF_ERROR(jet::JetFile::Open(path, jet::FileOptions(), &file));
  std::unique_ptr<jet::Table> table;
  JET_RETURN_IF_ERROR(file->OpenTable("Bench", &table));
  jet::Pager* pager = file->pager();
  std::function<Status()> begin = [pager] { return pager->BeginTransaction(); };
  std::function<Status()> commit = [pager] { return pager->CommitTransaction(); };
  Random r(1);
  auto insert = [&](long i) {
    std::vector<Variant> row = RowFor(static_cast<uint32_t>(i + 1), &r);
    return jet::InsertRow(*file, *table, jet::RowValues(row.begin(), row.end()));
  };
  Clock::time_point start = Clock::now();
  JET_RETURN_IF_ERROR(Batched(begin, commit, rows, batch, insert));
  Report("build", rows, Seconds(start));
  return Status::OK();
}

Status ParseWhere(const std::string& sql, jet::sql::Statement* st,
                  const jet::sql::SelectStatement** select) {
  JET_RETURN_IF_ERROR(jet::sql::Parse(sql, st));
  *select = std::get_if<jet::sql::SelectStatement>(&st->body);
  if (*select == nullptr) return Status::Error(jet::err::kInternal, "not a select: " + sql);
  return Status::OK();
}

// A parsed "Select * from Bench where Id = ?" and the file it runs on.
struct IdQuery {
  std::unique_ptr<jet::JetFile> file;
  jet::sql::Statement statement;
  const jet::sql::SelectStatement* select = nullptr;

  Status Open(const std::string& path, bool map_pages = false) {
    jet::FileOptions options;
    options.read_only = true;
    options.map_pages = map_pages;
    JET_RETURN_IF_ERROR(jet::JetFile::Open(path, options, &file));
    return ParseWhere("Select * from Bench where Id = ?", &statement, &select);
  }
  // Finds the row of `id` by the primary key (`seek`) or by a scan.
  Status Find(int32_t id, bool seek, bool* found) {
    std::vector<Variant> params{Variant(id)};
    std::unique_ptr<jet::QueryRows> q;
    JET_RETURN_IF_ERROR(
        jet::QueryRows::Open(file.get(), "Bench", select->where.get(), params, &q, seek));
    return q->Next(found);
  }
};

// The build's Ids are 1..n and adds use others, so n is the largest Id in
// 1..row count that exists: found by bisection with seeks.
Status BuiltIds(IdQuery* q, uint32_t* n) {
  std::unique_ptr<jet::Table> table;
  JET_RETURN_IF_ERROR(q->file->OpenTable("Bench", &table));
  uint32_t lo = 0, hi = table->RowCount();  // Id lo exists (0: none), hi + 1 does not matter
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo + 1) / 2;
    bool found = false;
    JET_RETURN_IF_ERROR(q->Find(static_cast<int32_t>(mid), true, &found));
    if (found)
      lo = mid;
    else
      hi = mid - 1;
  }
  if (lo == 0)
    return Status::Error(jet::err::kInvalidArgument, "Bench has none of the build's rows");
  *n = lo;
  return Status::OK();
}

// Looks up `count` random Ids of the build, reading each row.
Status Lookups(const std::string& path, long count, bool seek) {
  IdQuery q;
  JET_RETURN_IF_ERROR(q.Open(path));
  uint32_t ids = 0;
  JET_RETURN_IF_ERROR(BuiltIds(&q, &ids));
  Random r(2);
  long found = 0;
  Clock::time_point start = Clock::now();
  for (long i = 0; i < count; ++i) {
    bool has = false;
    JET_RETURN_IF_ERROR(q.Find(static_cast<int32_t>(1 + r.Below(ids)), seek, &has));
    found += has;
  }
  double s = Seconds(start);
  if (found != count)
    return Status::Error(jet::err::kInternal, "found " + std::to_string(found) + " of " +
                                                  std::to_string(count) + " Ids");
  Report(seek ? "seek" : "scan", count, s);
  return Status::OK();
}

// A selective lookup's where clause and its values for lookup number i
// (the same for a seek and a scan): a thousandth of the build's rows.
struct RangeLookup {
  std::string kind;
  uint32_t ids = 0;

  const char* Where() const {
    if (kind == "prefix") return "Select * from Bench where Code like ?";
    if (kind == "between") return "Select * from Bench where Code between ? and ?";
    return "Select * from Bench where Id between ? and ?";
  }
  // Codes are K and eight digits spread evenly over 0..10^8, so three
  // digits fixed leave a thousandth of them.
  std::vector<Variant> Params(Random* r) const {
    char digits[8];
    std::snprintf(digits, sizeof digits, "K%03u", static_cast<unsigned>(r->Below(1000)));
    if (kind == "prefix") return {Variant(std::string(digits) + "*")};
    if (kind == "between")
      return {Variant(std::string(digits) + "00000"), Variant(std::string(digits) + "99999")};
    const uint32_t width = std::max<uint32_t>(1, ids / 1000);
    const uint32_t first = 1 + r->Below(ids - width + 1);
    return {Variant(static_cast<int32_t>(first)), Variant(static_cast<int32_t>(first + width - 1))};
  }
  bool Known() const { return kind == "prefix" || kind == "between" || kind == "ids"; }
};

// `count` range lookups, every row found read whole; prints the rows found
// in all, so that a seek's run and a scan's can be compared.
Status RangeLookups(const std::string& path, long count, const std::string& kind, bool seek,
                    bool map_pages) {
  IdQuery ids_query;
  JET_RETURN_IF_ERROR(ids_query.Open(path, map_pages));
  RangeLookup lookup{kind};
  JET_RETURN_IF_ERROR(BuiltIds(&ids_query, &lookup.ids));
  jet::sql::Statement st;
  const jet::sql::SelectStatement* select = nullptr;
  JET_RETURN_IF_ERROR(ParseWhere(lookup.Where(), &st, &select));
  Random r(5);
  long rows = 0;
  std::string plan;
  Clock::time_point start = Clock::now();
  for (long i = 0; i < count; ++i) {
    std::unique_ptr<jet::QueryRows> q;
    JET_RETURN_IF_ERROR(jet::QueryRows::Open(ids_query.file.get(), "Bench", select->where.get(),
                                             lookup.Params(&r), &q, seek));
    plan = q->plan();
    for (bool has = true;;) {
      JET_RETURN_IF_ERROR(q->Next(&has));
      if (!has) break;
      ++rows;
    }
  }
  const double s = Seconds(start);
  const std::string label = (seek ? "range " : "range-scan ") + kind + " (" + plan + ")";
  Report(label.c_str(), count, s);
  std::printf("rows found: %ld\n", rows);
  return Status::OK();
}

// How the changes of add and edit are grouped.
struct Grouping {
  long batch = 1000;  // > 0: that many changes per transaction; 0: each alone
  bool sync = false;  // with batch 0: every change synced before the next
  const char* Name() const {
    return batch > 0 ? "in transactions" : sync ? "each alone, synced" : "each alone";
  }
};

// The build's Ids, and an Id past every row's (the row count grows with each add).
Status IdsOf(const std::string& path, uint32_t* built, uint32_t* next) {
  IdQuery q;
  JET_RETURN_IF_ERROR(q.Open(path));
  JET_RETURN_IF_ERROR(BuiltIds(&q, built));
  std::unique_ptr<jet::Table> table;
  JET_RETURN_IF_ERROR(q.file->OpenTable("Bench", &table));
  *next = (1u << 30) + table->RowCount();
  return Status::OK();
}

void ReportChanges(const char* what, const Grouping& g, long count, Clock::time_point start) {
  std::string label = std::string(what) + " (" + g.Name() + ")";
  Report(label.c_str(), count, Seconds(start));
}

// Synced changes go to the table writer directly, with the pager told to
// sync each change (the DAO layer leaves that to Jet's default: no).
Status SyncedChanges(const std::string& path, long count, bool add, uint32_t built, uint32_t next) {
  std::unique_ptr<jet::JetFile> file;
  JET_RETURN_IF_ERROR(jet::JetFile::Open(path, jet::FileOptions(), &file));
  file->pager()->set_sync_each_change(true);
  std::unique_ptr<jet::Table> table;
  JET_RETURN_IF_ERROR(file->OpenTable("Bench", &table));
  jet::sql::Statement st;
  const jet::sql::SelectStatement* select = nullptr;
  JET_RETURN_IF_ERROR(ParseWhere("Select * from Bench where Id = ?", &st, &select));
  Random r(add ? 3 : 4);
  for (long i = 0; i < count; ++i) {
    if (add) {
      std::vector<Variant> row = RowFor(next + static_cast<uint32_t>(i), &r);
      JET_RETURN_IF_ERROR(jet::InsertRow(*file, *table, jet::RowValues(row.begin(), row.end())));
      continue;
    }
    jet::RowValues values(table->def().columns.size());
    values[2] = Variant(NameFor(&r));
    values[5] = Variant(static_cast<int32_t>(r.Below(1000)));
    std::vector<Variant> params{Variant(static_cast<int32_t>(1 + r.Below(built)))};
    std::unique_ptr<jet::QueryRows> q;
    JET_RETURN_IF_ERROR(jet::QueryRows::Open(file.get(), "Bench", select->where.get(), params, &q));
    bool has = false;
    JET_RETURN_IF_ERROR(q->Next(&has));
    if (!has) return Status::Error(jet::err::kInternal, "an edit found no row");
    JET_RETURN_IF_ERROR(jet::UpdateRow(*file, *table, q->row_id(), values));
  }
  return Status::OK();
}

Status Add(const std::string& path, long count, const Grouping& g) {
  uint32_t built = 0, next = 0;
  JET_RETURN_IF_ERROR(IdsOf(path, &built, &next));
  Clock::time_point start = Clock::now();
  if (g.sync) {
    JET_RETURN_IF_ERROR(SyncedChanges(path, count, /*add=*/true, built, next));
    ReportChanges("add", g, count, start);
    return Status::OK();
  }
  std::unique_ptr<jet::Database> db;
  JET_RETURN_IF_ERROR(jet::Database::Open(path, &db));
  std::unique_ptr<jet::Recordset> rs;
  // A query that selects no row: the dynaset starts empty, as the
  // registration's lookups of new rows do.
  JET_RETURN_IF_ERROR(db->OpenRecordset("Select * from Bench where Id = 0", &rs));
  std::vector<jet::Field*> fields;
  for (size_t i = 0; i < rs->FieldCount(); ++i) fields.push_back(rs->FieldAt(i));
  Random r(3);
  auto add = [&](long i) {
    std::vector<Variant> row = RowFor(next + static_cast<uint32_t>(i), &r);
    JET_RETURN_IF_ERROR(rs->AddNew());
    for (size_t c = 0; c < fields.size() && c < row.size(); ++c)
      JET_RETURN_IF_ERROR(fields[c]->SetValue(row[c]));
    return rs->Update();
  };
  JET_RETURN_IF_ERROR(Batched(db.get(), count, g.batch, add));
  rs.reset();
  db.reset();  // the close syncs what is not synced yet
  ReportChanges("add", g, count, start);
  return Status::OK();
}

// Edits rows of the Ids the build made.
Status Edit(const std::string& path, long count, const Grouping& g) {
  uint32_t built = 0, next = 0;
  JET_RETURN_IF_ERROR(IdsOf(path, &built, &next));
  Clock::time_point start = Clock::now();
  if (g.sync) {
    JET_RETURN_IF_ERROR(SyncedChanges(path, count, /*add=*/false, built, next));
    ReportChanges("edit", g, count, start);
    return Status::OK();
  }
  std::unique_ptr<jet::Database> db;
  JET_RETURN_IF_ERROR(jet::Database::Open(path, &db));
  Random r(4);
  auto edit = [&](long) {
    long affected = 0;
    std::vector<Variant> params{Variant(NameFor(&r)), Variant(static_cast<int32_t>(r.Below(1000))),
                                Variant(static_cast<int32_t>(1 + r.Below(built)))};
    JET_RETURN_IF_ERROR(
        db->Execute("Update Bench set Name = ?, Qty = ? where Id = ?", params, &affected));
    if (affected != 1) return Status::Error(jet::err::kInternal, "an edit found no row");
    return Status::OK();
  };
  JET_RETURN_IF_ERROR(Batched(db.get(), count, g.batch, edit));
  db.reset();  // the close syncs what is not synced yet
  ReportChanges("edit", g, count, start);
  return Status::OK();
}

// Every page of the file read once per pass with one pread each.
Status ReadEveryPage(const std::string& path, long passes) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return Status::Error(jet::err::kFileNotFound, "cannot open '" + path + "'");
  const auto start = Clock::now();
  unsigned char page[jet::kPageSize];
  unsigned sum = 0;
  long pages = 0;
  for (long k = 0; k < passes; ++k) {
    for (off_t at = 0; pread(fd, page, sizeof page, at) == static_cast<ssize_t>(sizeof page);
         at += static_cast<off_t>(sizeof page)) {
      sum += page[0];  // the read is used
      ++pages;
    }
  }
  close(fd);
  const double secs = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("pages: %ld in %.3f s, %.2f us each (sum %u)\n", pages, secs, secs * 1e6 / pages,
              sum);
  return Status::OK();
}

int Usage() {
  std::fputs(
      "usage: engine_bench build FILE ROWS [--batch N]\n"
      "       engine_bench seek|scan FILE COUNT\n"
      "       engine_bench range|range-scan FILE COUNT --kind prefix|between|ids "
      "[--mapped]\n"
      "       engine_bench add|edit FILE COUNT [--batch N] [--sync]\n"
      "       engine_bench pages FILE COUNT\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args;
  Grouping g;
  std::string kind;
  bool map_pages = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--kind" && i + 1 < argc) {
      kind = argv[++i];
    } else if (a == "--mapped") {
      map_pages = true;
    } else if (a == "--batch" && i + 1 < argc) {
      g.batch = std::strtol(argv[++i], nullptr, 10);
    } else if (a == "--sync") {
      g.sync = true;
    } else {
      args.push_back(a);
    }
  }
  if (args.size() != 3 || g.batch < 0 || (g.sync && g.batch != 0)) return Usage();
  const std::string& command = args[0];
  const std::string& path = args[1];
  long count = std::strtol(args[2].c_str(), nullptr, 10);
  if (count <= 0) return Usage();
  Status s;
  if (command == "build" && !g.sync)
    s = Build(path, count, g.batch);
  else if (command == "seek" || command == "scan")
    s = Lookups(path, count, command == "seek");
  else if ((command == "range" || command == "range-scan") && RangeLookup{kind}.Known())
    s = RangeLookups(path, count, kind, command == "range", map_pages);
  else if (command == "add")
    s = Add(path, count, g);
  else if (command == "edit")
    s = Edit(path, count, g);
  else if (command == "pages")
    s = ReadEveryPage(path, count);
  else
    return Usage();
  if (!s.ok()) {
    std::fprintf(stderr, "engine_bench %s: %s\n", command.c_str(), s.ToString().c_str());
    return 1;
  }
  return 0;
}
