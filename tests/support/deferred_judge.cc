/*
 * Writes a test's database file and the verdict expected of it into a folder, for judging later.
 * JudgesDeferred tells which build needs that, and DeferJudgement makes the record, a pair of
 * files sharing one fresh name. Failures come back as false with a reason, so the caller can fail
 * the test.
 */
#include "tests/support/deferred_judge.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "tests/support/command.h"
#include "tests/support/files.h"

namespace agg::testing {
namespace {

const char* VerdictName(Verdict v) {
  switch (v) {
    case Verdict::kClean: return "clean";
    case Verdict::kDamaged: return "damaged";
    case Verdict::kCleanButIndexes: return "clean-but-indexes";
    case Verdict::kReadable: return "readable";
  }
  return "?";
}

// "<program>-<random>-<n>": unique among every test program's records.
std::string RecordName() {
  // The random number is drawn once per process and the counter is atomic, so calls from several
  // threads still get different names.
  static const unsigned run = std::random_device{}();
  static std::atomic<int> count{0};
  return std::filesystem::path(ThisProgram()).stem().string() + "-" + std::to_string(run) + "-" +
         std::to_string(++count);
}

std::string CurrentTest() {
  const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
  return t ? std::string(t->test_suite_name()) + "." + t->name() : "(no test)";
}

}  // namespace

bool JudgesDeferred() {
#ifdef _WIN32
  return true;
#else
  return false;
#endif
}

bool DeferJudgement(const std::string& file, Verdict verdict, std::string* why,
                    const std::string& peer, const std::string& table, long rows) {
  const char* dir = std::getenv("AGG_DEFERRED_JUDGE_DIR");
  if (dir == nullptr || *dir == '\0') {
    *why = "the judges do not run here and AGG_DEFERRED_JUDGE_DIR is not set, so " + file +
           " cannot be judged (scripts/wine-test sets it)";
    return false;
  }
  std::string bytes = ReadFileBytes(file);
  std::string name = std::string(dir) + "/" + RecordName();
  std::string judge = "test " + CurrentTest() + "\nverdict " + VerdictName(verdict) + "\n";
  // For example "rows mdb-json 3 Orders". Without a peer, table and rows are ignored.
  if (!peer.empty()) judge += "rows " + peer + " " + std::to_string(rows) + " " + table + "\n";
  // An empty read counts as a failure. The .judge file is written last, so it is made only once
  // its database copy is in place.
  if (bytes.empty() || !WriteFileBytes(name + ".mdb", bytes) ||
      !WriteFileBytes(name + ".judge", judge)) {
    *why = "cannot hand " + file + " to the judges in " + dir;
    return false;
  }
  return true;
}

}  // namespace agg::testing
