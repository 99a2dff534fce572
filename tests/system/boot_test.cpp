/* The simulated device boots to "Startup complete" and keeps its NVM record across resets. */
#include "host_http.h"
#include "sim_process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <thread>

using namespace std::chrono_literals;

namespace {

/* One log line: tick, colour, [letter][tag], reset, text. */
std::regex log_line(const std::string& letter_colour, const std::string& letter, const std::string& tag,
    const std::string& text) {
    // The text goes in unescaped, so a caller can pass a pattern such as "Starting [0-9]+
    // services". With "0;32", "I", "Varlo" and "Boot mode 0" the result accepts a tick of 12, the
    // green escape, "[I][Varlo] ", the reset escape and "Boot mode 0".
    return std::regex("^[0-9]+ \x1b\\[" + letter_colour + "m\\[" + letter + "\\]\\[" + tag +
                      "\\] \x1b\\[0m" + text + "$");
}

TEST(SystemBoot, LogsTheStartUpLinesInOrderAndStopsOnInterrupt) {
    TempStateDir state;
    SimProcess sim({"--state", state.path(), "--clock", "stepped"});
    ASSERT_TRUE(sim.wait_for_line("Startup complete")) << sim.stderr_text();

    // A copy, so the indexes below all refer to one snapshot of the console.
    const auto lines = sim.lines();
    size_t version = find_line(lines, "[Varlo] \x1b[0m");
    ASSERT_NE(version, std::string::npos);
    EXPECT_NE(find_line(lines, "\tFirmware version:\t", version), std::string::npos);
    EXPECT_NE(find_line(lines, "\tGit Commit:\t\t", version), std::string::npos);
    EXPECT_NE(find_line(lines, " (0)", version), std::string::npos) << "branch number";

    const char* green = "0;32";
    size_t boot = find_line(lines, "Boot mode ");
    size_t services = find_line(lines, "Starting ");
    size_t hooks = find_line(lines, "startup hooks");
    size_t complete = find_line(lines, "Startup complete");
    // These must stop the test, as npos used as an index would read far outside the vector. The
    // last one needs no such check: wait_for_line() has already seen its text.
    ASSERT_NE(boot, std::string::npos);
    ASSERT_NE(services, std::string::npos);
    ASSERT_NE(hooks, std::string::npos);
    EXPECT_TRUE(std::regex_match(lines[boot], log_line(green, "I", "Varlo", "Boot mode 0"))) << lines[boot];
    EXPECT_TRUE(std::regex_match(lines[services], log_line(green, "I", "SvcStartup", "Starting [0-9]+ services")))
        << lines[services];
    EXPECT_TRUE(std::regex_match(lines[hooks], log_line(green, "I", "SvcStartup", "Running [0-9]+ startup hooks")))
        << lines[hooks];
    EXPECT_TRUE(std::regex_match(lines[complete], log_line(green, "I", "Varlo", "Startup complete")))
        << lines[complete];
    // The five searches each start at the first line, so the order is checked only here.
    EXPECT_LT(version, boot);
    EXPECT_LT(boot, services);
    EXPECT_LT(services, hooks);
    EXPECT_LT(hooks, complete);

    EXPECT_EQ(sim.interrupt_and_wait(), 0);
}

size_t count_starts(const std::string& err) {
    size_t starts = 0;
    // Moving one past each hit keeps find() from returning the same one forever.
    for(size_t pos = 0; (pos = err.find("zoltbar-sim: starting", pos)) != std::string::npos; ++pos) starts++;
    return starts;
}

TEST(SystemBoot, UpdateBootModeResetsOnceIntoANormalBoot) {
    // Both simulators run on this directory; declared first, it is removed only after the second
    // one is gone.
    TempStateDir state;
    {
        /* A first boot settles what a new board does once (its option bytes). */
        SimProcess first({"--state", state.path(), "--clock", "stepped"});
        ASSERT_TRUE(first.wait_for_line("Startup complete")) << first.stderr_text();
        EXPECT_EQ(first.interrupt_and_wait(), 0);
    }
    ASSERT_EQ(read_nvm_record(state.path()).magic, kNvmRecordMagic) << "the first boot wrote a valid record";
    // Written between the two runs, so the second process finds boot mode 1 when it starts.
    write_nvm_record(state.path(), 0, 1);

    SimProcess sim({"--state", state.path(), "--clock", "stepped"});
    ASSERT_TRUE(sim.wait_for_line("Startup complete")) << sim.stderr_text();
    EXPECT_FALSE(any_line(sim.lines(), "Boot mode 1"));
    EXPECT_TRUE(any_line(sim.lines(), "Boot mode 0"));
    // The update request is used up: the record is back at the normal mode.
    EXPECT_EQ(read_nvm_record(state.path()).boot_mode, 0u);
    EXPECT_EQ(sim.interrupt_and_wait(), 0);
    // Taken once and kept, since stderr_text() empties the pipe. The message on the wait above is
    // built only when that wait fails, so both starts are still in here.
    std::string err = sim.stderr_text();
    EXPECT_EQ(count_starts(err), 2u) << "one reset before the normal boot:\n" << err;
}

long tick_of(const std::string& json) {
    size_t at = json.find("\"tick\":");
    // The 7 skips the key with its quotes and colon, and atol() stops at the first non-digit:
    // "tick":42, gives 42. A reply without the key gives -1.
    return at == std::string::npos ? -1 : std::atol(json.c_str() + at + 7);
}

/* The default clock follows the host's: it moves on by itself and the panel cannot step it. */
TEST(SystemBoot, InRealTimeTheClockMovesOnByItselfAndCannotBeStepped) {
    TempStateDir state;
    SimProcess sim({"--state", state.path(), "--clock", "real"});
    ASSERT_TRUE(sim.wait_for_line("Startup complete")) << sim.output();

    HttpReply first = http_request(sim.panel_port(), "GET", "/api/state");
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_NE(first.body.find("\"mode\":\"real\""), std::string::npos) << first.body;
    long started = tick_of(first.body);
    ASSERT_GE(started, 0) << first.body;
    EXPECT_EQ(http_request(sim.panel_port(), "POST", "/api/clock/advance", "{\"ticks\":10}").status, 409);

    /* Only the direction is checked: how fast the host lets it run is no concern of a test. */
    long now = started;
    auto deadline = std::chrono::steady_clock::now() + kSimWallLimit;
    // A reply without a tick counts as -1 and only costs another round. If the clock stands still
    // the deadline ends the loop, and the check after it fails.
    while(now <= started && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
        now = tick_of(http_request(sim.panel_port(), "GET", "/api/state").body);
    }
    EXPECT_GT(now, started);
    EXPECT_EQ(sim.interrupt_and_wait(), 0);
}

} // namespace
