/* A device with a remembered network sets its clock over Wi-Fi: it joins the access point, gets
 * its lease (with the access point as its name server), resolves the time server's default name,
 * syncs, and syncs again when the access point comes back after going away. The Wi-Fi, time,
 * device name and storage services run as the start-up would start them, in stepped time. */
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "access_point/access_point.h"
#include "board/board.h"
#include "mivo/core/log.h"
#include "mivo/core/record.h"
#include "mivo_hal_rtc.h"
#include "panel/panel_api.h"
#include "time_service.h"
#include "wifi_fixture.h"

namespace {

using States = std::vector<WifiState>;

/* 2031-03-01 08:00:00 UTC on the access point's time server. */
constexpr int64_t kServerTimeMs = 1930118400000LL;

class WifiTimeTest : public WifiTest {
protected:
    void TearDown() override {
        sim_access_point_stop();
        WifiTest::TearDown();
    }

    bool log_has(const std::string& text, KernelTick max_ticks) {
        return mivo_test::advance_until([&] { return log().find(text) != std::string::npos; }, max_ticks);
    }
    static size_t count(const std::string& text, const std::string& what) {
        size_t n = 0;
        for(size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
        return n;
    }
};

TEST_F(WifiTimeTest, ARememberedNetworkJoinsResolvesTheTimeServerAndSetsTheClock) {
    ASSERT_TRUE(start_wifi([this] {
        mivo_log_set_level(MivoLogLevelDebug);
        sim_access_point_start(false);
        sim_access_point_set_time(kServerTimeMs);
        put_settings_file(R"({"version": 1, "values": {"credentials": {"ssid": "ZoltNet", "passphrase": ")" +
                          std::string(kSimWifiDefaultPassphrase) + R"(", "security": "wpa2"}}})");
    }));
    /* The time service with its default settings: the maker's server by name. */
    start_service("TimeSrv", "time", 2048, time_srv);
    ASSERT_TRUE(wait_state(WifiStateConnected, 20000));
    char gateway[16];
    const WifiInfo leased = info();
    wifi_format_ipv4(&leased.ip_config.ip4.gateway, gateway, sizeof(gateway));
    EXPECT_STREQ(gateway, kAccessPointAddress);

    ASSERT_TRUE(log_has("SNTP time update successful", 40000)) << log();
    EXPECT_NE(log().find("RTC time adjusted by +"), std::string::npos);
    EXPECT_NE(log().find("Exact UTC time: 2031-03-01 08:00:"), std::string::npos) << log();
    const SimAccessPointStatus ap = sim_access_point_status();
    EXPECT_EQ(ap.time_requests, 1u);
    /* One name query and one time request were answered by the access point itself. */
    EXPECT_GE(ap.local_answers, 2u);
    /* The panel shows the same. */
    const panel::Reply shown = panel::api_handle("GET", "/api/access_point", "", "");
    EXPECT_NE(shown.json.find("\"names\":[\"time.zoltbar.example\""), std::string::npos) << shown.json;
    EXPECT_NE(shown.json.find("\"time_requests\":1"), std::string::npos) << shown.json;
    uint64_t rtc = 0;
    ASSERT_TRUE(link_test::run([&] { rtc = time_get_timestamp_ms(); }));
    EXPECT_LE(std::llabs(static_cast<int64_t>(rtc) - sim_access_point_time()), 1000);

    /* Away and back: the connection comes back, and with it another sync. */
    clear_states();
    sim_access_point_set_present(false);
    ASSERT_TRUE(wait_state(WifiStateReconnecting));
    sim_access_point_set_present(true);
    ASSERT_TRUE(wait_state(WifiStateConnected, 35000));
    EXPECT_EQ(states(), (States{WifiStateReconnecting, WifiStateConnected}));
    ASSERT_TRUE(mivo_test::advance_until([&] { return count(log(), "SNTP time update successful") == 2; }, 40000))
        << log();
    EXPECT_EQ(sim_access_point_status().time_requests, 2u);
}

TEST_F(WifiTimeTest, ANameTheAccessPointDoesNotKnowFailsTheSync) {
    ASSERT_TRUE(start_wifi([this] {
        mivo_log_set_level(MivoLogLevelDebug);
        sim_access_point_start(false);
        put_settings_file(R"({"version": 1, "values": {"credentials": {"ssid": "ZoltNet", "passphrase": ")" +
                          std::string(kSimWifiDefaultPassphrase) + R"(", "security": "wpa2"}}})");
        const std::filesystem::path time_file =
            std::string(sim_board_state_dir()) + "/card/ext/apps_data/time/settings.json";
        std::filesystem::create_directories(time_file.parent_path());
        std::ofstream(time_file, std::ios::binary)
            << R"({"version": 1, "values": {"server_address": "udp://time.elsewhere.example:123"}})";
    }));
    start_service("TimeSrv", "time", 2048, time_srv);
    ASSERT_TRUE(wait_state(WifiStateConnected, 20000));
    ASSERT_TRUE(log_has("SNTP time update failed", 40000)) << log();
    EXPECT_NE(log().find("TIME error: name not resolved"), std::string::npos) << log();
    EXPECT_EQ(sim_access_point_status().time_requests, 0u);
}

} // namespace
