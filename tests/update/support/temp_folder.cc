/*
 * Gives tests a scratch folder, small file helpers and a temporary change of current directory,
 * with the clean-up tied to object lifetime. The constructors throw when a folder cannot be made
 * or entered. The destructors pass an error_code instead, so a failed clean-up is passed over
 * rather than thrown.
 */
#include "update/support/temp_folder.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace update_testing {

namespace fs = std::filesystem;

TempFolder::TempFolder() {
  // mkdtemp writes the chosen name over the six X's in place, so the pattern must be a modifiable
  // string and is copied to path_ only afterwards.
  std::string pattern = (fs::temp_directory_path() / "agg-update-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ec;
  // Read-only files made by a test must not keep the folder alive.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    // Changing permissions through a symbolic link would act on its target, which may lie outside
    // the folder.
    if (!it->is_symlink()) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

std::string MakeWinePrefix(const std::string& root) {
  std::string prefix = root + "/prefix";
  fs::create_directories(prefix + "/drive_c");
  fs::create_directories(prefix + "/dosdevices");
  fs::create_directory_symlink("../drive_c", prefix + "/dosdevices/c:");
  return prefix;
}

void MakeFolders(const std::string& path) { fs::create_directories(path); }

void WriteFile(const std::string& path, const std::string& bytes) {
  fs::path p(path);
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool FileExists(const std::string& path) {
  // symlink_status looks at the link itself, so a dangling link counts as existing.
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

ScopedCurrentFolder::ScopedCurrentFolder(const std::string& folder)
    : previous_(fs::current_path().string()) {
  fs::current_path(folder);
}

ScopedCurrentFolder::~ScopedCurrentFolder() {
  std::error_code ec;
  fs::current_path(previous_, ec);
}

}  // namespace update_testing
