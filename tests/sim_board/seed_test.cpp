/* The simulated world's seed: how ZOLTBAR_SIM_SEED is read and what it gives. (That a booted
 * board's identity follows it is checked by the system tests.) */
#include "board/sim_seed.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>

namespace {

// The whole text must be a number that fits 64 bits: UINT64_MAX is accepted, and one more is
// refused, not wrapped to 0. A sign, a leading space or trailing letters refuse the text, as do
// empty and null.
TEST(SimSeedTest, TheEnvironmentValueIsAWholeDecimalOrHexNumber) {
    struct Case {
        const char* text;
        bool ok;
        uint64_t seed;
    } cases[] = {
        {"0", true, 0},
        {"12345", true, 12345},
        {"0x5eed", true, 0x5eed},
        {"18446744073709551615", true, UINT64_MAX},
        {"18446744073709551616", false, 0},
        {"", false, 0},
        {"12x", false, 0},
        {"-1", false, 0},
        {" 7", false, 0},
        {nullptr, false, 0},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(unset)");
        // 99 is no case's expected seed, so a parse that reports success without storing its
        // result fails the check below.
        uint64_t seed = 99;
        EXPECT_EQ(sim_seed_parse(c.text, &seed), c.ok);
        if(c.ok) {
            EXPECT_EQ(seed, c.seed);
        }
    }
}

TEST(SimSeedTest, StreamsAreRepeatableAndIndependent) {
    EXPECT_EQ(sim_seed_value(42, SimSeedStreamBoardUid, 3), sim_seed_value(42, SimSeedStreamBoardUid, 3));
    std::set<uint64_t> seen;
    for(uint64_t stream : {SimSeedStreamRng, SimSeedStreamBoardUid, SimSeedStreamCardSerial}) {
        for(uint64_t index = 0; index < 16; index++) seen.insert(sim_seed_value(42, stream, index));
    }
    // 3 streams of 16 indexes give 48 values; a single value shared between streams or indexes
    // would make the set smaller.
    EXPECT_EQ(seen.size(), 48u);
    EXPECT_NE(sim_seed_value(42, SimSeedStreamRng, 0), sim_seed_value(43, SimSeedStreamRng, 0));
}

TEST(SimSeedTest, SetReplacesTheSeedOfTheProcess) {
    const uint64_t before = sim_seed();
    sim_seed_set(before + 1);
    EXPECT_EQ(sim_seed(), before + 1);
    // The seed belongs to the whole process, so it is put back for the tests that run after this
    // one.
    sim_seed_set(before);
}

} // namespace

namespace {

/* Run only by the test below, in a child: a failing test whose seed must be printed. */
TEST(SimSeedTest, DISABLED_FailsOnPurpose) {
    FAIL() << "failing on purpose";
}

TEST(SimSeedTest, AFailingTestPrintsTheSeedThatRepeatsIt) {
    const std::string self = ::testing::internal::GetArgvs()[0];
    // The quotes keep a program path with spaces in one piece, and 2>&1 is needed because popen
    // reads standard output only.
    const std::string command = "ZOLTBAR_SIM_SEED=0x5eed '" + self +
        "' --gtest_also_run_disabled_tests --gtest_filter=SimSeedTest.DISABLED_FailsOnPurpose 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[512];
    while(fgets(buffer, sizeof(buffer), pipe) != nullptr) output += buffer;
    EXPECT_NE(pclose(pipe), 0);
    // The seed goes in as hex and is printed in decimal: 0x5eed is 24301.
    EXPECT_NE(output.find("ran with the simulation seed 24301: ZOLTBAR_SIM_SEED=24301 repeats it"), std::string::npos)
        << output;
}

} // namespace
