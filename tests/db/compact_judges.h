// What the compact tests share: jetdb run as a program, each reader's rows of
// every table, and the judgement of a compacted copy by every judge.
#pragma once

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <sstream>

#include "tests/db/support/jetdump.h"
#include "tests/db/support/write_oracles.h"
#include "tests/support/command.h"
#include "tests/support/files.h"
#include "tests/support/peers.h"
#include "tests/support/temp_dir.h"

namespace compact_test {

using agg::testing::CommandResult;
using agg::testing::TempDir;
using nlohmann::json;

inline CommandResult Jetdb(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {agg::testing::JetdbPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  return agg::testing::RunProgram(argv);
}

inline bool JetdbOk(const std::vector<std::string>& args) {
  CommandResult r = Jetdb(args);
  EXPECT_TRUE(r.ok()) << "jetdb " << args[0] << ": " << r.err;
  return r.ok();
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

// Each table's rows as one reader gives them: its JSON text of each row.
using TableRows = std::map<std::string, std::vector<std::string>>;

inline std::vector<std::string> TableNames(const std::string& file) {
  CommandResult r = Jetdb({"tables", file, "--system"});
  EXPECT_TRUE(r.ok()) << r.err;
  return Lines(r.out);
}

inline TableRows OurRows(const std::string& file) {
  TableRows rows;
  for (const std::string& table : TableNames(file)) {
    CommandResult r = Jetdb({"export", "--json", file, table});
    EXPECT_TRUE(r.ok()) << table << ": " << r.err;
    rows[table] = Lines(r.out);
  }
  return rows;
}

inline TableRows MdbJsonRows(const std::string& file) {
  TableRows rows;
  for (const std::string& table : TableNames(file)) {
    CommandResult r = agg::testing::RunPeer({"mdb-json", file, table});
    EXPECT_TRUE(r.ok()) << table << ": " << r.err;
    rows[table] = Lines(r.out);
  }
  return rows;
}

// What jetdump says beside the rows (its index checks, its summary).
inline std::string Problems(const std::string& out) {
  std::string said;
  for (const std::string& line : Lines(out))
    if (line.rfind("{\"table\":", 0) != 0) said += line + "\n";
  return said;
}

// jetdump prints every table's rows in one start-up of Java, which reading
// them table by table would pay for each; its lines are
// {"table":NAME,"row":{...}}.
inline TableRows JetdumpRows(const std::string& file) {
  const std::string jetdump = AGG_SOURCE_DIR "/../shared/tools/jackcess-dump/jetdump";
  CommandResult r = agg::testing::RunProgram({"sh", jetdump, "--system", file});
  EXPECT_TRUE(r.ok()) << "jetdump on " << file << ":\n" << r.err << Problems(r.out);
  const std::string head = "{\"table\":", row = ",\"row\":";
  TableRows rows;
  for (const std::string& line : Lines(r.out)) {
    const size_t at = line.find(row);
    if (line.rfind(head, 0) != 0 || at == std::string::npos) continue;
    const std::string table = json::parse(line.substr(head.size(), at - head.size()));
    rows[table].push_back(line.substr(at + row.size(), line.size() - at - row.size() - 1));
  }
  return rows;
}

// A table's Id is its TDEF page, which compacting changes: the columns that
// hold Ids are compared by the name of the object they name.
inline std::map<int64_t, std::string> ObjectNames(const TableRows& rows) {
  std::map<int64_t, std::string> by_id, names;
  auto it = rows.find("MSysObjects");
  if (it == rows.end()) return names;
  std::vector<json> objects;
  for (const std::string& text : it->second) objects.push_back(json::parse(text));
  for (const json& o : objects)
    if (o.contains("Id") && o.contains("Name")) by_id[o["Id"]] = o["Name"];
  for (const json& o : objects) {
    if (!o.contains("Id") || !o.contains("Name")) continue;
    std::string parent =
        o.contains("ParentId") && by_id.count(o["ParentId"]) ? by_id[o["ParentId"]] : "";
    names[o["Id"]] = parent + "/" + o["Name"].get<std::string>();
  }
  return names;
}

inline std::string WithIdsAsNames(const std::string& text, const std::vector<std::string>& columns,
                                  const std::map<int64_t, std::string>& names) {
  json row = json::parse(text);
  for (const std::string& c : columns)
    if (row.contains(c) && row[c].is_number() && names.count(row[c])) row[c] = names.at(row[c]);
  return row.dump();
}

// Sorted row texts per table, the Id columns as names.
inline TableRows Comparable(TableRows rows) {
  const std::map<int64_t, std::string> names = ObjectNames(rows);
  const std::map<std::string, std::vector<std::string>> id_columns = {
      {"MSysObjects", {"Id", "ParentId"}}, {"MSysACEs", {"ObjectId"}}};
  for (auto& [table, texts] : rows) {
    auto ids = id_columns.find(table);
    if (ids != id_columns.end())
      for (std::string& text : texts) text = WithIdsAsNames(text, ids->second, names);
    std::sort(texts.begin(), texts.end());
  }
  return rows;
}

// "" when both files read alike; else the first table that differs.
inline std::string ReadDifference(const TableRows& source, const TableRows& target) {
  auto want = Comparable(source), got = Comparable(target);
  if (want.size() != got.size() || want.empty()) {
    return std::to_string(want.size()) + " tables before, " + std::to_string(got.size()) + " after";
  }
  for (const auto& [table, rows] : want) {
    std::string diff = agg::testing::RowDifference(rows, got[table]);
    if (!diff.empty()) return table + ": " + diff;
  }
  return "";
}

// Compacts `source` into `target`, then judges the result with every judge.
inline void ExpectCompactedCopy(const std::string& source, const std::string& target) {
  const std::string before = agg::testing::ReadFileBytes(source);
  ASSERT_FALSE(before.empty()) << source;
  CommandResult r = Jetdb({"compact", source, target});
  ASSERT_TRUE(r.ok()) << r.err;
  EXPECT_EQ(agg::testing::ReadFileBytes(source), before) << "the source was written";
  EXPECT_LE(agg::testing::ReadFileBytes(target).size(), before.size());

  EXPECT_EQ(ReadDifference(OurRows(source), OurRows(target)), "") << "our reader";
  CommandResult check = Jetdb({"check", target});
  EXPECT_TRUE(check.ok()) << check.out << check.err;
  if (agg::testing::UsePeer(agg::testing::Peer::kVerifier)) {
    EXPECT_EQ(agg::testing::CheckerProblems(target), "");
  }
  if (agg::testing::UsePeer(agg::testing::Peer::kMdbTools)) {
    EXPECT_EQ(ReadDifference(MdbJsonRows(source), MdbJsonRows(target)), "") << "mdb-json";
  }
  // jetdump's run over every table checks their indexes too.
  if (agg::testing::UseJetdump()) {
    EXPECT_EQ(ReadDifference(JetdumpRows(source), JetdumpRows(target)), "") << "jetdump";
  }
}

// A table of AutoNumber ids, names and memos, with two indexes.
inline bool MakeNotesFile(const std::string& db) {
  return JetdbOk({"create", db}) &&
         JetdbOk({"exec", db,
                  "Create table Notes (Id counter, Name text(50), Body memo, "
                  "constraint PK primary key (Id))"}) &&
         JetdbOk({"exec", db, "Create index ByName on Notes (Name)"});
}

}  // namespace compact_test
