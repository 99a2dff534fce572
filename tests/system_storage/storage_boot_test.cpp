/* The simulated device brings its memory card up at boot: a new card gets its folders in the
 * state directory and both volumes mount; a card in a bad state takes its branch of the mount
 * sequence with its log line. The card's own start waits on the clock: the test steps it. */
#include "sim_process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

/* Simulated time the card may take to start and mount: a good card mounts in about 150 ms. */
constexpr uint32_t kMountTicks = 2000;

std::string read_text(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(SystemStorageBoot, ANewCardGetsItsFoldersAndMountsBothVolumes) {
    TempStateDir state;
    const std::string card = state.path() + "/card";
    SimProcess sim({"--state", state.path(), "--clock", "stepped"});
    ASSERT_TRUE(sim.wait_for_line("Startup complete")) << sim.stderr_text();
    ASSERT_TRUE(sim.step_until_line("[I][Storage] \x1b[0mMounted /bkp (read-only) and /ext", kMountTicks))
        << sim.stderr_text();
    EXPECT_TRUE(std::filesystem::is_directory(card + "/ext"));
    EXPECT_TRUE(std::filesystem::is_directory(card + "/bkp"));
    EXPECT_TRUE(std::filesystem::exists(card + "/card.conf"));
    std::string medium = read_text(card + "/medium");
    EXPECT_NE(medium.find("partition1 = 524288 exfat"), std::string::npos) << medium;
    EXPECT_NE(medium.find("partition2 = 16252928 exfat"), std::string::npos) << medium;
    EXPECT_EQ(sim.interrupt_and_wait(), 0);
    EXPECT_FALSE(any_line(sim.lines(), "[E][Storage]"));
    EXPECT_FALSE(any_line(sim.lines(), "[E][MivoHalSDMMC]"));

    /* The next boot finds the same card with what was put on it. */
    std::ofstream(card + "/ext/kept.txt") << "kept";
    SimProcess again({"--state", state.path(), "--clock", "stepped"});
    ASSERT_TRUE(again.wait_for_line("Startup complete")) << again.stderr_text();
    EXPECT_TRUE(again.step_until_line("Mounted /bkp (read-only) and /ext", kMountTicks));
    EXPECT_EQ(again.interrupt_and_wait(), 0);
    EXPECT_FALSE(any_line(again.lines(), "[E][Storage]"));
    EXPECT_EQ(read_text(card + "/ext/kept.txt"), "kept");
}

TEST(SystemStorageBoot, ACardInABadStateIsReportedAndLeftUnmounted) {
    const struct {
        const char* condition;
        const char* line;
    } cases[] = {
        {"absent", "[E][Storage] \x1b[0mStorage bsp init failed: 1"},
        {"unformatted", "[E][Storage] \x1b[0mBackup mount failed: not ready"},
        {"first_partition_too_large",
            "[E][Storage] \x1b[0mBackup partition is too big, probably old partition table, size: 1024MiB"},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.condition);
        TempStateDir state;
        std::filesystem::create_directories(state.path() + "/card");
        std::ofstream(state.path() + "/card/card.conf") << "condition = " << c.condition << "\n";
        SimProcess sim({"--state", state.path(), "--clock", "stepped"});
        ASSERT_TRUE(sim.wait_for_line("Startup complete")) << sim.stderr_text();
        EXPECT_TRUE(sim.step_until_line(c.line, kMountTicks)) << sim.stderr_text();
        /* Stepped on as long as a good card takes: it still does not mount. */
        sim.advance(kMountTicks);
        EXPECT_FALSE(any_line(sim.lines(), "Mounted /bkp"));
        EXPECT_EQ(sim.interrupt_and_wait(), 0);
    }
}

} // namespace
