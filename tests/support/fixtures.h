// The real Jet 3 fixtures, scratch copies of them, and databases opened for
// tests.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "db/schema/jet_file.h"
#include "tests/support/temp_dir.h"

namespace agg::testing {

// The fixture folder (JET3_FIXTURES_DIR), or "" when it is absent.
std::string FixturesDir();
// The path of fixture `name` (e.g. "nwind.mdb"), or "" when it is absent.
std::string FixturePath(const std::string& name);
// Every *.mdb in the fixture folder, sorted by name; empty when absent.
std::vector<std::string> AllFixtures();

// Copies fixture `name` into `dir` (writable) and returns the copy's path, or
// "" when the fixture is absent.
std::string CopyFixture(const std::string& name, const TempDir& dir);

// The database at `path`; nullptr, with a failure recorded, when it cannot
// be opened.
std::unique_ptr<jet::JetFile> OpenJetFile(const std::string& path, bool read_only);
// Fixture `name`, read-only; nullptr when it is absent (the caller skips) or,
// with a failure recorded, when it cannot be opened.
std::unique_ptr<jet::JetFile> OpenFixture(const std::string& name);
// A database held as bytes, named `name` in messages; nullptr, with a
// failure recorded, when it cannot be opened.
std::unique_ptr<jet::JetFile> OpenJetBytes(const std::string& name, const std::string& bytes);

}  // namespace agg::testing
