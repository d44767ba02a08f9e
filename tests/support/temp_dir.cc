/*
 * Owns one scratch folder. Both ways of making it go through MakeTemporaryFolder, but the
 * constructor throws on failure while Under returns nullptr. The destructor first opens up the
 * permissions inside, then removes the tree.
 */
#include "tests/support/temp_dir.h"

#include <filesystem>
#include <stdexcept>

#include "tests/support/files.h"

namespace agg::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::error_code ec;
  path_ = MakeTemporaryFolder(fs::temp_directory_path(ec).string());
  if (path_.empty()) throw std::runtime_error("cannot make a temporary folder");
}

std::unique_ptr<TempDir> TempDir::Under(const std::string& parent) {
  std::string path = MakeTemporaryFolder(parent);
  if (path.empty()) return nullptr;
  // make_unique cannot reach the private constructor.
  return std::unique_ptr<TempDir>(new TempDir(std::move(path)));
}

TempDir::~TempDir() {
  std::error_code ec;
  // Read-only files made by a test must not keep the folder alive.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    // Setting permissions through a link would change its target, which may lie outside the
    // folder.
    if (!it->is_symlink())
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

}  // namespace agg::testing
