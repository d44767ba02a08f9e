// Whole files and folders, for tests.
#pragma once

#include <string>

namespace agg::testing {

// The whole content of a file; "" when it cannot be read.
std::string ReadFileBytes(const std::string& path);
// Writes `bytes` to `path`, replacing it and making the folders on the way;
// false on failure.
bool WriteFileBytes(const std::string& path, const std::string& bytes);
// Whether anything (a dangling link too) is at `path`.
bool FileExists(const std::string& path);
// Makes `path` and the folders on the way.
void MakeFolders(const std::string& path);
// A new empty folder "aggtest-XXXXXX" under `parent`, for its owner only; ""
// when it cannot be made.
std::string MakeTemporaryFolder(const std::string& parent);

// Runs with the process's current folder set to `folder` until destroyed.
class ScopedCurrentFolder {
 public:
  explicit ScopedCurrentFolder(const std::string& folder);
  ~ScopedCurrentFolder();
  ScopedCurrentFolder(const ScopedCurrentFolder&) = delete;
  ScopedCurrentFolder& operator=(const ScopedCurrentFolder&) = delete;

 private:
  std::string previous_;
};

}  // namespace agg::testing
