/* The simulated device in stepped time, driven only from outside: keys pressed on the panel reach
 * the device's "input dump" and the panel's key reports, a colour set with "status_lights" reaches
 * the panel, the shell's sessions are all the users', a dead link and a reset show on the panel. */
#include <string>

#include "panel_sim.h"

using namespace std::chrono_literals;

namespace {

using PanelLinkTest = PanelSimTest;

std::string report_texts(const Json& events) {
    std::string out;
    const cJSON* item = nullptr;
    cJSON_ArrayForEach(item, json_at(events, {"events"})) {
        const cJSON* text = cJSON_GetObjectItemCaseSensitive(item, "text");
        const cJSON* delivered = cJSON_GetObjectItemCaseSensitive(item, "delivered");
        out += std::string(cJSON_IsString(text) ? text->valuestring : "?") + (cJSON_IsTrue(delivered) ? "" : " (dropped)") + "\n";
    }
    return out;
}

TEST_F(PanelLinkTest, AKeyOnThePanelReachesInputDumpAndAColourReachesThePanel) {
    /* Before the device listens, a report is made but dropped. */
    ASSERT_EQ(post("/api/encoder", "{\"delta\":3}").status, 200);
    EXPECT_EQ(report_texts(get("/api/events")), "encoder +3 (dropped)\n");
    ASSERT_TRUE(link_up()) << http_request(panel_port_, "GET", "/api/state").body;

    Shell shell(cli_port_);
    ASSERT_TRUE(shell.stream.connected());
    ASSERT_TRUE(step_until([&] { return shell.shows(">: "); }, 3000)) << shell.screen;
    shell.stream.send("input dump\r");
    ASSERT_TRUE(step_until([&] { return shell.shows("Press CTRL+C to stop"); }, 2000)) << shell.screen;

    uint64_t from = uint64_t(json_number(get("/api/events"), {"next"}));
    ASSERT_EQ(post("/api/key", "{\"key\":\"ok\",\"action\":\"click\"}").status, 200);
    ASSERT_EQ(post("/api/switch", "{\"position\":3}").status, 200);
    ASSERT_EQ(post("/api/encoder", "{\"delta\":-2}").status, 200);
    /* The reports go out in order (checked below on the panel's list); the input service takes
     * the keys of reports that arrive together in its own order of keys, so on the device's side
     * only each key's own strokes are in order. */
    ASSERT_TRUE(step_until(
        [&] {
            shell.shows("");
            for(const char* key : {"InputKeyOk", "InputKeyApps", "InputKeyDown"}) {
                size_t at = 0;
                for(const char* type : {"InputTypePress", "InputTypeShort", "InputTypeRelease"}) {
                    at = shell.screen.find(std::string("key: ") + key + " type: " + type + "\r\n", at);
                    if(at == std::string::npos) return false;
                }
            }
            return true;
        },
        2000))
        << shell.screen;
    EXPECT_EQ(report_texts(get("/api/events?from=" + std::to_string(from))),
        "button ok press\nbutton ok release\nswitch 3 (apps)\nencoder -2\n");

    shell.stream.send("\x03");
    advance(300);
    shell.stream.send("status_lights 12 34 56\r");
    ASSERT_TRUE(step_until(
        [&] {
            std::string lights = http_request(panel_port_, "GET", "/api/lights").body;
            return lights.find("\"preset\":1,\"r\":12,\"g\":34,\"b\":56,\"a\":255") != std::string::npos;
        },
        3000))
        << http_request(panel_port_, "GET", "/api/lights").body << "\n" << shell.screen;
}

TEST_F(PanelLinkTest, UsersKeepAllFourShellSessions) {
    ASSERT_TRUE(link_up());
    std::vector<std::unique_ptr<Shell>> shells;
    for(int i = 0; i < 4; i++) shells.push_back(std::make_unique<Shell>(cli_port_));
    ASSERT_TRUE(step_until([&] {
        bool all = true;
        for(auto& shell : shells) all = shell->shows(">: ") && all;
        return all;
    }, 3000));
    for(auto& shell : shells) EXPECT_EQ(shell->screen.find("Too many"), std::string::npos) << shell->screen;
    /* The fifth is one too many. */
    Shell fifth(cli_port_);
    EXPECT_TRUE(step_until([&] { return fifth.shows("Too many CLI sessions"); }, 1000)) << fifth.screen;
}

TEST_F(PanelLinkTest, ALinkThatDiesShowsAsDown) {
    ASSERT_TRUE(link_up());
    EXPECT_EQ(json_string(get("/api/state"), {"link", "reason"}), "");
    /* A corrupt frame stops the device's side of the link for good: it sends nothing more. */
    ASSERT_EQ(post("/api/fault", "{\"name\":\"corrupt_next_frame\",\"on\":true}").status, 200);
    ASSERT_EQ(post("/api/key", "{\"key\":\"back\",\"action\":\"click\"}").status, 200);
    ASSERT_TRUE(step_until([&] { return console().find("Corrupt frame received") != std::string::npos; }, 1000)) << console();
    for(int second = 0; second < 10; second++) {
        advance(1000);
        EXPECT_EQ(json_string(get("/api/state"), {"link", "state"}), "up") << "a heartbeat's silence is not yet a dead link";
    }
    ASSERT_TRUE(step_until([&] { return json_string(get("/api/state"), {"link", "state"}) == "down"; }, 5000));
    EXPECT_NE(json_string(get("/api/state"), {"link", "reason"}).find("no frame from the device for 1"), std::string::npos)
        << http_request(panel_port_, "GET", "/api/state").body;
}

TEST_F(PanelLinkTest, AResetStartsTheLogAndTheReportsAgainAndSaysSo) {
    ASSERT_TRUE(link_up());
    ASSERT_EQ(post("/api/key", "{\"key\":\"start\",\"action\":\"click\"}").status, 200);
    Json before = get("/api/state");
    uint32_t boot = uint32_t(json_number(before, {"boot", "id"}));
    Json log = get("/api/log");
    Json events = get("/api/events");
    ASSERT_EQ(uint32_t(json_number(log, {"boot"})), boot);
    uint64_t log_next = uint64_t(json_number(log, {"next"}));
    uint64_t events_next = uint64_t(json_number(events, {"next"}));
    ASSERT_GE(events_next, 3u);

    /* The cell keeps its charge through the reset: it is the world's, not the device's. */
    ASSERT_EQ(post("/api/battery", "{\"charge\":42}").status, 200);

    Shell shell(cli_port_);
    ASSERT_TRUE(step_until([&] { return shell.shows(">: "); }, 3000)) << shell.screen;
    shell.stream.send("power reboot\r");
    /* The device resets by starting the program again: the panel goes away and comes back. */
    Json after = wait_for_boot_after(boot);
    ASSERT_TRUE(after) << shell.screen;
    /* The console holds the old boot's lines too: watch the new boot's log on the panel. */
    ASSERT_TRUE(step_until([&] { return console().find("Startup complete") != std::string::npos; }, 5000));
    /* Exactly one start more; when not, every boot's lines tell why. */
    EXPECT_EQ(json_number(after, {"boot", "number"}), json_number(before, {"boot", "number"}) + 1) << sim_->output();
    EXPECT_NEAR(json_number(get("/api/world"), {"battery", "charge"}), 42, 1);

    std::string old_place = "?from=" + std::to_string(log_next) + "&boot=" + std::to_string(boot);
    Json again = get("/api/log" + old_place);
    EXPECT_TRUE(cJSON_IsTrue(json_at(again, {"reset"})));
    EXPECT_EQ(json_number(again, {"from"}), 0);
    EXPECT_NE(json_string(again, {"text"}).find("Initialization successful"), std::string::npos)
        << json_string(again, {"text"});
    Json reports = get("/api/events?from=" + std::to_string(events_next) + "&boot=" + std::to_string(boot));
    EXPECT_TRUE(cJSON_IsTrue(json_at(reports, {"reset"})));
    EXPECT_EQ(json_number(reports, {"from"}), 0);
}

} // namespace
