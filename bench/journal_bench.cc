// journal_bench: what the rollback journal costs a change, in one run.
//
//   journal_bench [--rows N] [--count C] [--rounds R] [--dir DIR]
//
// Builds a database of N rows (default 20,000) in table Bench (Id Long
// primary key, Code Text(12) with a non-unique index, Name Text(40), Qty
// Long), then times C adds (Recordset.AddNew/Update; default 1,000) and C
// edits ("Update ... where Id = ?" on random Ids), each its own change, the
// close included, in three ways: without a journal (OpenOptions::journal =
// false, the engine as it was before it had one), with the journal and the
// default sync (durable at the close), and with the journal and every change
// synced when made (--sync full). Each timing is on a fresh copy of the
// database; the ways alternate round after round (R rounds, default 3) so
// that a slow spell of a shared machine falls on all of them, and the
// median is kept. Prints microseconds per change and the ratio of each way
// to the one without a journal.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "db/dao.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using jet::Status;
using jet::Variant;

struct Way {
  const char* name;
  jet::OpenOptions options;
};

std::vector<Way> Ways() {
  jet::OpenOptions off, normal, full;
  off.journal = false;
  full.sync = jet::SyncMode::kFull;
  return {{"no journal", off}, {"journal, default sync", normal}, {"journal, --sync full", full}};
}

struct Options {
  int rows = 20000;
  int count = 1000;
  int rounds = 3;
  std::string dir;
};

std::string CodeFor(std::mt19937* r) { return "C" + std::to_string((*r)() % 1000000); }

Status Build(const std::string& path, int rows) {
  std::unique_ptr<jet::Database> db;
  JET_RETURN_IF_ERROR(jet::Database::Create(path, &db));
  JET_RETURN_IF_ERROR(db->Execute(
      "Create table Bench (Id long primary key, Code text(12), Name text(40), Qty long)"));
  JET_RETURN_IF_ERROR(db->Execute("Create index BenchCode on Bench (Code)"));
  std::mt19937 r(1);
  JET_RETURN_IF_ERROR(db->BeginTrans());
  for (int id = 1; id <= rows; ++id) {
    JET_RETURN_IF_ERROR(db->Execute("Insert into Bench (Id, Code, Name, Qty) values (?, ?, ?, ?)",
                                    {Variant(id), Variant(CodeFor(&r)),
                                     Variant("riga " + std::to_string(id)), Variant(id % 1000)}));
    if (id % 1000 == 0) {
      JET_RETURN_IF_ERROR(db->CommitTrans());
      JET_RETURN_IF_ERROR(db->BeginTrans());
    }
  }
  return db->CommitTrans();
}

Status Adds(jet::Database* db, int rows, int count) {
  std::unique_ptr<jet::Recordset> rs;
  JET_RETURN_IF_ERROR(db->OpenRecordset("Select * from Bench where Id = 0", &rs));
  std::mt19937 r(3);
  for (int i = 0; i < count; ++i) {
    JET_RETURN_IF_ERROR(rs->AddNew());
    JET_RETURN_IF_ERROR(rs->FieldAt(0)->SetValue(Variant(rows + 1 + i)));
    JET_RETURN_IF_ERROR(rs->FieldAt(1)->SetValue(Variant(CodeFor(&r))));
    JET_RETURN_IF_ERROR(rs->FieldAt(2)->SetValue(Variant(std::string("aggiunta"))));
    JET_RETURN_IF_ERROR(rs->FieldAt(3)->SetValue(Variant(i)));
    JET_RETURN_IF_ERROR(rs->Update());
  }
  return Status::OK();
}

Status Edits(jet::Database* db, int rows, int count) {
  std::mt19937 r(4);
  for (int i = 0; i < count; ++i) {
    long affected = 0;
    const int id = 1 + static_cast<int>(r() % static_cast<unsigned>(rows));
    JET_RETURN_IF_ERROR(db->Execute(
        "Update Bench set Name = ?, Qty = ? where Id = ?",
        {Variant("modifica " + std::to_string(i)), Variant(i), Variant(id)}, &affected));
    if (affected != 1) return Status::Error(jet::err::kInternal, "an edit found no row");
  }
  return Status::OK();
}

// Microseconds per change of `count` adds or edits on a fresh copy of `built`.
Status TimeOne(const std::string& built, const std::string& work, const Way& way, bool add,
               const Options& o, double* us) {
  fs::remove(work);
  fs::remove(work + ".jnl");
  fs::copy_file(built, work);
  const Clock::time_point start = Clock::now();
  std::unique_ptr<jet::Database> db;
  JET_RETURN_IF_ERROR(jet::Database::Open(work, way.options, &db));
  JET_RETURN_IF_ERROR(add ? Adds(db.get(), o.rows, o.count) : Edits(db.get(), o.rows, o.count));
  db.reset();  // the close: the durable point of the default sync
  *us = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / o.count;
  return Status::OK();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

bool ParseOptions(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return false;
    const char* v = argv[++i];
    if (a == "--rows")
      o->rows = std::atoi(v);
    else if (a == "--count")
      o->count = std::atoi(v);
    else if (a == "--rounds")
      o->rounds = std::atoi(v);
    else if (a == "--dir")
      o->dir = v;
    else
      return false;
  }
  return o->rows > 0 && o->count > 0 && o->rounds > 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseOptions(argc, argv, &o)) {
    std::fputs("usage: journal_bench [--rows N] [--count C] [--rounds R] [--dir DIR]\n", stderr);
    return 2;
  }
  const bool own_dir = o.dir.empty();
  if (own_dir)
    o.dir = (fs::temp_directory_path() / ("journal_bench." + std::to_string(::getpid()))).string();
  fs::create_directories(o.dir);
  const std::string built = o.dir + "/built.mdb", work = o.dir + "/work.mdb";
  fs::remove(built);
  Status s = Build(built, o.rows);
  const std::vector<Way> ways = Ways();
  // times[op][way]: one figure a round.
  std::vector<std::vector<std::vector<double>>> times(
      2, std::vector<std::vector<double>>(ways.size()));
  for (int round = 0; s.ok() && round < o.rounds; ++round) {
    for (int op = 0; s.ok() && op < 2; ++op) {
      for (size_t w = 0; s.ok() && w < ways.size(); ++w) {
        double us = 0;
        s = TimeOne(built, work, ways[w], op == 0, o, &us);
        times[op][w].push_back(us);
      }
    }
  }
  if (own_dir) fs::remove_all(o.dir);
  if (!s.ok()) {
    std::fprintf(stderr, "journal_bench: %s\n", s.ToString().c_str());
    return 1;
  }
  std::printf("%d changes of each kind, each its own, on a table of %d rows; median of %d rounds\n",
              o.count, o.rows, o.rounds);
  for (int op = 0; op < 2; ++op) {
    const double base = Median(times[op][0]);
    for (size_t w = 0; w < ways.size(); ++w) {
      const double m = Median(times[op][w]);
      std::printf("  %-5s %-24s %9.1f us per change   x%.2f of no journal\n",
                  op == 0 ? "add" : "edit", ways[w].name, m, m / base);
    }
  }
  return 0;
}
