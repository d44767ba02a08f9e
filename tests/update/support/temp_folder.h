// Scratch folders and Wine-style drives for the update tests.
#pragma once

#include <string>

namespace update_testing {

// A fresh folder under the system's temporary folder, removed with its
// contents when the object goes.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A Wine prefix under `root`: root/prefix/dosdevices/c: links to
// root/prefix/drive_c, as Wine makes it. Returns the prefix folder.
std::string MakeWinePrefix(const std::string& root);

// Creates the folders on the way and writes `bytes` to `path`.
void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);  // "" when missing
bool FileExists(const std::string& path);
void MakeFolders(const std::string& path);

// Runs with the process's current directory set to `folder` until destroyed.
class ScopedCurrentFolder {
 public:
  explicit ScopedCurrentFolder(const std::string& folder);
  ~ScopedCurrentFolder();

 private:
  std::string previous_;
};

}  // namespace update_testing
