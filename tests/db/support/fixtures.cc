/*
 * Finds the fixture databases, makes writable scratch copies of them and runs the external
 * verifier on a file. The folder is looked up again on each call, and a missing folder or file
 * comes back as an empty result that callers can test. A copy lives inside a TempDir, so that
 * object must outlive every use of the copy's path.
 */
#include "tests/db/support/fixtures.h"

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace testing_fixtures {

namespace fs = std::filesystem;

std::string FixturesDir() {
  std::error_code ec;
  if (!fs::is_directory(JET3_FIXTURES_DIR, ec)) return "";
  return JET3_FIXTURES_DIR;
}

std::string FixturePath(const std::string& name) {
  std::string dir = FixturesDir();
  if (dir.empty()) return "";
  std::string path = dir + "/" + name;
  std::error_code ec;
  return fs::is_regular_file(path, ec) ? path : "";
}

std::vector<std::string> AllFixtures() {
  std::vector<std::string> out;
  std::string dir = FixturesDir();
  if (dir.empty()) return out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    if (e.path().extension() == ".mdb") out.push_back(e.path().filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// mkdtemp replaces the X's in the string's own buffer, hence data(). On failure path_ stays empty,
// which the destructor and CopyFixture both test for.
TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "aggtest-XXXXXX").string();
  if (mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string CopyFixture(const std::string& name, const TempDir& dir) {
  std::string from = FixturePath(name);
  if (from.empty() || dir.path().empty()) return "";
  std::string to = dir.File(name);
  std::error_code ec;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) return "";
  // The copy may carry over a read-only mode from the fixture, and tests need to write to it.
  fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add, ec);
  return to;
}

int RunVerifier(const std::string& path, std::string* output) {
  // JET3_VERIFY is a string literal, joined to its neighbours at compile time. Error output is
  // merged in, so a verifier that crashes leaves its reason in *output.
  std::string cmd = "python3 '" JET3_VERIFY "' '" + path + "' 2>&1";
  output->clear();
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return -1;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) output->append(buf, n);
  int status = pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace testing_fixtures
