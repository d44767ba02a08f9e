// Paths to the real Jet 3 fixtures and scratch copies of them for tests.
#pragma once

#include <string>
#include <vector>

namespace testing_fixtures {

// The fixture folder (JET3_FIXTURES_DIR), or "" when it is absent.
std::string FixturesDir();
// The path of fixture `name` (e.g. "nwind.mdb"), or "" when it is absent.
std::string FixturePath(const std::string& name);
// Every *.mdb in the fixture folder, sorted by name; empty when absent.
std::vector<std::string> AllFixtures();

// The whole content of a file; "" when it cannot be read.
std::string ReadFileBytes(const std::string& path);
// Writes `bytes` to `path`, replacing it; false on failure.
bool WriteFileBytes(const std::string& path, const std::string& bytes);

// A fresh, empty folder under the system's temporary folder, removed with
// everything in it when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Copies fixture `name` into `dir` (writable) and returns the copy's path, or
// "" when the fixture is absent.
std::string CopyFixture(const std::string& name, const TempDir& dir);

// Runs the independent verifier (JET3_VERIFY) on `path`; returns its exit
// status (0 = no problems) and its output in *output.
int RunVerifier(const std::string& path, std::string* output);

}  // namespace testing_fixtures
