/* Linked into every test program: a failing test prints the simulated world's seed, so that
 * ZOLTBAR_SIM_SEED can give the same world again. */
#include <gtest/gtest.h>

#include <cstdio>

#include "board/sim_seed.h"

namespace {

class SimSeedReport : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo& info) override {
        if(!info.result()->Failed()) return;
        const unsigned long long seed = sim_seed();
        printf("[  SEED    ] %s.%s ran with the simulation seed %llu: %s=%llu repeats it\n",
            info.test_suite_name(), info.name(), seed, SIM_SEED_ENV, seed);
        fflush(stdout);
    }
};

const bool g_installed = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new SimSeedReport);
    return true;
}();

} // namespace
