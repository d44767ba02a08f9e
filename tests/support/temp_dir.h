// Scratch folders for tests.
#pragma once

#include <memory>
#include <string>

namespace agg::testing {

// A fresh, empty folder under the system's temporary folder, removed with
// everything in it (read-only files too) when the object goes away. Throws
// when no folder can be made: a test must not go on writing elsewhere.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // A folder under `parent` (e.g. another file system), or nullptr when
  // none can be made there.
  static std::unique_ptr<TempDir> Under(const std::string& parent);

  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  explicit TempDir(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

}  // namespace agg::testing
