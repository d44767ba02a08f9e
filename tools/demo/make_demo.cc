// make_demo ROOT: builds the demo installation and package under ROOT and
// prints the two lines a shell needs to run the update on it.
#include <cstdio>

#include "tools/demo/demo_installation.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_demo ROOT\n");
    return 2;
  }
  demo::DemoPaths paths;
  jet::Status s = demo::BuildDemo(argv[1], demo::SmallDemo(), &paths);
  if (!s.ok()) {
    std::fprintf(stderr, "make_demo: %s\n", s.ToString().c_str());
    return 1;
  }
  std::printf("export WINEPREFIX='%s'\ncd '%s'\n", paths.prefix.c_str(), paths.package.c_str());
  return 0;
}
