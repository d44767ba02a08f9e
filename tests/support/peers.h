// The other programs that read Jet files, which tests compare our engine
// with: mdbtools (mdb-json, mdb-tables, mdb-schema), the npm package
// mdb-reader, the independent verifier (JET3_VERIFY), and our own jetdb.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/command.h"

namespace agg::testing {

enum class Peer { kMdbTools, kMdbReader, kVerifier, kJackcess };

// For jetdump's Java: each run is a short one, where the optimizing
// compiler and the parallel collector only burn processor time (half of it,
// measured on nwind.mdb); the verdict is the same.
inline constexpr const char* kJetdumpJavaOptions = "-XX:TieredStopAtLevel=1 -XX:+UseSerialGC";

bool PeerAvailable(Peer peer);
// The judge's name as AGG_JUDGES_UNAVAILABLE lists it.
const char* PeerName(Peer peer);
// True when AGG_JUDGES_UNAVAILABLE (names apart by spaces) lists `name`.
bool JudgeDeclaredUnavailable(const std::string& name);
// Which peer is missing and why, for a skip's message.
std::string PeerMissing(Peer peer);
// True when `peer` can run. Otherwise records a failure saying which peer
// is missing and why, and returns false; a skip instead under Wine, where
// the Linux judges come after (see deferred_judge.h), and for a judge
// AGG_JUDGES_UNAVAILABLE lists.
bool UsePeer(Peer peer);

bool MdbToolsAvailable();
bool MdbReaderAvailable();

// Runs a peer; file and table names go to it as UTF-8 whatever our locale.
CommandResult RunPeer(std::vector<std::string> argv, bool stderr_to_stdout = false);

// Table names as `mdb-tables -S -1` lists them (system tables included).
std::vector<std::string> MdbToolsTables(const std::string& file);
// Rows of `mdb-json` (Null columns are left out of each object). When the
// peer does not run cleanly, *failure (if given) gets what it said.
std::vector<nlohmann::json> MdbJsonRows(const std::string& file, const std::string& table,
                                        std::string* failure = nullptr);
// Rows of mdb-reader (Null columns present as null; dates ISO with Z, in UTC;
// binary base64).
std::vector<nlohmann::json> MdbReaderRows(const std::string& file, const std::string& table,
                                          std::string* failure = nullptr);
// The script that prints a table through mdb-reader, one JSON row a line.
std::string MdbReaderScript();

// Runs the verifier on `paths` in one start-up; returns its exit status
// (0 = no problems, 1 = problems, else it failed; -1: it did not run) and
// its output, standard error included, in *output. Where the judges are
// deferred (deferred_judge.h) it hands each file over expecting it clean,
// and returns 0 (or -1 with why, when it cannot).
int RunVerifier(const std::vector<std::string>& paths, std::string* output);
int RunVerifier(const std::string& path, std::string* output);

// Runs jetdump (Jackcess, with its index checks) on `path` without rows;
// returns its exit status (0 = no problems) and what it printed. Where the
// judges are deferred it hands the file over expecting it clean, as
// RunVerifier does.
int RunJetdump(const std::string& path, std::string* output);

// Our jetdb: $JETDB, or the one this build makes.
std::string JetdbPath();

}  // namespace agg::testing
