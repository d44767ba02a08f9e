// The judges (the verifier through python3, mdbtools, mdb-reader through
// node) are Linux programs. In the Windows build a test hands its files to
// them afterwards instead: each file is copied, with the verdict the test
// expects, into the folder named by $AGG_DEFERRED_JUDGE_DIR, and
// scripts/wine-test judges every one with the Linux jetdb check, the
// verifier and, where the test read a table through them, mdb-json and
// mdb-reader, failing on any verdict other than the expected one. Without
// the variable a deferral fails, so a test cannot pass unjudged.
//
// A record is <name>.mdb and <name>.judge, the latter lines of text:
//   test <Suite.Name>
//   verdict clean|damaged|clean-but-indexes|readable
//   rows <mdb-json|mdb-reader> <count> <table>   (when the test read rows)
// clean: jetdb check and the verifier accept it; damaged: both find a
// problem; clean-but-indexes: the verifier finds none but in indexes;
// readable: only the rows lines are judged.
#pragma once

#include <string>
#include <vector>

namespace agg::testing {

// True where the judges cannot run here (the Windows build).
bool JudgesDeferred();

enum class Verdict { kClean, kDamaged, kCleanButIndexes, kReadable };

// Records `file` as it is now for the judges, expecting `verdict`, and,
// when `peer` ("mdb-json" or "mdb-reader") is given, that it reads `rows`
// rows of `table`. False, with why in *why, when no folder is set or the
// copy fails.
bool DeferJudgement(const std::string& file, Verdict verdict, std::string* why,
                    const std::string& peer = "", const std::string& table = "", long rows = -1);

}  // namespace agg::testing
