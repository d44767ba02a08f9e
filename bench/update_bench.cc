// update_bench: the whole update run against a large installation, beside
// copying the same files with cp alone, in one process run.
//
//   update_bench [--no-sync] [--reports R] [--procedures P] [--stampe N]...
//                [--bytes B] [--repeat K] [--dir DIR]
//
// Builds once, with our engine, for each size N of Stampe given (--stampe
// may be repeated), an installation whose Stampe has N rows and a package of
// R report files of B bytes with P catalogue rows each (half of them
// installed already). With --dir, the installations built there are kept
// and used again by a later run with the same sizes.
//
// Then it makes, for every size, 2K copies of the installation (K for cp,
// K for the run), syncs, times `cp` of the report files and the template
// into the data folder and the update run alternately, each on a copy of
// its own, size after size, and deletes the copies only at the end. For
// each size it prints:
//   - the medians, the spread (fastest and slowest) and their ratio, and the
//     ratio of each run to the cp timed just before it (the two share the
//     machine's state of the moment: the steadier figure on a busy machine);
//   - the processor time of each, which leaves out waiting for the disk
//     (with the "discard" mount option, freeing the blocks of a replaced or
//     truncated file waits for the disk to trim them, and how long that
//     takes varies from minute to minute on a shared machine);
//   - how the run's time splits between deploying files (CopyFile,
//     ReplaceFile, DeleteFile) and the rest (the databases, chiefly);
//   - the pages the run read from its database files (the engine's own
//     count, mapped pages and read calls alike).
//
// Why nothing is deleted before the timing: ext4 without a journal will not
// reuse an inode freed less than a minute ago (five minutes more while the
// inode's table block is not yet written back), and it finds that out by
// looking at each such inode, one by one, every time it allocates one in
// that block group. Restoring a fresh copy (rm -rf, cp -a) right before each
// timed step deleted some two thousand files moments before it, and every
// file the timed step created paid a walk over those thousands: half the
// time of a copy-then-rename loop went there. A real installation has no
// such flood of deletions behind it. So all copies of all sizes are made
// first, and a run of the benchmark that starts less than six minutes after
// it last deleted anything (its copies, an installation it built again, its
// temporary folder) waits before it times anything (a marker in the
// temporary folder tells when); deletions by other programs it cannot see.
//
// The sync matters too: files still only in memory are overwritten or
// replaced without freeing any disk block, while an installation's files
// are on disk (and with the "discard" mount option each freed extent is
// trimmed then and there). Each timed step is synced after it, outside the
// timing, so that the next one does not pay for its writeback. Alternating
// cp and the run lets a slow spell of the machine fall on both.
//
// The engine makes its changes durable (fdatasync). Building the
// installation skips those syncs, since nothing there is measured; the timed
// runs keep them, unless --no-sync asks to see the run without them (a
// diagnosis of where the time goes, not the measure the target is about).
#include <dlfcn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "db/page/page_file.h"
#include "tools/demo/demo_installation.h"
#include "update/file_system.h"
#include "update/run_host.h"
#include "update/update_run.h"

namespace {

std::atomic<uint64_t> g_syncs{0};
std::atomic<bool> g_skip_syncs{false};

}  // namespace

// Counts the engine's syncs and skips them where asked.
extern "C" int fdatasync(int fd) {
  g_syncs.fetch_add(1, std::memory_order_relaxed);
  if (g_skip_syncs.load()) return 0;
  return static_cast<int>(syscall(SYS_fdatasync, fd));
}

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Options {
  int reports = 1000;
  int procedures = 3;
  std::vector<int> sizes;  // of Stampe; 100,000 when none is given
  size_t bytes = 64 * 1024;
  int repeat = 5;
  bool no_sync = false;
  std::string dir;
};

class QuietHost : public aggiornamento::RunHost {
 public:
  std::string InstallationFolder() override { return demo::kInstallationFolder; }
  void SetBusy(bool) override {}
  void ShowMessage(const std::string& text) override { message = text; }
  std::string message;
};

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// The host file system, with the time spent deploying files (copies,
// replacements, deletions) and in the other file calls kept apart.
class TimedFileSystem : public aggiornamento::FileSystem {
 public:
  explicit TimedFileSystem(std::unique_ptr<aggiornamento::FileSystem> base)
      : base_(std::move(base)) {}

  double deploy_seconds = 0;
  double other_seconds = 0;

