// jetdb killed with SIGKILL at random moments: an import of 150 rows, into a new file and into a
// copy of nwind.mdb (support/kill_rounds.h).
#include "tests/db/support/kill_rounds.h"

namespace {

using agg::testing::KillCase;
using agg::testing::KillTest;
using agg::testing::Work;

const KillCase kCases[] = {
    {"ImportNew", "", Work::kImport},
    {"ImportNwind", "nwind.mdb", Work::kImport},
};

TEST_P(KillTest, NextOpenFindsEveryFinishedChangeAndNoHalfOne) { RunRounds(); }

INSTANTIATE_TEST_SUITE_P(Cases, KillTest, ::testing::ValuesIn(kCases),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
