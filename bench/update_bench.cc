// update_bench: the whole update run against a large installation, beside
// copying the same files with cp alone, in one process run.
//
//   update_bench [--reports R] [--procedures P] [--stampe N] [--bytes B]
//                [--repeat K] [--dir DIR]
//
// Builds once, with our engine, an installation whose Stampe has N rows and
// a package of R report files of B bytes with P catalogue rows each (half of
// them installed already). Then, K times, on a fresh copy each time: times
// `cp` of the report files and the template into the data folder, and
// times the update run. Prints the medians, their ratio, and the pages the
// run read from its database files (every pread of the process during the
// run: the engine is its only user).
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

}  // namespace

// Counts the engine's page reads: this definition comes before libc's.
extern "C" ssize_t pread(int fd, void* buf, size_t count, off_t offset) {
  g_preads.fetch_add(1, std::memory_order_relaxed);
  return static_cast<ssize_t>(syscall(SYS_pread64, fd, buf, count, offset));
}
extern "C" ssize_t pread64(int fd, void* buf, size_t count, off_t offset) {
  return pread(fd, buf, count, offset);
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
  for (int i = 1; i + 1 < argc; i += 2) {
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
  return argc % 2 == 1 && o->repeat > 0;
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

double TimeRun(const std::string& work, uint64_t* preads, std::string* message) {
  setenv("WINEPREFIX", (work + "/wine").c_str(), 1);
  fs::path previous = fs::current_path();
  fs::current_path(work + "/pacchetto");
  QuietHost host;
  aggiornamento::UpdateRun run;
  uint64_t before = g_preads.load();
  auto start = Clock::now();
  jet::Status s = run.Run(host);
  double seconds = Seconds(start);
  *preads = g_preads.load() - before;
  fs::current_path(previous);
  *message = s.ok() ? host.message : "setup failure: " + s.ToString();
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseOptions(argc, argv, &o)) {
    std::fprintf(stderr, "usage: update_bench [--reports R] [--procedures P] [--stampe N] "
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
  fs::remove_all(pristine);
  auto start = Clock::now();
  demo::DemoPaths paths;
  jet::Status s = demo::BuildDemo(pristine, demo::ScaledDemo(o.reports, o.procedures, o.stampe, o.bytes), &paths);
  if (!s.ok()) {
    std::fprintf(stderr, "update_bench: building the installation: %s\n", s.ToString().c_str());
    return 1;
  }
  std::printf("installation: %d reports x %zu bytes, catalogue %d rows, Stampe %d rows (built in %.1f s)\n",
              o.reports, o.bytes, o.reports * o.procedures, o.stampe, Seconds(start));

  std::vector<double> cp_times, run_times;
  uint64_t preads = 0;
  std::string message;
  for (int k = 0; k < o.repeat; ++k) {
    Restore(pristine, work);
    cp_times.push_back(TimeCp(work));
    Restore(pristine, work);
    run_times.push_back(TimeRun(work, &preads, &message));
  }
  double cp = Median(cp_times), run = Median(run_times);
  double per_report = static_cast<double>(preads) / o.reports;
  std::printf("cp alone:   %.3f s (median of %d)\n", cp, o.repeat);
  std::printf("update run: %.3f s (median of %d), %.2f x cp (target <= 2)\n", run, o.repeat, run / cp);
  std::printf("page reads: %llu, %.2f per report, %.3f per report and log2(Stampe)\n",
              static_cast<unsigned long long>(preads), per_report, per_report / std::log2(o.stampe));
  std::printf("message:    %s\n", message.substr(0, message.find('\n')).c_str());
  if (own_dir) fs::remove_all(o.dir);
  return message.rfind("Aggiornamento Completato!!", 0) == 0 ? 0 : 1;
}
