// Readers beside a writer, each its own jetdb process: `jetdb export` and
// `jetdb check` in a loop while another process imports, edits and deletes.
// Rows come in groups of ten (G = N / 10) that the writer changes together:
// an import adds a group's rows one by one, in order; an edit sets V and the
// memo of a whole group in one statement (the memo's length follows V, so
// rows grow, shrink and move between pages); a delete drops a whole group.
// So every committed state has each group's rows 0..k-1, k = 10 for all but
// the group being imported, with one V, and each memo is the one its V
// gives: an export showing anything else read a state no one committed.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "tests/db/support/kill_table.h"
#include "tests/db/support/write_oracles.h"
#include "tests/support/command.h"
#include "tests/support/peers.h"
#include "tests/support/temp_dir.h"

namespace {

using agg::testing::CommandResult;
using agg::testing::TempDir;

constexpr int kGroupRows = 10;
constexpr int kWriterSteps = 120;

std::string MemoFor(int64_t v) {
  return std::string(20 + (v * 37) % 3000, static_cast<char>('a' + v % 26));
}

CommandResult Jetdb(const std::vector<std::string>& args) {
  agg::testing::Command command;
  command.argv = {agg::testing::JetdbPath()};
  command.argv.insert(command.argv.end(), args.begin(), args.end());
  command.environment = {{"LC_ALL", "C.UTF-8"}};
  return agg::testing::RunProgram(command);
}

// "" when the export `out` shows a committed state, else what is wrong.
std::string ExportProblem(const std::string& out) {
  struct Group {
    std::set<int64_t> members;
    std::set<int64_t> values;
  };
  std::map<int64_t, Group> groups;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    nlohmann::json row = nlohmann::json::parse(line, nullptr, false);
    if (row.is_discarded() || !row.contains("N")) return "not a row: " + line.substr(0, 80);
    const int64_t n = row["N"], g = row["G"], v = row["V"];
    if (g != n / kGroupRows) return "row " + std::to_string(n) + " in group " + std::to_string(g);
    if (row.value("Memo", std::string()) != MemoFor(v))
      return "row " + std::to_string(n) + ": a memo that is not V's";
    groups[g].members.insert(n % kGroupRows);
    groups[g].values.insert(v);
  }
  int partial = 0;
  for (const auto& [g, group] : groups) {
    const std::string name = "group " + std::to_string(g);
    if (group.values.size() != 1) return name + " has rows of more than one edit";
    if (*group.members.rbegin() + 1 != static_cast<int64_t>(group.members.size()))
      return name + " lacks a row before its last";
    if (group.members.size() != kGroupRows && ++partial > 1) return "two groups half there";
  }
  return "";
}

// The writer: imports, edits and deletes whole groups, one jetdb a change.
class Writer {
 public:
  Writer(const TempDir& dir, std::string path, uint32_t seed)
      : dir_(dir), path_(std::move(path)), rng_(seed) {}

  // One step; "" or what failed.
  std::string Step() {
    const unsigned kind = live_.size() < 5 ? 0 : rng_() % 4;
    std::vector<std::string> args;
    if (kind <= 1) {
      const int64_t g = next_group_++;
      const std::string csv = dir_.File("group.csv");
      std::ofstream rows(csv, std::ios::binary);
      rows << "N,G,V,Memo\n";
      for (int i = 0; i < kGroupRows; ++i)
        rows << g * kGroupRows + i << ',' << g << ",0," << MemoFor(0) << '\n';
      rows.close();
      args = {"import", path_, "R", csv};
      live_.push_back(g);
    } else {
      const size_t at = rng_() % live_.size();
      const std::string g = std::to_string(live_[at]);
      if (kind == 2) {
        const int64_t v = 1 + rng_() % 5000;
        args = {"exec",     path_, "Update R set V = ?, Memo = ? where G = ?", std::to_string(v),
                MemoFor(v), g};
      } else {
        args = {"exec", path_, "Delete from R where G = ?", g};
        live_.erase(live_.begin() + static_cast<long>(at));
      }
    }
    const CommandResult r = Jetdb(args);
    return r.ok() ? "" : agg::testing::CommandLine(args).substr(0, 60) + ": " + r.err;
  }

 private:
  const TempDir& dir_;
  std::string path_;
  std::mt19937 rng_;
  std::vector<int64_t> live_;
  int64_t next_group_ = 0;
};

// Runs `read` in a loop until `done`; records the first few failures.
struct ReaderLoop {
  std::atomic<int> runs{0};
  std::mutex lock;
  std::vector<std::string> failures;

  void Run(const std::atomic<bool>& done, const std::function<std::string()>& read) {
    while (!done) {
      const std::string problem = read();
      ++runs;
      if (problem.empty()) continue;
      std::lock_guard<std::mutex> hold(lock);
      if (failures.size() < 5) failures.push_back(problem.substr(0, 300));
    }
  }
};

TEST(ReadersWritersTest, ExportsShowOnlyCommittedStatesAndNothingFails) {
  TempDir dir;
  const std::string path = dir.File("rw.mdb");
  ASSERT_TRUE(Jetdb({"create", path}).ok());
  ASSERT_TRUE(
      Jetdb({"exec", path, "Create table R (N long primary key, G long, V long, Memo memo)"}).ok());
  ASSERT_TRUE(Jetdb({"exec", path, "Create index RG on R (G)"}).ok());
  Writer writer(dir, path, agg::testing::KillSeed("readers and writers"));

  std::atomic<bool> done{false};
  ReaderLoop exports, checks;
  std::thread exporter([&] {
    exports.Run(done, [&] {
      const CommandResult r = Jetdb({"export", "--json", path, "R"});
      if (!r.ok()) return "export: " + r.err;
      const std::string problem = ExportProblem(r.out);
      return problem.empty() ? problem : "export: " + problem;
    });
  });
  std::thread checker([&] {
    checks.Run(done, [&] {
      const CommandResult r = Jetdb({"check", path});
      return r.ok() ? std::string() : "check: " + r.out + r.err;
    });
  });
  std::vector<std::string> writer_failures;
  for (int i = 0; i < kWriterSteps; ++i) {
    const std::string failure = writer.Step();
    if (!failure.empty() && writer_failures.size() < 5) writer_failures.push_back(failure);
  }
  done = true;
  exporter.join();
  checker.join();

  std::cout << kWriterSteps << " changes; beside them " << exports.runs << " exports and "
            << checks.runs << " checks\n";
  EXPECT_EQ(writer_failures, std::vector<std::string>{});
  EXPECT_EQ(exports.failures, std::vector<std::string>{});
  EXPECT_EQ(checks.failures, std::vector<std::string>{});
  EXPECT_GT(exports.runs, 10) << "the readers hardly ran beside the writer";
  EXPECT_EQ(agg::testing::CheckerProblems(path), "");
}

}  // namespace
