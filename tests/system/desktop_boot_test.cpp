/* The simulated device boots into its foreground apps: "Power On" (with the welcome of a first
 * boot), then the app of the mode switch's position, which stays where it was left across a
 * reset. Watched from outside only, in stepped time. */
#include "display_capture.h"
#include "host_http.h"
#include "sim_process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kBootTicks = 5000;
constexpr const char* kDonePath = "/card/ext/apps_data/power_on/done.txt";

std::string loader_line(const std::string& letter, const std::string& text) {
    return "[" + letter + "][Loader] \x1b[0m" + text;
}

/* The lines appear in this order, each after the one before. */
void expect_in_order(const std::vector<std::string>& lines, const std::vector<std::string>& expected) {
    size_t at = 0;
    for(const std::string& line : expected) {
        size_t found = find_line(lines, line, at);
        ASSERT_NE(found, std::string::npos) << line;
        at = found + 1;
    }
}

bool lit(const std::vector<uint8_t>& capture) {
    for(uint8_t value : capture)
        if(value != 0) return true;
    return false;
}

bool post(const SimProcess& sim, const std::string& path, const std::string& body) {
    return http_request(sim.panel_port(), "POST", path, body).status == 200;
}

/* Power On steps aside for the app of the switch's position (Zolt, where a new device's switch
 * stands). */
const std::vector<std::string> kBootToZolt = {
    loader_line("I", "Starting Power On"),
    loader_line("I", "App returned: 0"),
    loader_line("I", "Application stopped. Free heap: "),
    loader_line("I", "Starting Zolt"),
};

TEST(SystemDesktop, ABootWithTheWelcomeSeenRunsPowerOnThenTheSwitchApp) {
    TempStateDir state;
    mark_welcome_seen(state.path());
    SimProcess sim({"--state", state.path(), "--clock", "stepped"});
    ASSERT_TRUE(sim.step_until_line(loader_line("I", "Starting Zolt"), kBootTicks)) << sim.output();
    expect_in_order(sim.lines(), kBootToZolt);
    EXPECT_FALSE(any_line(sim.lines(), "Failed to run startup app"));
    EXPECT_EQ(sim.interrupt_and_wait(), 0);
    EXPECT_FALSE(any_line(sim.lines(), "[CRASH]"));
}

TEST(SystemDesktop, AFirstBootWelcomesUntilOkAndRemembersIt) {
    TempStateDir state;
    SimProcess sim({"--state", state.path(), "--clock", "stepped"});
    ASSERT_TRUE(sim.step_until_line(loader_line("I", "Starting Power On"), kBootTicks)) << sim.output();
    /* The encoder is no answer to the welcome. */
    ASSERT_TRUE(post(sim, "/api/encoder", "{\"delta\":1}"));
    ASSERT_TRUE(sim.advance(kBootTicks));
    EXPECT_FALSE(any_line(sim.lines(), "Starting Zolt"));
    EXPECT_FALSE(std::filesystem::exists(state.path() + kDonePath));
    /* The welcome plays on both displays. */
    EXPECT_TRUE(lit(front_capture(sim.panel_port())));
    EXPECT_TRUE(lit(back_capture_without_status_bar(sim.panel_port())));

    ASSERT_TRUE(post(sim, "/api/key", "{\"key\":\"ok\",\"action\":\"click\"}"));
    ASSERT_TRUE(sim.step_until_line(loader_line("I", "Starting Zolt"), kBootTicks)) << sim.output();
    expect_in_order(sim.lines(), kBootToZolt);
    EXPECT_TRUE(std::filesystem::exists(state.path() + kDonePath));
    EXPECT_EQ(sim.interrupt_and_wait(), 0);
}

/* An app asked for from afar (as the shell's "loader open" does, or a run started remotely): the
 * welcome stays until Ok, which marks it as seen; then the app asked for starts. */
TEST(SystemDesktop, AnAppAskedForFromAfarWaitsForTheFirstBootWelcome) {
    TempStateDir state;
    SimProcess sim({"--state", state.path(), "--clock", "stepped"});
    ASSERT_TRUE(sim.step_until_line(loader_line("I", "Starting Power On"), kBootTicks)) << sim.output();
    ASSERT_TRUE(sim.advance(kBootTicks));
    ASSERT_FALSE(any_line(sim.lines(), "Starting Message"));

    TcpStream shell(sim.cli_port());
    ASSERT_TRUE(shell.connected());
    ASSERT_TRUE(shell.send("loader open Message from afar\r\n"));
    ASSERT_TRUE(sim.advance(kBootTicks));
    EXPECT_FALSE(any_line(sim.lines(), "Starting Message")) << sim.output();
    EXPECT_TRUE(lit(back_capture_without_status_bar(sim.panel_port()))) << "the welcome went";

    ASSERT_TRUE(post(sim, "/api/key", "{\"key\":\"ok\",\"action\":\"click\"}"));
    ASSERT_TRUE(sim.step_until_line(loader_line("I", "Starting Message"), kBootTicks)) << sim.output();
    EXPECT_TRUE(std::filesystem::exists(state.path() + kDonePath));
    EXPECT_EQ(sim.interrupt_and_wait(), 0);
}

TEST(SystemDesktop, TheSwitchStaysWhereItWasLeftAcrossAReset) {
    TempStateDir state;
    mark_welcome_seen(state.path());
    const std::string soft_off = loader_line("I", "Starting Software Power Off");
    {
        SimProcess sim({"--state", state.path(), "--clock", "stepped"});
        ASSERT_TRUE(sim.step_until_line(loader_line("I", "Starting Zolt"), kBootTicks)) << sim.output();
        ASSERT_TRUE(post(sim, "/api/switch", "{\"position\":2}"));
        ASSERT_TRUE(sim.step_until_line(soft_off, kBootTicks)) << sim.output();
        EXPECT_EQ(sim.interrupt_and_wait(), 0);
    }
    SimProcess again({"--state", state.path(), "--clock", "stepped"});
    ASSERT_TRUE(again.step_until_line(soft_off, kBootTicks)) << again.output();
    EXPECT_FALSE(any_line(again.lines(), "Status [3]"));
    EXPECT_EQ(again.interrupt_and_wait(), 0);
}

} // namespace
