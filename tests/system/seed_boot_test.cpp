/* A new board's identity follows the simulation's seed, which a test hands to the simulator:
 * the same seed gives the same board, another seed another one. Stepped time. */
#include "sim_process.h"

#include "board/sim_seed.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

/* Boots a new device with the test's current seed and returns its board.conf. */
std::string new_board_conf() {
    TempStateDir state;
    SimProcess sim({"--state", state.path(), "--clock", "stepped"});
    EXPECT_TRUE(sim.step_until_line("Startup complete", 5000)) << sim.stderr_text();
    EXPECT_EQ(sim.interrupt_and_wait(), 0);
    std::ifstream in(state.path() + "/board.conf");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(SystemSeed, ANewBoardsIdentityFollowsTheSeed) {
    const uint64_t seed = sim_seed();
    const std::string first = new_board_conf();
    ASSERT_NE(first.find("uid = "), std::string::npos) << first;
    EXPECT_EQ(new_board_conf(), first);
    sim_seed_set(seed + 1);
    EXPECT_NE(new_board_conf(), first);
    sim_seed_set(seed);
}

} // namespace
