// A table whose every committed state a test can name, for tests where
// jetdb is killed or read while another process writes: table K (N long
// primary key, G long indexed, M long, T text, Memo memo) in a database file,
// its rows held by the test as a model, jetdb runs on it that may be killed
// with SIGKILL after a chosen delay, and the judges of a file it left.
#pragma once

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "db/variant.h"
#include "tests/db/support/write_oracles.h"
#include "tests/support/temp_dir.h"

namespace agg::testing {

struct KRow {
  int32_t g = 0;
  int32_t m = 0;
  std::string t;
  std::string memo;
  bool operator==(const KRow&) const = default;
};
using KTable = std::map<int32_t, KRow>;

// The columns of K, for the row oracles.
const std::vector<ColumnInfo>& KColumns();
// Rows of a model as the oracles take them.
std::vector<std::vector<jet::Variant>> KValueRows(const KTable& rows);
// Row N's values as the writers make them: the memo of some rows spans
// long-value pages.
KRow MakeKRow(int32_t n, int32_t g, int32_t m, std::mt19937* rng);

// Makes table K (and its index on G) in `path`: a new database when
// `fixture` is "", else a copy of that fixture. "" on success, else why not.
std::string MakeKDatabase(const std::string& path, const std::string& fixture);

// Writes `rows` as a CSV file for `jetdb import`.
void WriteKCsv(const std::string& path, const KTable& rows);

// Opens `path` through the engine (which finishes or undoes a change a
// killed writer left), reads K and closes it. "" on success, else why not.
std::string ReadK(const std::string& path, KTable* rows);

struct JetdbRun {
  bool killed = false;  // SIGKILL ended it before it finished
  int status = -1;      // its exit status when it ended by itself
  std::string err;
};
// jetdb with `args`, killed with SIGKILL `kill_after_us` microseconds after
// its start unless it ended first (0: never killed).
JetdbRun RunJetdb(const std::vector<std::string>& args, long kill_after_us = 0);

// What every judge says of `path`, whose K must hold `rows` (the checker,
// the verifier and the other readers of the format); "" when all are content.
std::string JudgeK(const std::string& path, const KTable& rows);

// The leftovers of a change that a finished open must have cleared.
bool JournalLeft(const std::string& path);

// A seed from AGG_KILL_SEED, else a random one; printed with `what` so that
// a failing run can be repeated.
uint32_t KillSeed(const char* what);
// AGG_KILLS when set (a longer run), else `fallback`.
int KillCount(int fallback);

}  // namespace agg::testing
