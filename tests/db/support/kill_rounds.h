// The rounds of a kill test: jetdb killed with SIGKILL at random moments
// while it imports, edits rows one by one or updates 900 rows in one
// statement, on a new file or a fixture copy. After each kill the next open
// through the engine must find every finished change, none half made; each
// file a kill left is kept and judged by every judge at the end. Seeded
// (AGG_KILL_SEED repeats a run); AGG_KILLS sets the kills per case for a
// longer run (scripts/kill-test).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "tests/db/support/kill_table.h"
#include "tests/support/temp_dir.h"

namespace agg::testing {

enum class Work { kImport, kEdits, kWideUpdate };

struct KillCase {
  const char* name;
  const char* fixture;  // "" = a new database
  Work work;
};
inline void PrintTo(const KillCase& c, std::ostream* os) { *os << c.name; }

// One change jetdb makes, and the table after it.
struct Change {
  std::vector<std::string> args;
  KTable after;
  std::string what;
};

class KillTest : public ::testing::TestWithParam<KillCase> {
 protected:
  void SetUp() override;
  // The rounds: kills, each followed by a look at the file; then the judges.
  void RunRounds();

 private:
  Change Import(const KTable& rows);
  Change NextImport();
  Change NextEdit();
  Change NextWideUpdate();
  Change Next();
  int32_t SomeRow();
  long TypicalMicroseconds();
  bool KillAndLook(const Change& c, long delay_us, int round);
  void Snapshot(int round);
  void JudgeSnapshots();

  struct Kept {
    std::string path;
    KTable rows;
    int round;
    std::string verdict;
  };

  TempDir dir_;
  std::string path_;
  std::mt19937 rng_;
  KTable model_;
  int32_t next_ = 1;
  int killed_ = 0;
  std::vector<Kept> snapshots_;
  // The bytes of each kept snapshot, by their hash: a kill that undid its
  // change mostly leaves the file as the round before, and the same bytes
  // get the same verdict.
  std::unordered_multimap<size_t, std::string> kept_bytes_;
};

}  // namespace agg::testing