  jet::Status HostPath(const std::string& path, std::string* host) override {
    return Timed(&other_seconds, [&] { return base_->HostPath(path, host); });
  }
  jet::Status CheckRegularOrAbsent(const std::string& path) override {
    return Timed(&other_seconds, [&] { return base_->CheckRegularOrAbsent(path); });
  }
  jet::Status OpenForReading(const std::string& path,
                             std::unique_ptr<aggiornamento::InputFile>* out) override {
    return Timed(&other_seconds, [&] { return base_->OpenForReading(path, out); });
  }
  jet::Status StartListing(const std::string& pattern,
                           std::unique_ptr<aggiornamento::Listing>* out) override {
    return Timed(&other_seconds, [&] { return base_->StartListing(pattern, out); });
  }
  jet::Status DeleteFile(const std::string& path) override {
    return Timed(&deploy_seconds, [&] { return base_->DeleteFile(path); });
  }
  jet::Status DeleteTemporary(const std::string& path) override {
    return Timed(&deploy_seconds, [&] { return base_->DeleteTemporary(path); });
  }
  jet::Status CopyFile(const std::string& from, const std::string& to) override {
    return Timed(&deploy_seconds, [&] { return base_->CopyFile(from, to); });
  }
  jet::Status ReplaceFile(const std::string& from, const std::string& to) override {
    return Timed(&deploy_seconds, [&] { return base_->ReplaceFile(from, to); });
  }
  jet::Status LockFolder(const std::string& path, int wait_ms,
                         std::unique_ptr<aggiornamento::FolderLock>* out) override {
    return Timed(&other_seconds, [&] { return base_->LockFolder(path, wait_ms, out); });
  }

 private:
  template <typename Call>
  static jet::Status Timed(double* total, Call call) {
    auto start = Clock::now();
    jet::Status s = call();
    *total += Seconds(start);
    return s;
  }

  std::unique_ptr<aggiornamento::FileSystem> base_;
};

int Shell(const std::string& command) { return std::system(command.c_str()); }

std::string Quote(const std::string& s) { return "'" + s + "'"; }

struct Spread {
  double median, fastest, slowest;
};

Spread SpreadOf(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return Spread{v[v.size() / 2], v.front(), v.back()};
}

double Median(std::vector<double> v) { return SpreadOf(std::move(v)).median; }

bool ParseOptions(int argc, char** argv, Options* o) {
  int i = 1;
  if (i < argc && std::string(argv[i]) == "--no-sync") {
    o->no_sync = true;
    ++i;
  }
  for (; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    long value = std::strtol(argv[i + 1], nullptr, 10);
    if (flag == "--reports")
      o->reports = static_cast<int>(value);
    else if (flag == "--procedures")
      o->procedures = static_cast<int>(value);
    else if (flag == "--stampe")
      o->sizes.push_back(static_cast<int>(value));
    else if (flag == "--bytes")
      o->bytes = static_cast<size_t>(value);
    else if (flag == "--repeat")
      o->repeat = static_cast<int>(value);
    else if (flag == "--dir")
      o->dir = argv[i + 1];
    else
      return false;
  }
  if (o->sizes.empty()) o->sizes.push_back(100000);
  return i == argc && o->repeat > 0 &&
         std::all_of(o->sizes.begin(), o->sizes.end(), [](int n) { return n > 0; });
}

// Every copy the timed steps need, made before any of them (see above).
bool MakeCopies(const std::string& pristine, const std::vector<std::string>& copies) {
  for (const std::string& copy : copies) {
    if (Shell("cp -a " + Quote(pristine) + " " + Quote(copy)) != 0) return false;
  }
  return Shell("sync") == 0;
}

// Processor time (user and system) of this process or of its finished children.
double CpuSeconds(int who) {
  struct rusage u;
  getrusage(who, &u);
  auto sec = [](const struct timeval& t) {
    return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6;
  };
  return sec(u.ru_utime) + sec(u.ru_stime);
}

double TimeCp(const std::string& work, double* cpu) {
  std::string pkg = work + "/pacchetto", data = work + "/wine/drive_c/Programmi/Tarvigo/Dati";
  double cpu_before = CpuSeconds(RUSAGE_CHILDREN);
  auto start = Clock::now();
  Shell("cp " + Quote(pkg) + "/3*.rpt " + Quote(data + "/Reports/") + " && cp " +
        Quote(pkg + "/TempTarvigo.mdb") + " " + Quote(data + "/Upgrade/"));
  double seconds = Seconds(start);
  *cpu = CpuSeconds(RUSAGE_CHILDREN) - cpu_before;
  return seconds;
}

struct RunResult {
  double seconds = 0, cpu_seconds = 0, deploy_seconds = 0, other_file_seconds = 0;
  uint64_t pages_read = 0, syncs = 0;
  std::string message;
};

