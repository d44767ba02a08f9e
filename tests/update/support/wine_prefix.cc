/*
 * Builds a minimal Wine prefix whose c: link is relative, so it still resolves if the whole prefix
 * is moved.
 */
#include "update/support/wine_prefix.h"

#include <filesystem>

namespace agg::testing {

namespace fs = std::filesystem;

std::string MakeWinePrefix(const std::string& root, const std::string& name) {
  std::string prefix = root + "/" + name;
  fs::create_directories(prefix + "/drive_c");
  fs::create_directories(prefix + "/dosdevices");
  fs::create_directory_symlink("../drive_c", prefix + "/dosdevices/c:");
  return prefix;
}

}  // namespace agg::testing
