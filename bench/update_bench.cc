// update_bench: the whole update run against a large installation, beside
// copying the same files with cp alone, in one process run.
//
//   update_bench [--no-sync] [--reports R] [--procedures P] [--stampe N] [--bytes B]
//                [--repeat K] [--dir DIR]
//
// Builds once, with our engine, an installation whose Stampe has N rows and
// a package of R report files of B bytes with P catalogue rows each (half of
// them installed already). Then, K times, on a fresh copy each time: times
// `cp` of the report files and the template into the data folder, and
// times the update run. With --dir, the installation built there is kept
// and used again by a later run with the same sizes. Prints the medians, their ratio, and the pages the
// run read from its database files (every pread of the process during the
// run: the engine is its only user).
//
// The engine makes each saved row durable (fdatasync). Building the
// installation skips those syncs, since nothing there is measured; the timed
// runs keep them, unless --no-sync asks to see the run without them (a
// diagnosis of where the time goes, not the measure the target is about).
#include <dlfcn.h>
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
#include <vector>

#include "tools/demo/demo_installation.h"
#include "update/run_host.h"
#include "update/update_run.h"

namespace {

std::atomic<uint64_t> g_preads{0};
std::atomic<uint64_t> g_syncs{0};
std::atomic<bool> g_skip_syncs{false};

}  // namespace

// Counts the engine's page reads: this definition comes before libc's.
extern "C" ssize_t pread(int fd, void* buf, size_t count, off_t offset) {
  g_preads.fetch_add(1, std::memory_order_relaxed);
  return static_cast<ssize_t>(syscall(SYS_pread64, fd, buf, count, offset));
}
extern "C" ssize_t pread64(int fd, void* buf, size_t count, off_t offset) {
  return pread(fd, buf, count, offset);
}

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
  int stampe = 100000;
  size_t bytes = 64 * 1024;
  int repeat = 3;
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

int Shell(const std::string& command) { return std::system(command.c_str()); }

std::string Quote(const std::string& s) { return "'" + s + "'"; }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

bool ParseOptions(int argc, char** argv, Options* o) {
  int i = 1;
  if (i < argc && std::string(argv[i]) == "--no-sync") {
    o->no_sync = true;
    ++i;
  }
  for (; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    long value = std::strtol(argv[i + 1], nullptr, 10);
    if (flag == "--reports") o->reports = static_cast<int>(value);
    else if (flag == "--procedures") o->procedures = static_cast<int>(value);
    else if (flag == "--stampe") o->stampe = static_cast<int>(value);
    else if (flag == "--bytes") o->bytes = static_cast<size_t>(value);
    else if (flag == "--repeat") o->repeat = static_cast<int>(value);
    else if (flag == "--dir") o->dir = argv[i + 1];
    else return false;
  }
  return i == argc && o->repeat > 0;
}

// A fresh copy of the pristine demo at `work`.
void Restore(const std::string& pristine, const std::string& work) {
  fs::remove_all(work);
  Shell("cp -a " + Quote(pristine) + " " + Quote(work));
}

double TimeCp(const std::string& work) {
  std::string pkg = work + "/pacchetto", data = work + "/wine/drive_c/Programmi/Tarvigo/Dati";
  auto start = Clock::now();
  Shell("cp " + Quote(pkg) + "/3*.rpt " + Quote(data + "/Reports/") + " && cp " +
        Quote(pkg + "/TempTarvigo.mdb") + " " + Quote(data + "/Upgrade/"));
  return Seconds(start);
}

double TimeRun(const std::string& work, uint64_t* preads, uint64_t* syncs, std::string* message) {
  setenv("WINEPREFIX", (work + "/wine").c_str(), 1);
  fs::path previous = fs::current_path();
  fs::current_path(work + "/pacchetto");
  QuietHost host;
  aggiornamento::UpdateRun run;
  uint64_t before = g_preads.load(), syncs_before = g_syncs.load();
  auto start = Clock::now();
  jet::Status s = run.Run(host);
  double seconds = Seconds(start);
  *preads = g_preads.load() - before;
  *syncs = g_syncs.load() - syncs_before;
  fs::current_path(previous);
  *message = s.ok() ? host.message : "setup failure: " + s.ToString();
  return seconds;
}

