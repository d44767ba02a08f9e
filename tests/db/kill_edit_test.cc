// jetdb killed with SIGKILL at random moments: inserts, edits and deletes of one row each, in a new
// file and in a copy of testV1997.mdb (support/kill_rounds.h).
#include "tests/db/support/kill_rounds.h"

namespace {

using agg::testing::KillCase;
using agg::testing::KillTest;
using agg::testing::Work;

const KillCase kCases[] = {
    {"EditsNew", "", Work::kEdits},
    {"EditsTest", "testV1997.mdb", Work::kEdits},
};

TEST_P(KillTest, NextOpenFindsEveryFinishedChangeAndNoHalfOne) { RunRounds(); }

INSTANTIATE_TEST_SUITE_P(Cases, KillTest, ::testing::ValuesIn(kCases),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
