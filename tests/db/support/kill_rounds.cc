#include "tests/db/support/kill_rounds.h"

#include <chrono>
#include <future>
#include <iostream>
#include <iterator>
#include <mutex>

#include "db/check/check.h"
#include "tests/support/files.h"
#include "tests/support/peers.h"

namespace agg::testing {

namespace {

constexpr int kFirstRows = 1000;       // rows 1..1000 before the first kill
constexpr int kImportRows = 150;       // rows a killed import brings
constexpr int kWideUpdateBelow = 901;  // Update ... where N < 901: 900 rows

// The file's K after a kill must be one of these (for an import: `before`
// plus a leading part of the rows it brings).
struct Outcome {
  KTable before;
  KTable after;
  bool prefix = false;  // any leading part of after's new rows may be there
};

std::string Describe(const KTable& want, const KTable& got) {
  for (const auto& [n, r] : want) {
    auto it = got.find(n);
    if (it == got.end()) return "row " + std::to_string(n) + " missing";
    if (!(it->second == r))
      return "row " + std::to_string(n) + " differs (M " + std::to_string(it->second.m) +
             ", want " + std::to_string(r.m) + ")";
  }
  for (const auto& [n, r] : got)
    if (!want.count(n)) return "row " + std::to_string(n) + " is extra";
  return "same";
}

// "" when `got` is a state the kill may leave.
std::string Judge(const Outcome& o, const KTable& got) {
  if (got == o.before || got == o.after) return "";
  if (o.prefix) {
    KTable partial = o.before;
    for (const auto& [n, r] : o.after) {
      if (o.before.count(n)) continue;
      partial[n] = r;
      if (got.size() < partial.size()) break;
      if (got == partial) return "";
    }
  }
  return "neither before (" + Describe(o.before, got) + ") nor after (" + Describe(o.after, got) +
         ")";
}

}  // namespace

void KillTest::SetUp() {
  path_ = dir_.File("kill.mdb");
  const std::string made = MakeKDatabase(path_, GetParam().fixture);
  if (made.find("absent") != std::string::npos) GTEST_SKIP() << made;
  ASSERT_EQ(made, "");
  rng_.seed(KillSeed(GetParam().name));
  KTable first;
  for (int n = 1; n <= kFirstRows; ++n) first[n] = MakeKRow(n, n % 37, 0, &rng_);
  const Change load = Import(first);
  const JetdbRun run = RunJetdb(load.args);
  ASSERT_EQ(run.status, 0) << run.err;
  model_ = load.after;
  next_ = kFirstRows + 1;
}

Change KillTest::Import(const KTable& rows) {
  const std::string csv = dir_.File("rows.csv");
  WriteKCsv(csv, rows);
  KTable after = model_;
  after.insert(rows.begin(), rows.end());
  return {{"import", path_, "K", csv}, after, "import of " + std::to_string(rows.size())};
}

Change KillTest::NextImport() {
  KTable rows;
  for (int i = 0; i < kImportRows; ++i, ++next_)
    rows[next_] = MakeKRow(next_, rng_() % 37, 0, &rng_);
  return Import(rows);
}

int32_t KillTest::SomeRow() {
  auto it = model_.begin();
  std::advance(it, rng_() % model_.size());
  return it->first;
}

// An insert, an edit or a delete of one row, each as likely.
Change KillTest::NextEdit() {
  KTable after = model_;
  const int kind = model_.size() < 10 ? 0 : rng_() % 3;
  if (kind == 0) {
    const int32_t n = next_++;
    const KRow r = MakeKRow(n, rng_() % 37, 1, &rng_);
    after[n] = r;
    return {{"exec", path_, "Insert into K (N, G, M, T, Memo) values (?, ?, ?, ?, ?)",
             std::to_string(n), std::to_string(r.g), "1", r.t, r.memo},
            after,
            "insert of " + std::to_string(n)};
  }
  const int32_t n = SomeRow();
  if (kind == 1) {
    const KRow r = MakeKRow(n, rng_() % 37, model_[n].m + 1, &rng_);
    after[n] = r;
    return {{"exec", path_, "Update K set G = ?, M = ?, T = ?, Memo = ? where N = ?",
             std::to_string(r.g), std::to_string(r.m), r.t, r.memo, std::to_string(n)},
            after,
            "edit of " + std::to_string(n)};
  }
  after.erase(n);
  return {{"exec", path_, "Delete from K where N = ?", std::to_string(n)},
          after,
          "delete of " + std::to_string(n)};
}

Change KillTest::NextWideUpdate() {
  KTable after = model_;
  const int32_t m = static_cast<int32_t>(rng_() % 100000);
  for (auto& [n, r] : after)
    if (n < kWideUpdateBelow) r.m = m;
  return {{"exec", path_, "Update K set M = ? where N < ?", std::to_string(m),
           std::to_string(kWideUpdateBelow)},
          after,
          "update of the rows below " + std::to_string(kWideUpdateBelow)};
}

Change KillTest::Next() {
  switch (GetParam().work) {
    case Work::kImport: return NextImport();
    case Work::kEdits: return NextEdit();
    case Work::kWideUpdate: return NextWideUpdate();
  }
  return {};
}

// How long one change takes unkilled, so that kills land inside it.
long KillTest::TypicalMicroseconds() {
  const Change c = Next();
  const auto start = std::chrono::steady_clock::now();
  const JetdbRun run = RunJetdb(c.args);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(run.status, 0) << run.err;
  model_ = c.after;
  return std::chrono::duration_cast<std::chrono::microseconds>(took).count();
}

// Runs `c` killed after `delay_us`; false (with a failure recorded) when
// the file it leaves is not a state it may leave.
bool KillTest::KillAndLook(const Change& c, long delay_us, int round) {
  const JetdbRun run = RunJetdb(c.args, delay_us);
  killed_ += run.killed;
  if (!run.killed && run.status != 0) {
    ADD_FAILURE() << "round " << round << ", " << c.what << ": jetdb failed: " << run.err;
    return false;
  }
  KTable got;
  const std::string read = ReadK(path_, &got);
  if (!read.empty()) {
    ADD_FAILURE() << "round " << round << ", " << c.what << " killed after " << delay_us
                  << " us: the next open: " << read;
    return false;
  }
  EXPECT_FALSE(JournalLeft(path_)) << "round " << round;
  const Outcome o{model_, c.after, GetParam().work == Work::kImport};
  const std::string verdict = run.killed ? Judge(o, got) : Judge({c.after, c.after}, got);
  if (!verdict.empty()) {
    ADD_FAILURE() << "round " << round << ", " << c.what
                  << (run.killed ? " killed after " + std::to_string(delay_us) + " us"
                                 : std::string(" (finished)"))
                  << ": " << verdict;
    return false;
  }
  // Our own check at once (it is quick), so that the first damaged round
  // is the one reported; the other judges see the kept copies at the end.
  std::vector<std::string> problems;
  jet::Status checked = jet::CheckDatabase(path_, &problems);
  if (!checked.ok() || !problems.empty()) {
    ADD_FAILURE() << "round " << round << ", " << c.what << " killed after " << delay_us
                  << " us: check: " << (checked.ok() ? problems.front() : checked.ToString())
                  << (problems.size() > 1 ? " (and more)" : "");
    return false;
  }
  model_ = got;
  Snapshot(round);
  return true;
}

// The file as the kill left it, judged later beside the others.
void KillTest::Snapshot(int round) {
  std::string bytes = ReadFileBytes(path_);
  const size_t hash = std::hash<std::string>{}(bytes);
  auto [first, last] = kept_bytes_.equal_range(hash);
  for (auto it = first; it != last; ++it) {
    if (it->second != bytes) continue;
    return;
  }
  const std::string copy = dir_.File("after" + std::to_string(round) + ".mdb");
  ASSERT_TRUE(WriteFileBytes(copy, bytes));
  snapshots_.push_back({copy, model_, round});
  kept_bytes_.emplace(hash, std::move(bytes));
}

// Every judge on every snapshot, two at a time (each judge is mostly its
// own start-up).
void KillTest::JudgeSnapshots() {
  if (!UseOracles()) return;
  std::mutex next_lock;
  size_t next = 0;
  auto worker = [&] {
    for (;;) {
      size_t i;
      {
        std::lock_guard<std::mutex> hold(next_lock);
        if (next == snapshots_.size()) return;
        i = next++;
      }
      snapshots_[i].verdict = JudgeK(snapshots_[i].path, snapshots_[i].rows);
    }
  };
  std::future<void> other = std::async(std::launch::async, worker);
  worker();
  other.get();
  // The first file a judge finds fault with; later ones mostly inherit it.
  for (const Kept& s : snapshots_) {
    if (s.verdict.empty()) continue;
    ADD_FAILURE() << "after round " << s.round << ":\n" << s.verdict;
    break;
  }
}

void KillTest::RunRounds() {
  const long typical = TypicalMicroseconds();
  const int rounds = KillCount(50);
  // On a busy machine a change can outlast the time measured for it, and
  // more runs end before their kill: rounds go on (up to twice as many)
  // until a third of them were killed.
  const int most_rounds = 2 * rounds;
  int round = 0;
  for (; round < most_rounds && (round < rounds || killed_ < rounds / 3); ++round) {
    // A few changes run to their end first: the kill then finds a file that
    // earlier changes of the same run have written.
    for (int i = rng_() % 3; GetParam().work == Work::kEdits && i > 0; --i) {
      const Change c = Next();
      const JetdbRun run = RunJetdb(c.args);
      ASSERT_EQ(run.status, 0) << c.what << ": " << run.err;
      model_ = c.after;
    }
    const Change c = Next();
    const long delay = static_cast<long>(rng_() % static_cast<unsigned>(typical * 12 / 10 + 1));
    if (!KillAndLook(c, delay, round)) break;
  }
  if (HasFailure()) return;  // the model no longer holds: judging the rest says nothing
  std::cout << GetParam().name << ": " << killed_ << " of " << round << " runs killed ("
            << "one change takes about " << typical << " us); " << snapshots_.size()
            << " distinct files for the judges\n";
  EXPECT_GE(killed_, rounds / 3) << "the kills mostly missed their change";
  JudgeSnapshots();
}

}  // namespace agg::testing
