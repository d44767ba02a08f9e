// make_demo ROOT [REPORTS]: builds the demo installation and package under
// ROOT and prints the two lines a shell needs to run the update on it. With
// REPORTS, the package holds that many reports, each listed in the catalogue
// under four procedures, for a run long enough to act on the window during it.
#include <cstdio>
#include <cstdlib>

#include "tools/demo/demo_installation.h"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: make_demo ROOT [REPORTS]\n");
    return 2;
  }
  const int reports = argc == 3 ? std::atoi(argv[2]) : 0;
  if (argc == 3 && reports <= 0) {
    std::fprintf(stderr, "make_demo: REPORTS must be a positive number\n");
    return 2;
  }
  demo::DemoPaths paths;
  const demo::DemoSpec layout =
      reports > 0 ? demo::ScaledDemo(reports, 4, 4 * reports, 2048) : demo::SmallDemo();
  jet::Status s = demo::BuildDemo(argv[1], layout, &paths);
  if (!s.ok()) {
    std::fprintf(stderr, "make_demo: %s\n", s.ToString().c_str());
    return 1;
  }
  std::printf("export WINEPREFIX='%s'\ncd '%s'\n", paths.prefix.c_str(), paths.package.c_str());
  return 0;
}
