/*
 * Finds the Jet fixtures in the folder compiled in as JET3_FIXTURES_DIR and opens them, or bytes
 * given by a test, as databases. An absent folder or file comes back as an empty string, which
 * passes from FixturesDir through FixturePath to CopyFixture and OpenFixture, so that a test can
 * skip. A fixture that is there but does not open records a gtest failure instead.
 */
#include "tests/support/fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "db/page/page_file.h"

namespace agg::testing {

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
  // Directory order is unspecified; sorting gives the same order on each run.
  std::sort(out.begin(), out.end());
  return out;
}

std::string CopyFixture(const std::string& name, const TempDir& dir) {
  std::string from = FixturePath(name);
  if (from.empty() || dir.path().empty()) return "";
  std::string to = dir.File(name);
  std::error_code ec;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) return "";
  // copy_file carries the source's permissions over, so the copy of a read-only fixture needs
  // owner write added before a test can change it.
  fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add, ec);
  return to;
}

std::unique_ptr<jet::JetFile> OpenJetFile(const std::string& path, bool read_only) {
  std::unique_ptr<jet::JetFile> file;
  jet::FileOptions options;
  options.read_only = read_only;
  jet::Status s = jet::JetFile::Open(path, options, &file);
  // EXPECT and not ASSERT, because ASSERT can only stand in a function that returns void.
  EXPECT_TRUE(s.ok()) << path << ": " << s.ToString();
  return file;
}

std::unique_ptr<jet::JetFile> OpenFixture(const std::string& name) {
  std::string path = FixturePath(name);
  if (path.empty()) return nullptr;
  return OpenJetFile(path, /*read_only=*/true);
}

std::unique_ptr<jet::JetFile> OpenJetBytes(const std::string& name, const std::string& bytes) {
  std::unique_ptr<jet::PageFile> pages;
  jet::Status s = jet::PageFileFromBytes(name, bytes, &pages);
  EXPECT_TRUE(s.ok()) << name << ": " << s.ToString();
  if (!s.ok()) return nullptr;
  std::unique_ptr<jet::JetFile> file;
  s = jet::JetFile::Open(std::move(pages), &file);
  EXPECT_TRUE(s.ok()) << name << ": " << s.ToString();
  return file;
}

}  // namespace agg::testing
