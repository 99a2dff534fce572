/* The smart-home controller on the panel: the device opens a pairing window from its "matter"
 * shell, the controller commissions with the manual code, and its switch starts and stops the
 * Zolt timer. */
#include <regex>
#include <string>

#include "panel_sim.h"

namespace {

using PanelMatterTest = PanelSimTest;

/* The device's "matter" sub-shell, one command at a time. */
struct MatterShell : Shell {
    explicit MatterShell(uint16_t port) : Shell(port) {}
    // Goes from the main prompt into the sub-shell, and must succeed before open_window is used.
    // It returns an AssertionResult so that ASSERT_TRUE in the caller prints the screen when a
    // prompt does not come. The test is a parameter because only its step_until moves the clock on
    // which the shell answers.
    template <class Test>
    ::testing::AssertionResult open(Test& test) {
        if(!test.step_until([&] { return shows(">: "); }, 3000)) return ::testing::AssertionFailure() << screen;
        stream.send("matter\r");
        if(!test.step_until([&] { return shows("matter>: "); }, 3000)) return ::testing::AssertionFailure() << screen;
        return ::testing::AssertionSuccess();
    }
    /* The manual code of the window it opens. */
    template <class Test>
    std::string open_window(Test& test) {
        stream.send("comm\r");
        // The code is searched for once, after this line has been seen, so it relies on the code
        // being printed before it. A timeout or a missing code gives an empty string, which the
        // caller catches by checking for 11 digits.
        if(!test.step_until([&] { return shows("Ready to pair for   : 900 seconds"); }, 3000)) return "";
        std::smatch match;
        std::regex_search(screen, match, std::regex("Manual pairing code : ([0-9]{11})"));
        return match.empty() ? "" : std::string(match[1]);
    }
};

// step_until is protected in PanelSimTest, and MatterShell is no part of that class. The using
// declaration makes it public so that open and open_window can call it on the test.
class PanelMatterResetTest : public PanelMatterTest {
public:
    using PanelSimTest::step_until;
};

TEST_F(PanelMatterTest, TheControllerCommissionsTheDeviceAndItsSwitchDrivesTheTimer) {
    ASSERT_TRUE(link_up()) << http_request(panel_port_, "GET", "/api/state").body;
    // The link being up is not enough: the Matter side becomes ready on its own, so it is awaited
    // separately before the controller is used.
    ASSERT_TRUE(step_until([&] { return cJSON_IsTrue(json_at(get("/api/matter"), {"backend_ready"})); }, 5000))
        << console();
    /* No window yet: the controller has nothing to join. */
    EXPECT_EQ(json_string(parse_json(post("/api/matter/commission", "{\"code\":\"34970000000\"}").body), {"result"}),
        "no_window");

    Shell shell(cli_port_);
    ASSERT_TRUE(step_until([&] { return shell.shows(">: "); }, 3000)) << shell.screen;
    shell.stream.send("matter\r");
    ASSERT_TRUE(step_until([&] { return shell.shows("matter>: "); }, 3000)) << shell.screen;
    shell.stream.send("comm\r");
    ASSERT_TRUE(step_until([&] { return shell.shows("Ready to pair for   : 900 seconds"); }, 3000)) << shell.screen;
    std::smatch match;
    ASSERT_TRUE(std::regex_search(shell.screen, match, std::regex("Manual pairing code : ([0-9]{11})"))) << shell.screen;
    // The match points into shell.screen, which the next shows() appends to and may move. The code
    // is copied into its own string before that.
    const std::string code = match[1];

    Json node = get("/api/matter");
    // The panel and the shell must name the same code, since the controller is given the one read
    // from the shell.
    EXPECT_EQ(json_string(node, {"manual_code"}), code);
    EXPECT_GT(json_number(node, {"qr", "size"}), 20);
    EXPECT_EQ(json_string(parse_json(post("/api/matter/commission", "{\"code\":\"" + code + "\"}").body), {"result"}),
        "ok");
    ASSERT_TRUE(step_until([&] { return shell.shows("Fabrics count: 1"); }, 2000)) << shell.screen;
    EXPECT_NE(shell.screen.find("Commissioning status: complete"), std::string::npos) << shell.screen;

    ASSERT_EQ(post("/api/matter/switch", "{\"on\":true}").status, 200);
    // console() returns the whole log of this boot, so the line is found wherever it stands. It
    // proves the switch only because nothing earlier in the test starts the timer.
    ASSERT_TRUE(step_until([&] { return console().find("State change: Idle -> Work") != std::string::npos; }, 3000))
        << console();
    /* The sub-shell heard the controller switch on. */
    EXPECT_TRUE(step_until([&] { return shell.shows("Switch: \033[32mON\033[0m"); }, 1000)) << shell.screen;
    ASSERT_EQ(post("/api/matter/switch", "{\"on\":false}").status, 200);
    ASSERT_TRUE(step_until([&] { return console().find("Stopped") != std::string::npos; }, 3000)) << console();
}

/* The fabric lives in the co-processor's flash: after the device resets (the simulator starts
 * again on the same state folder) the firmware still lists the pairing and the controller still
 * drives the timer, without a new commissioning. */
TEST_F(PanelMatterResetTest, APairingOutlivesAResetOfTheDevice) {
    ASSERT_TRUE(link_up()) << http_request(panel_port_, "GET", "/api/state").body;
    ASSERT_TRUE(step_until([&] { return cJSON_IsTrue(json_at(get("/api/matter"), {"backend_ready"})); }, 5000))
        << console();
    {
        // This shell's connection belongs to the boot that is about to end. The block closes it,
        // and a new shell is opened after the reset.
        MatterShell shell(cli_port_);
        ASSERT_TRUE(shell.open(*this));
        const std::string code = shell.open_window(*this);
        ASSERT_EQ(code.size(), 11u) << shell.screen;
        ASSERT_EQ(json_string(parse_json(post("/api/matter/commission", "{\"code\":\"" + code + "\"}").body), {"result"}),
            "ok");
        ASSERT_TRUE(step_until([&] { return shell.shows("Fabrics count: 1"); }, 2000)) << shell.screen;
        // shows() searches all the text gathered so far, so the main prompt from before the
        // sub-shell would match at once. Clearing the screen removes it, and the newline in the
        // awaited text keeps "matter>: " from passing for the main prompt.
        shell.screen.clear();
        shell.stream.send("exit\r");
        ASSERT_TRUE(step_until([&] { return shell.shows("\n>: "); }, 3000)) << shell.screen;
        // The id has to be read before the reboot, because wait_for_boot_after returns on the
        // first state whose id differs from it.
        const uint32_t boot = uint32_t(json_number(get("/api/state"), {"boot", "id"}));
        shell.stream.send("power reboot\r");
        ASSERT_TRUE(wait_for_boot_after(boot)) << shell.screen;
    }
    // The new boot has to bring up its link and its Matter backend from the start, so both waits
    // are repeated before the fabric count is read.
    ASSERT_TRUE(link_up()) << sim_->output();
    ASSERT_TRUE(step_until([&] { return cJSON_IsTrue(json_at(get("/api/matter"), {"backend_ready"})); }, 5000))
        << console();
    EXPECT_EQ(json_number(get("/api/matter"), {"fabrics"}), 1);

    MatterShell shell(cli_port_);
    ASSERT_TRUE(shell.open(*this));
    shell.stream.send("fabrics\r");
    EXPECT_TRUE(step_until([&] { return shell.shows("device is commissioned to 1 fabrics"); }, 2000)) << shell.screen;
    ASSERT_EQ(post("/api/matter/switch", "{\"on\":true}").status, 200);
    // The log starts again with the new boot and the switch was not used before the reset, so this
    // line can only come from the switch just sent.
    EXPECT_TRUE(step_until([&] { return console().find("State change: Idle -> Work") != std::string::npos; }, 3000))
        << console();
}

TEST_F(PanelMatterTest, TheControlsRefuseWhatTheyCannotUse) {
    struct Case {
        const char* path;
        const char* body;
        int status;
    };
    // The 400 cases have a wrong type, a code of 33 characters, an unknown fault name, or an array
    // in place of an object. Switching on is well formed but gets 409, because this test
    // commissions no device. The accepted fault stands last so that it cannot affect the cases
    // before it.
    for(const Case& c : {Case{"/api/matter/commission", "{\"code\":7}", 400},
            Case{"/api/matter/commission", "{\"code\":\"123456789012345678901234567890123\"}", 400},
            Case{"/api/matter/switch", "{\"on\":\"yes\"}", 400}, Case{"/api/matter/switch", "{\"on\":true}", 409},
            Case{"/api/matter/fault", "{\"name\":\"loud\",\"on\":true}", 400}, Case{"/api/matter/fault", "[]", 400},
            Case{"/api/matter/fault", "{\"name\":\"silent\",\"on\":true}", 200}}) {
        EXPECT_EQ(post(c.path, c.body).status, c.status) << c.path << " " << c.body;
    }
    // Reads the fault back from the node's state, which shows that the 200 above really set it.
    EXPECT_TRUE(cJSON_IsTrue(json_at(get("/api/matter"), {"faults", "silent"})));
    EXPECT_EQ(http_request(panel_port_, "POST", "/api/matter", "{}").status, 405);
}

} // namespace
