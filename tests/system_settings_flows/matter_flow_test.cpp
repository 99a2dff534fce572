/* A person pairs the device with a smart-home controller from Settings > Smart home: the codes on
 * the back display, the panel's controller commissioning with the manual code, "Connecting..."
 * while it works and "Connected" when it is done; and a commissioning that ends while the app is
 * closed is shown once, at the next start. The Matter settings app against the Matter service and
 * the co-processor's node, in stepped time. */
#include <string>

#include "settings_flow_sim.h"

namespace {

constexpr int kJoinTicks = 30000;

class SystemMatterFlow : public SettingsFlowSim {
protected:
    void SetUp() override {
        SettingsFlowSim::SetUp();
        if(HasFatalFailure()) return;
        ASSERT_TRUE(says("Connection success", kJoinTicks)) << console();
        ASSERT_TRUE(step_until([&] { return cJSON_IsTrue(json_at(get("/api/matter"), {"backend_ready"})); }, 5000))
            << console();
    }
    void prepare_card() override {
        write_card_file("/ext/apps_data/wifi/settings.json",
            R"({"version": 1, "values": {"credentials": {"ssid": "ZoltNet", "passphrase": "zoltbar-sim", "security": "wpa2"}}})");
    }

    /* The reviewed pictures; the spinner of "Connecting..." turns by itself. */
    ::testing::AssertionResult shows(const std::string& name, const std::vector<CaptureRect>& ignore = {}) {
        return back_shows(FLOWS_REFERENCE_DIR, name, ignore);
    }
    ::testing::AssertionResult comes(const std::string& name, const std::vector<CaptureRect>& ignore = {}) {
        return step_until_shows(FLOWS_REFERENCE_DIR, name, 2000, ignore);
    }
    const std::vector<CaptureRect> kSpinner{{62, 20, 26, 24}};

    /* "Pair device": the window the controller sees, and its manual code. */
    std::string pair_device() {
        click("ok");
        EXPECT_TRUE(step_until([&] { return cJSON_IsTrue(json_at(get("/api/matter"), {"window_open"})); }, 3000))
            << console();
        advance(300);
        return json_string(get("/api/matter"), {"manual_code"});
    }
    std::string commission(const std::string& code) {
        return json_string(parse_json(post("/api/matter/commission", "{\"code\":\"" + code + "\"}").body), {"result"});
    }
    void fault(const char* name, bool on) {
        ASSERT_EQ(post("/api/matter/fault", std::string("{\"name\":\"") + name + "\",\"on\":" + (on ? "true" : "false") + "}").status,
            200);
    }
};

TEST_F(SystemMatterFlow, TheControllerCommissionsWithTheShownCodeAndAResultWhileClosedShowsOnce) {
    /* Smart home is the eighth line from the end: a device with no pairing offers only pairing. */
    open_setting(7);
    ASSERT_TRUE(started("Matter settings")) << console();
    advance(500);
    EXPECT_TRUE(shows("matter_menu"));

    /* The codes of the window the device opened, and the lights blinking white. */
    const std::string code = pair_device();
    ASSERT_EQ(code.size(), 11u) << code;
    EXPECT_TRUE(shows("matter_codes"));
    EXPECT_EQ(json_number(get("/api/lights"), {"preset"}), 4);

    /* The controller takes its time: "Connecting...", which Back does not leave, then
     * "Connected". */
    fault("slow_commissioning", true);
    ASSERT_EQ(commission(code), "ok");
    ASSERT_TRUE(comes("matter_connecting", kSpinner));
    click("back");
    advance(1000);
    EXPECT_TRUE(shows("matter_connecting", kSpinner));
    ASSERT_EQ(post("/api/matter/release", "{}").status, 200);
    ASSERT_TRUE(comes("matter_connected"));
    fault("slow_commissioning", false);
    EXPECT_EQ(json_number(get("/api/lights"), {"preset"}), 0);
    EXPECT_EQ(json_number(get("/api/matter"), {"fabrics"}), 1);

    /* Back: the menu, which now offers to forget the pairing. */
    click("back");
    ASSERT_TRUE(comes("matter_menu_paired"));

    /* A second controller: the codes are asked for, the app is closed, and the commissioning
     * ends meanwhile. */
    const std::string second = pair_device();
    ASSERT_NE(second, code);
    click("back");
    const size_t menus = count("Starting Settings menu");
    click("back");
    ASSERT_TRUE(started("Settings menu", menus)) << console();
    ASSERT_EQ(commission(second), "ok");
    ASSERT_TRUE(step_until([&] { return json_number(get("/api/matter"), {"fabrics"}) == 2; }, 2000));
    advance(1000);

    /* Opened again (the cursor is still on Smart home), it shows the result the person missed. */
    const size_t opened = count("Starting Matter settings");
    click("ok");
    ASSERT_TRUE(started("Matter settings", opened)) << console();
    EXPECT_TRUE(comes("matter_connected"));
    /* Seen: Back leaves it for the menu, and the next start shows the menu only. */
    click("back");
    EXPECT_TRUE(comes("matter_menu_paired"));
    click("back");
    ASSERT_TRUE(started("Settings menu", menus + 1)) << console();
    advance(500);
    click("ok");
    ASSERT_TRUE(started("Matter settings", opened + 1)) << console();
    advance(500);
    EXPECT_TRUE(shows("matter_menu_paired"));
}

} // namespace
