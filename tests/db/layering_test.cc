// The engine's layers: each folder of db/ includes only the folders below it,
// and the API's headers (db/*.h) include only each other, so that what
// update/ and ui/ see is the API and nothing under it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Each layer and the layers it may use ("" is the API's folder, db/ itself:
// its headers are vocabulary every layer may use).
const std::map<std::string, std::set<std::string>> kMayUse = {
    {"text", {}},
    {"sql", {"text"}},
    {"page", {}},
    {"record", {"page", "text"}},
    {"index", {"record", "page", "text"}},
    {"schema", {"index", "record", "page", "text", "sql"}},
    {"check", {"schema", "index", "record", "page", "text", "sql"}},
    {"query", {"schema", "index", "record", "page", "text", "sql"}},
};

// The db/ folder an include names: "page" for "db/page/pager.h", "" for
// "db/status.h", "-" for an include outside db/.
std::string LayerOfInclude(const std::string& include) {
  if (include.rfind("db/", 0) != 0) return "-";
  std::string rest = include.substr(3);
  size_t slash = rest.find('/');
  return slash == std::string::npos ? "" : rest.substr(0, slash);
}

std::vector<std::string> IncludesOf(const fs::path& file) {
  static const std::regex kInclude(R"re(^\s*#\s*include\s*"([^"]+)")re");
  std::vector<std::string> out;
  std::ifstream in(file);
  std::string line;
  std::smatch m;
  while (std::getline(in, line))
    if (std::regex_search(line, m, kInclude)) out.push_back(m[1]);
  return out;
}

bool IsSource(const fs::path& p) { return p.extension() == ".h" || p.extension() == ".cc"; }

const fs::path kRoot = AGG_SOURCE_DIR;

TEST(LayeringTest, EachLayerIncludesOnlyTheLayersBelowIt) {
  int files = 0;
  for (const auto& [layer, may_use] : kMayUse) {
    ASSERT_TRUE(fs::is_directory(kRoot / "db" / layer)) << layer;
    for (const auto& entry : fs::recursive_directory_iterator(kRoot / "db" / layer)) {
      if (!IsSource(entry.path())) continue;
      ++files;
      for (const std::string& inc : IncludesOf(entry.path())) {
        std::string used = LayerOfInclude(inc);
        if (used == "-" || used == "" || used == layer) continue;
        EXPECT_TRUE(may_use.count(used))
            << entry.path().lexically_relative(kRoot) << " includes " << inc;
      }
    }
  }
  EXPECT_GT(files, 50);
}

TEST(LayeringTest, EveryFolderOfTheEngineIsALayer) {
  for (const auto& entry : fs::directory_iterator(kRoot / "db")) {
    if (!entry.is_directory()) continue;
    EXPECT_TRUE(kMayUse.count(entry.path().filename().string())) << entry.path();
  }
}

TEST(LayeringTest, TheApiHeadersIncludeOnlyEachOther) {
  for (const auto& entry : fs::directory_iterator(kRoot / "db")) {
    if (entry.path().extension() != ".h") continue;
    for (const std::string& inc : IncludesOf(entry.path())) {
      std::string used = LayerOfInclude(inc);
      EXPECT_TRUE(used == "-" || used == "") << entry.path().filename() << " includes " << inc;
    }
  }
}

TEST(LayeringTest, TheProgramSeesOnlyTheApi) {
  // jetdb inspects the engine's insides and says so in its target; the
  // update run, the window and the demo tools do not.
  for (const char* folder : {"update", "ui", "tools/demo", "tools/common"}) {
    for (const auto& entry : fs::recursive_directory_iterator(kRoot / folder)) {
      if (!IsSource(entry.path())) continue;
      for (const std::string& inc : IncludesOf(entry.path())) {
        std::string used = LayerOfInclude(inc);
        EXPECT_TRUE(used == "-" || used == "")
            << entry.path().lexically_relative(kRoot) << " includes " << inc;
      }
    }
  }
}

}  // namespace