RunResult TimeRun(const std::string& work) {
  RunResult r;
  setenv("WINEPREFIX", (work + "/wine").c_str(), 1);
  fs::path previous = fs::current_path();
  fs::current_path(work + "/pacchetto");
  QuietHost host;
  TimedFileSystem files(aggiornamento::NewHostFileSystem());
  aggiornamento::UpdateRun run(&files);
  uint64_t before = jet::PagesReadFromFiles(), syncs_before = g_syncs.load();
  double cpu_before = CpuSeconds(RUSAGE_SELF);
  auto start = Clock::now();
  jet::Status s = run.Run(host);
  r.seconds = Seconds(start);
  r.cpu_seconds = CpuSeconds(RUSAGE_SELF) - cpu_before;
  r.pages_read = jet::PagesReadFromFiles() - before;
  r.syncs = g_syncs.load() - syncs_before;
  r.deploy_seconds = files.deploy_seconds;
  r.other_file_seconds = files.other_seconds;
  fs::current_path(previous);
  r.message = s.ok() ? host.message : "setup failure: " + s.ToString();
  return r;
}

constexpr char kParamsFile[] = "bench-params";

// When this benchmark last deleted anything, for the next run of it to
// wait until those inodes are no longer passed over (see above): the
// kernel's window for an inode whose table block is still dirty, and a
// second more.
constexpr std::chrono::seconds kInodeRecency{361};

fs::path DeletionMarker() { return fs::temp_directory_path() / "update_bench.deleted"; }

// Every deletion of this benchmark goes through here, so that the marker
// tells the next run of it about each.
void RemoveTree(const std::string& path) {
  if (!fs::exists(path)) return;
  fs::remove_all(path);
  if (FILE* f = std::fopen(DeletionMarker().c_str(), "w")) std::fclose(f);
}

// Waits until kInodeRecency has passed since the marker was written.
void WaitForRecentDeletions() {
  std::error_code ec;
  auto written = fs::last_write_time(DeletionMarker(), ec);
  if (ec) return;
  auto age = fs::file_time_type::clock::now() - written;
  if (age >= kInodeRecency || age < decltype(age)::zero()) return;
  double wait = std::chrono::duration<double>(kInodeRecency - age).count();
  std::printf("waiting:    %.0f s, since this benchmark deleted files moments ago\n", wait);
  std::fflush(stdout);
  std::this_thread::sleep_for(kInodeRecency - age);
}

std::string Params(const Options& o, int stampe) {
  return std::to_string(o.reports) + " " + std::to_string(o.procedures) + " " +
         std::to_string(stampe) + " " + std::to_string(o.bytes);
}

// Builds the pristine installation, or keeps the one a previous run with
// the same sizes left under --dir. Returns whether it was kept.
bool BuildOrReuse(const Options& o, int stampe, const std::string& pristine) {
  std::string marker = pristine + "/" + kParamsFile;
  std::string previous;
  if (FILE* f = std::fopen(marker.c_str(), "r")) {
    char buf[128] = {};
    previous = std::fgets(buf, sizeof buf, f) ? buf : "";
    std::fclose(f);
  }
  if (previous == Params(o, stampe)) return true;
  RemoveTree(pristine);
  g_skip_syncs = true;
  demo::DemoPaths paths;
  jet::Status s =
      demo::BuildDemo(pristine, demo::ScaledDemo(o.reports, o.procedures, stampe, o.bytes), &paths);
  if (!s.ok()) {
    std::fprintf(stderr, "update_bench: building the installation: %s\n", s.ToString().c_str());
    return false;
  }
  if (FILE* f = std::fopen(marker.c_str(), "w")) {
    std::fputs(Params(o, stampe).c_str(), f);
    std::fclose(f);
  }
  return false;
}

void PrintTimes(const char* what, const std::vector<double>& times, int repeat) {
  Spread s = SpreadOf(times);
  std::printf("%-12s%.3f s (median of %d; fastest %.3f, slowest %.3f; in order:", what, s.median,
              repeat, s.fastest, s.slowest);
  for (double t : times) std::printf(" %.3f", t);
  std::printf(")\n");
}

// One size of Stampe: its installation, its copies and its timings.
struct Size {
  int stampe = 0;
  std::string pristine;
  std::vector<std::string> cp_copies, run_copies;
  std::vector<double> cp_times, run_times, deploy_times, other_file_times, cp_cpu, run_cpu;
  RunResult last;
  bool same_reads = true;
};

// Builds (or keeps) the installation of one size and names its copies.
bool Prepare(const Options& o, const std::string& work, Size* size) {
  std::string dir = o.dir + "/stampe-" + std::to_string(size->stampe);
  size->pristine = dir + "/pristine";
  auto start = Clock::now();
  bool reused = BuildOrReuse(o, size->stampe, size->pristine);
  if (!reused && !fs::exists(size->pristine + "/" + kParamsFile)) return false;
  std::printf(
      "installation: %d reports x %zu bytes, catalogue %d rows, Stampe %d rows (%s in %.1f s)\n",
      o.reports, o.bytes, o.reports * o.procedures, size->stampe, reused ? "reused" : "built",
      Seconds(start));
  std::string prefix = work + "/" + std::to_string(size->stampe);
  for (int k = 0; k < o.repeat; ++k) {
    size->cp_copies.push_back(prefix + "-cp-" + std::to_string(k));
    size->run_copies.push_back(prefix + "-run-" + std::to_string(k));
  }
  return true;
}

