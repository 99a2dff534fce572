/* The supervisor's warnings as a person at the panel meets them, in stepped time. */
#include <gtest/gtest.h>

#include <filesystem>
#include <chrono>
#include <fstream>

#include "host_http.h"
#include "sim_process.h"

namespace {

constexpr uint32_t kBootTicks = 5000;

bool post(SimProcess& sim, const std::string& path, const std::string& body) {
    return http_request(sim.panel_port(), "POST", path, body).status == 200;
}

TEST(SystemSupervisor, TakingTheBatteryAwayShowsTheWarningAndPuttingItBackClearsIt) {
    TempStateDir state;
    SimProcess sim({"--state", state.path(), "--clock", "stepped"});
    ASSERT_TRUE(sim.step_until_line("[Supervisor] \x1b[0mAll partitions are OK", kBootTicks)) << sim.output();
    ASSERT_TRUE(post(sim, "/api/battery", R"({"present":false})"));
    EXPECT_TRUE(sim.step_until_line("Battery not present warning received", kBootTicks)) << sim.output();
    ASSERT_TRUE(post(sim, "/api/battery", R"({"present":true})"));
    EXPECT_TRUE(sim.step_until_line("Battery present event received", kBootTicks)) << sim.output();
    EXPECT_EQ(sim.interrupt_and_wait(), 0);
    EXPECT_FALSE(any_line(sim.lines(), "[CRASH]"));
}

/* A card without partitions: two OK presses lay it out anew, the device restarts, and the next
 * start finds both volumes instead of the same warning again. */
TEST(SystemSupervisor, ACardWithoutPartitionsIsRepairedOnceAndTheNextStartIsClean) {
    TempStateDir state;
    std::filesystem::create_directories(state.path() + "/card");
    std::ofstream(state.path() + "/card/card.conf") << "condition = unformatted\n";
    SimProcess sim({"--state", state.path(), "--clock", "stepped"});
    ASSERT_TRUE(sim.step_until_line("No partitions found", kBootTicks)) << sim.output();
    ASSERT_TRUE(sim.step_until_line("Startup complete", kBootTicks));
    ASSERT_TRUE(sim.advance(2000));
    ASSERT_TRUE(post(sim, "/api/key", R"({"key":"ok","action":"click"})"));
    ASSERT_TRUE(sim.advance(500));
    EXPECT_FALSE(any_line(sim.lines(), "Creating filesystem...")) << "the first press only asks";
    ASSERT_TRUE(post(sim, "/api/key", R"({"key":"ok","action":"click"})"));
    ASSERT_TRUE(sim.step_until_line("Filesystem was successfully created", kBootTicks)) << sim.output();
    size_t repaired = find_line(sim.lines(), "Filesystem was successfully created");
    /* The device resets on the way by starting the program again: meanwhile the panel answers no
     * step, for a moment of host time; the program's next output says it is back. */
    auto clean = [&] {
        return find_line(sim.lines(), "[Supervisor] \x1b[0mAll partitions are OK", repaired) != std::string::npos;
    };
    const auto deadline = std::chrono::steady_clock::now() + kSimWallLimit;
    for(uint32_t stepped = 0; stepped < 15000 && !clean() && std::chrono::steady_clock::now() < deadline;) {
        if(sim.advance(50)) {
            stepped += 50;
        } else {
            sim.wait_for_line("\x01", std::chrono::milliseconds(20));
        }
    }
    ASSERT_TRUE(clean()) << sim.output();
    EXPECT_EQ(find_line(sim.lines(), "No partitions found", repaired), std::string::npos);
    EXPECT_EQ(sim.interrupt_and_wait(), 0);
}

} // namespace
