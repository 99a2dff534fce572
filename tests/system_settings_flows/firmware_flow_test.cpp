/* A person checks for updates from Settings > Firmware against an update server of this machine
 * reached through the simulated access point: none (the firmware is up to date), one (the offer
 * to install it, which a low battery refuses) and a server that fails (the check retries with
 * growing pauses and then says it cannot check). */
#include <regex>
#include <string>

#include "host_update_server.h"
#include "settings_flow_sim.h"

namespace {

constexpr int kJoinTicks = 30000;
constexpr const char* kNewVersion = "99.1.0";
/* The simulated board's hardware target. */
constexpr int kTarget = 14;

class SystemFirmwareFlow : public SettingsFlowSim {
protected:
    void SetUp() override {
        server_ = std::make_unique<HostUpdateServer>(state_.path());
        ASSERT_TRUE(server_->start()) << server_->log();
        SettingsFlowSim::SetUp();
        if(HasFatalFailure()) return;
        ASSERT_TRUE(says("Connection success", kJoinTicks)) << console();
    }
    void prepare_card() override {
        write_card_file("/ext/apps_data/wifi/settings.json",
            R"({"version": 1, "values": {"credentials": {"ssid": "ZoltNet", "passphrase": "zoltbar-sim", "security": "wpa2"}}})");
        server_->lay_card_files("release");
    }

    /* The version the device runs, as its boot printed it: the release name, or the commit for a
     * build without one. */
    std::string active_version() {
        const std::string log = console();
        std::smatch m;
        if(std::regex_search(log, m, std::regex("version:\\t([^\\r\\n\\t]*)")) && !m[1].str().empty() &&
            m[1].str()[0] != 'r') {
            return m[1];
        }
        return std::regex_search(log, m, std::regex("Git Commit:\\t+([0-9a-f]+)")) ? m[1].str() : "";
    }
    /* The directory's release channel offers `version`. */
    void offer(const std::string& version) {
        server_->write("directory.json",
            R"({"channels":[{"id":"release","versions":[{"version":")" + version +
                R"(","changelog":"flows","files":[{"target":"r)" + std::to_string(kTarget) +
                R"(","type":"update_tgz","url":")" + server_->url("bundle.tar") +
                R"(","sha256":"0000000000000000000000000000000000000000000000000000000000000000"}]}]}]})");
    }
    ::testing::AssertionResult shows(const std::string& name) { return back_shows(FLOWS_REFERENCE_DIR, name); }
    ::testing::AssertionResult comes(const std::string& name, int max_ticks) {
        return step_until_shows(FLOWS_REFERENCE_DIR, name, max_ticks);
    }
    void check_for_update() {
        /* "Check for update" is the main menu's first line. */
        click("ok");
    }

    std::unique_ptr<HostUpdateServer> server_;
};

TEST_F(SystemFirmwareFlow, NoneAvailableAndFailureEachShowAndALowBatteryRefusesTheInstall) {
    const std::string version = active_version();
    ASSERT_FALSE(version.empty()) << console();
    offer(version);
    /* Firmware is the third line from the end (About, System, Firmware). */
    open_setting(2);
    ASSERT_TRUE(started("Firmware Settings")) << console();
    advance(500);

    /* None: the directory offers the version the device runs. */
    size_t asked = server_->requests("directory.json");
    check_for_update();
    ASSERT_TRUE(comes("firmware_up_to_date", 10000)) << server_->log();
    EXPECT_EQ(server_->requests("directory.json"), asked + 1) << server_->log();
    /* Then the menu again by itself. */
    advance(3500);
    EXPECT_TRUE(shows("firmware_menu"));

    /* Available: the offer, Install first. */
    offer(kNewVersion);
    check_for_update();
    ASSERT_TRUE(comes("firmware_available", 10000)) << server_->log();

    /* Off the cable, the battery runs down to 20%: the device's filtered charge follows it
     * within half a minute. The install is refused and nothing is fetched. */
    ASSERT_EQ(post("/api/usb", "{\"plugged\":false}").status, 200);
    ASSERT_EQ(post("/api/battery", "{\"charge\":20}").status, 200);
    advance(40000);
    click("ok");
    EXPECT_TRUE(comes("firmware_low_battery", 3000));
    advance(3000);
    EXPECT_TRUE(shows("firmware_low_battery")) << "the refusal stays until the battery is charged";
    EXPECT_EQ(server_->requests("bundle.tar"), 0u) << server_->log();
    /* On the cable it says it is charging, and once past 40% the offer is back. */
    ASSERT_EQ(post("/api/usb", "{\"plugged\":true}").status, 200);
    EXPECT_TRUE(comes("firmware_low_battery_charging", 3000));
    ASSERT_EQ(post("/api/battery", "{\"charge\":80}").status, 200);
    EXPECT_TRUE(comes("firmware_available", 30000));
    EXPECT_EQ(server_->requests("bundle.tar"), 0u) << server_->log();
    /* Cancel: the menu. */
    turn(+1);
    click("ok");
    EXPECT_TRUE(comes("firmware_menu", 2000));

    /* Failure: the server answers 404. The check is retried with growing pauses (not a tight
     * loop) and only after its 10 s limit does the screen say so. */
    server_->remove("directory.json");
    asked = server_->requests("directory.json");
    check_for_update();
    advance(9000);
    EXPECT_FALSE(shows("firmware_unable")) << "the failure shows before the retries are done";
    const size_t tried = server_->requests("directory.json") - asked;
    EXPECT_GE(tried, 3u) << server_->log();
    EXPECT_LE(tried, 6u) << server_->log();
    EXPECT_TRUE(comes("firmware_unable", 3000)) << server_->log();
    EXPECT_LE(server_->requests("directory.json") - asked, 7u) << server_->log();
}

} // namespace