void TimeSize(const Options& o, Size* size) {
  for (int k = 0; k < o.repeat; ++k) {
    double cpu = 0;
    size->cp_times.push_back(TimeCp(size->cp_copies[k], &cpu));
    size->cp_cpu.push_back(cpu);
    Shell("sync");
    RunResult r = TimeRun(size->run_copies[k]);
    Shell("sync");
    if (k > 0 && r.pages_read != size->last.pages_read) size->same_reads = false;
    size->run_times.push_back(r.seconds);
    size->run_cpu.push_back(r.cpu_seconds);
    size->deploy_times.push_back(r.deploy_seconds);
    size->other_file_times.push_back(r.other_file_seconds);
    size->last = r;
  }
}

void Report(const Options& o, const Size& size) {
  std::printf("== Stampe of %d rows\n", size.stampe);
  double cp = Median(size.cp_times), run = Median(size.run_times);
  double deploy = Median(size.deploy_times), other_files = Median(size.other_file_times);
  double per_report = static_cast<double>(size.last.pages_read) / o.reports;
  PrintTimes("cp alone:", size.cp_times, o.repeat);
  PrintTimes("update run:", size.run_times, o.repeat);
  std::vector<double> pair_ratios;
  for (int k = 0; k < o.repeat; ++k) pair_ratios.push_back(size.run_times[k] / size.cp_times[k]);
  Spread pairs = SpreadOf(pair_ratios);
  std::printf(
      "ratio:      %.2f x cp, medians (target <= 2)%s; run over the cp just before it: "
      "median %.2f, from %.2f to %.2f\n",
      run / cp, o.no_sync ? ", WITHOUT the engine's syncs" : "", pairs.median, pairs.fastest,
      pairs.slowest);
  std::printf(
      "run split:  deploying files %.3f s (%.2f x cp), other file calls %.3f s, "
      "databases and the rest %.3f s (medians)\n",
      deploy, deploy / cp, other_files, run - deploy - other_files);
  std::printf(
      "processor:  cp %.3f s, run %.3f s (medians; user and system, waits for the disk left out)\n",
      Median(size.cp_cpu), Median(size.run_cpu));
  std::printf("syncs:      %llu%s\n", static_cast<unsigned long long>(size.last.syncs),
              o.no_sync ? " (skipped)" : "");
  std::printf("page reads: %llu%s, %.2f per report, %.3f per report and log2(Stampe)\n",
              static_cast<unsigned long long>(size.last.pages_read),
              size.same_reads ? "" : " (differed between runs)", per_report,
              per_report / std::log2(size.stampe));
  std::printf("message:    %s\n",
              size.last.message.substr(0, size.last.message.find('\n')).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseOptions(argc, argv, &o)) {
    std::fprintf(stderr,
                 "usage: update_bench [--no-sync] [--reports R] [--procedures P] [--stampe N]... "
                 "[--bytes B] [--repeat K] [--dir DIR]\n");
    return 2;
  }
  bool own_dir = o.dir.empty();
  if (own_dir) {
    std::string t = (fs::temp_directory_path() / "update-bench-XXXXXX").string();
    if (mkdtemp(t.data()) == nullptr) return 1;
    o.dir = t;
  }
  std::string work = o.dir + "/work";
  std::vector<Size> sizes(o.sizes.size());
  for (size_t i = 0; i < sizes.size(); ++i) {
    sizes[i].stampe = o.sizes[i];
    if (!Prepare(o, work, &sizes[i])) return 1;
  }
  RemoveTree(work);  // left by a run that was stopped
  fs::create_directories(work);
  auto start = Clock::now();
  for (const Size& size : sizes) {
    for (const auto* copies : {&size.cp_copies, &size.run_copies}) {
      if (MakeCopies(size.pristine, *copies)) continue;
      std::fprintf(stderr, "update_bench: copying the installation failed\n");
      return 1;
    }
  }
  std::printf("copies:      %d of each size, made and synced in %.1f s before any timing\n",
              2 * o.repeat, Seconds(start));

  WaitForRecentDeletions();
  g_skip_syncs = o.no_sync;
  for (Size& size : sizes) TimeSize(o, &size);
  RemoveTree(work);
  bool completed = true;
  for (const Size& size : sizes) {
    Report(o, size);
    completed = completed && size.last.message.rfind("Aggiornamento Completato!!", 0) == 0;
  }
  if (own_dir) RemoveTree(o.dir);
  return completed ? 0 : 1;
}
