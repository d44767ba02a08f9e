/*
 * Moves whole files between disk and strings and makes folders for tests. Reading, writing and
 * making a temporary folder report failure by their return value, while MakeFolders and the
 * ScopedCurrentFolder constructor use the throwing std::filesystem calls. The current folder
 * belongs to the whole process, so nested ScopedCurrentFolder objects must end in reverse order.
 */
#include "tests/support/files.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace agg::testing {

namespace fs = std::filesystem;

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool WriteFileBytes(const std::string& path, const std::string& bytes) {
  fs::path p(path);
  std::error_code ec;
  // An error here is not checked: without the folder the stream cannot open, and the last line
  // returns false.
  if (p.has_parent_path()) fs::create_directories(p.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

bool FileExists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

void MakeFolders(const std::string& path) { fs::create_directories(path); }

std::string MakeTemporaryFolder(const std::string& parent) {
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  if (parent.empty()) return "";
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = parent;  // appended in steps: GCC 12 warns falsely on one chain (bug 105329)
    path += "/aggtest-";
    // sizeof counts the closing NUL, so the - 1 leaves 62 letters and digits, indexes 0 to 61.
    for (int i = 0; i < 6; ++i) path += kLetters[random() % (sizeof kLetters - 1)];
    std::error_code ec;
    // create_directory is false when the name is taken: another attempt.
    if (fs::create_directory(path, ec)) {
      fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace, ec);
      return path;
    }
    // An error such as a missing parent would come back on each attempt, so it ends the loop.
    if (ec) return "";
  }
  return "";
}

ScopedCurrentFolder::ScopedCurrentFolder(const std::string& folder)
    : previous_(fs::current_path().string()) {
  fs::current_path(folder);
}

ScopedCurrentFolder::~ScopedCurrentFolder() {
  std::error_code ec;
  // The error_code form keeps the destructor from throwing when the earlier folder is gone.
  fs::current_path(previous_, ec);
}

}  // namespace agg::testing
