/* The smart-home controller on the panel: the device opens a pairing window from its "matter"
 * shell, the controller commissions with the manual code, and its switch starts and stops the
 * Zolt timer. */
#include <regex>
#include <string>

#include "panel_sim.h"

namespace {

using PanelMatterTest = PanelSimTest;

TEST_F(PanelMatterTest, TheControllerCommissionsTheDeviceAndItsSwitchDrivesTheTimer) {
    ASSERT_TRUE(link_up()) << http_request(panel_port_, "GET", "/api/state").body;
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
    const std::string code = match[1];

    Json node = get("/api/matter");
    EXPECT_EQ(json_string(node, {"manual_code"}), code);
    EXPECT_GT(json_number(node, {"qr", "size"}), 20);
    EXPECT_EQ(json_string(parse_json(post("/api/matter/commission", "{\"code\":\"" + code + "\"}").body), {"result"}),
        "ok");
    ASSERT_TRUE(step_until([&] { return shell.shows("Fabrics count: 1"); }, 2000)) << shell.screen;
    EXPECT_NE(shell.screen.find("Commissioning status: complete"), std::string::npos) << shell.screen;

    ASSERT_EQ(post("/api/matter/switch", "{\"on\":true}").status, 200);
    ASSERT_TRUE(step_until([&] { return console().find("State change: Idle -> Work") != std::string::npos; }, 3000))
        << console();
    /* The sub-shell heard the controller switch on. */
    EXPECT_TRUE(step_until([&] { return shell.shows("Switch: \033[32mON\033[0m"); }, 1000)) << shell.screen;
    ASSERT_EQ(post("/api/matter/switch", "{\"on\":false}").status, 200);
    ASSERT_TRUE(step_until([&] { return console().find("Stopped") != std::string::npos; }, 3000)) << console();
}

TEST_F(PanelMatterTest, TheControlsRefuseWhatTheyCannotUse) {
    struct Case {
        const char* path;
        const char* body;
        int status;
    };
    for(const Case& c : {Case{"/api/matter/commission", "{\"code\":7}", 400},
            Case{"/api/matter/commission", "{\"code\":\"123456789012345678901234567890123\"}", 400},
            Case{"/api/matter/switch", "{\"on\":\"yes\"}", 400}, Case{"/api/matter/switch", "{\"on\":true}", 409},
            Case{"/api/matter/fault", "{\"name\":\"loud\",\"on\":true}", 400}, Case{"/api/matter/fault", "[]", 400},
            Case{"/api/matter/fault", "{\"name\":\"silent\",\"on\":true}", 200}}) {
        EXPECT_EQ(post(c.path, c.body).status, c.status) << c.path << " " << c.body;
    }
    EXPECT_TRUE(cJSON_IsTrue(json_at(get("/api/matter"), {"faults", "silent"})));
    EXPECT_EQ(http_request(panel_port_, "POST", "/api/matter", "{}").status, 405);
}

} // namespace