constexpr char kParamsFile[] = "bench-params";

std::string Params(const Options& o) {
  return std::to_string(o.reports) + " " + std::to_string(o.procedures) + " " +
         std::to_string(o.stampe) + " " + std::to_string(o.bytes);
}

// Builds the pristine installation, or keeps the one a previous run with
// the same sizes left under --dir. Returns whether it was kept.
bool BuildOrReuse(const Options& o, const std::string& pristine) {
  std::string marker = pristine + "/" + kParamsFile;
  std::string previous;
  if (FILE* f = std::fopen(marker.c_str(), "r")) {
    char buf[128] = {};
    previous = std::fgets(buf, sizeof buf, f) ? buf : "";
    std::fclose(f);
  }
  if (previous == Params(o)) return true;
  fs::remove_all(pristine);
  g_skip_syncs = true;
  demo::DemoPaths paths;
  jet::Status s = demo::BuildDemo(pristine, demo::ScaledDemo(o.reports, o.procedures, o.stampe, o.bytes), &paths);
  if (!s.ok()) {
    std::fprintf(stderr, "update_bench: building the installation: %s\n", s.ToString().c_str());
    return false;
  }
  if (FILE* f = std::fopen(marker.c_str(), "w")) {
    std::fputs(Params(o).c_str(), f);
    std::fclose(f);
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseOptions(argc, argv, &o)) {
    std::fprintf(stderr, "usage: update_bench [--no-sync] [--reports R] [--procedures P] [--stampe N] "
                         "[--bytes B] [--repeat K] [--dir DIR]\n");
    return 2;
  }
  bool own_dir = o.dir.empty();
  if (own_dir) {
    std::string t = (fs::temp_directory_path() / "update-bench-XXXXXX").string();
    if (mkdtemp(t.data()) == nullptr) return 1;
    o.dir = t;
  }
  std::string pristine = o.dir + "/pristine", work = o.dir + "/work";
  auto start = Clock::now();
  bool reused = BuildOrReuse(o, pristine);
  if (!reused && !fs::exists(pristine + "/" + kParamsFile)) return 1;
  std::printf("installation: %d reports x %zu bytes, catalogue %d rows, Stampe %d rows (%s in %.1f s)\n",
              o.reports, o.bytes, o.reports * o.procedures, o.stampe, reused ? "reused" : "built",
              Seconds(start));

  Shell("sync");
  g_skip_syncs = o.no_sync;
  std::vector<double> cp_times, run_times;
  uint64_t preads = 0, syncs = 0;
  std::string message;
  for (int k = 0; k < o.repeat; ++k) {
    Restore(pristine, work);
    cp_times.push_back(TimeCp(work));
    Restore(pristine, work);
    run_times.push_back(TimeRun(work, &preads, &syncs, &message));
  }
  double cp = Median(cp_times), run = Median(run_times);
  double per_report = static_cast<double>(preads) / o.reports;
  std::printf("cp alone:   %.3f s (median of %d)\n", cp, o.repeat);
  std::printf("update run: %.3f s (median of %d), %.2f x cp (target <= 2)%s\n", run, o.repeat, run / cp,
              o.no_sync ? ", WITHOUT the engine's syncs" : "");
  std::printf("syncs:      %llu%s\n", static_cast<unsigned long long>(syncs), o.no_sync ? " (skipped)" : "");
  std::printf("page reads: %llu, %.2f per report, %.3f per report and log2(Stampe)\n",
              static_cast<unsigned long long>(preads), per_report, per_report / std::log2(o.stampe));
  std::printf("message:    %s\n", message.substr(0, message.find('\n')).c_str());
  if (own_dir) fs::remove_all(o.dir);
  return message.rfind("Aggiornamento Completato!!", 0) == 0 ? 0 : 1;
}
