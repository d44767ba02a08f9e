// jetdb killed with SIGKILL at random moments: one statement updating 900 rows, in a new file and
// in a copy of nwind.mdb (support/kill_rounds.h).
#include "tests/db/support/kill_rounds.h"

namespace {

using agg::testing::KillCase;
using agg::testing::KillTest;
using agg::testing::Work;

const KillCase kCases[] = {
    {"WideUpdateNew", "", Work::kWideUpdate},
    {"WideUpdateNwind", "nwind.mdb", Work::kWideUpdate},
};

TEST_P(KillTest, NextOpenFindsEveryFinishedChangeAndNoHalfOne) { RunRounds(); }

INSTANTIATE_TEST_SUITE_P(Cases, KillTest, ::testing::ValuesIn(kCases),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
