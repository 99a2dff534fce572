/* The web server's access rules as a client on Wi-Fi meets them: a device that joins the
 * simulated access point at boot, curl on this machine through the access point's forward to
 * port 80 of the device's Wi-Fi address, and the same requests through the USB link's forward,
 * which is always trusted. In stepped time. */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host_curl.h"
#include "host_http.h"
#include "sim_process.h"
#include "wifi_device.h"

namespace {

constexpr const char* kForbidden = "{\"error\":\"Forbidden\"}\n";

class WebOverWifiTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string output;
        ASSERT_TRUE(lay_remembered_network(state_.path(), &output)) << output;
        sim_ = boot_joined(state_.path(), {}, &output);
        ASSERT_TRUE(sim_) << output;
        ASSERT_TRUE(sim_->step_until(
            [&] {
                return http_request(sim_->panel_port(), "GET", "/api/usb_host").body.find("\"state\":\"leased\"") !=
                       std::string::npos;
            },
            5000))
            << sim_->output();
    }
    void TearDown() override {
        if(sim_) {
            EXPECT_EQ(sim_->interrupt_and_wait(), 0);
        }
    }

    CurlReply over_usb(const std::vector<std::string>& options, const std::string& path) {
        return curl_stepped(*sim_, sim_->http_port(), options, path);
    }
    CurlReply over_wifi(const std::vector<std::string>& options, const std::string& path) {
        return curl_stepped(*sim_, sim_->wifi_http_port(), options, path);
    }

    TempStateDir state_;
    std::unique_ptr<SimProcess> sim_;
};

TEST_F(WebOverWifiTest, TheTransportResourceTellsTheTwoForwardsApart) {
    const CurlReply usb = over_usb({}, "/api/transport");
    const CurlReply wifi = over_wifi({}, "/api/transport");
    ASSERT_EQ(usb.exit_code, 0) << usb.err << sim_->output();
    ASSERT_EQ(wifi.exit_code, 0) << wifi.err << sim_->output();
    EXPECT_EQ(usb.body, "{\"type\":\"usb\"}\n");
    EXPECT_EQ(wifi.body, "{\"type\":\"wifi\"}\n");
}

/* A probe of the co-processor's bootloader restarts the chip that holds the radio: the device
 * must join again by itself and stay reachable over Wi-Fi. */
TEST_F(WebOverWifiTest, AfterACoprocessorProbeTheDeviceIsReachedOverWifiAgain) {
    TcpStream shell(sim_->cli_port());
    ASSERT_TRUE(shell.connected());
    std::string screen;
    auto shows = [&](const std::string& text) {
        screen += shell.take();
        return screen.find(text) != std::string::npos;
    };
    ASSERT_TRUE(sim_->step_until([&] { return shows(">: "); }, 3000)) << screen;
    screen.clear();
    shell.send("sysctl debug 1\r");
    ASSERT_TRUE(sim_->step_until([&] { return shows(">: "); }, 3000)) << screen;
    const size_t before = sim_->lines().size();
    screen.clear();
    shell.send("update 917_probe\r");
    ASSERT_TRUE(sim_->step_until([&] { return shows("BootLoader Version"); }, 60000)) << screen << sim_->output();
    ASSERT_TRUE(sim_->step_until(
        [&] { return find_line(sim_->lines(), "Connection success", before) != std::string::npos; }, 30000))
        << sim_->output();
    const CurlReply wifi = over_wifi({}, "/api/transport");
    ASSERT_EQ(wifi.exit_code, 0) << wifi.err << sim_->output();
    EXPECT_EQ(wifi.body, "{\"type\":\"wifi\"}\n");
    const CurlReply status = over_usb({}, "/api/wifi/status");
    EXPECT_NE(status.body.find("\"connected\""), std::string::npos) << status.body;
}

TEST_F(WebOverWifiTest, TheNetworksOfAScanAndTheStatusGiveTheSignalInTheSameDbm) {
    const CurlReply status = over_usb({}, "/api/wifi/status");
    ASSERT_EQ(status.status, 200) << status.body;
    EXPECT_NE(status.body.find("\"rssi\":\t-48"), std::string::npos) << status.body;
    /* A scan is refused while connected: it runs once the device has let the network go. */
    ASSERT_EQ(over_usb({"-X", "POST"}, "/api/wifi/disconnect").status, 200);
    const CurlReply scan = over_usb({}, "/api/wifi/networks");
    ASSERT_EQ(scan.status, 200) << scan.body << sim_->output();
    EXPECT_NE(scan.body.find("\"rssi\":\t-48"), std::string::npos) << scan.body;
}

/* Each mode is set over the cable; then every request goes through both forwards. Where Wi-Fi
 * is let through, it gets exactly what the cable gets; else 403. */
TEST_F(WebOverWifiTest, EachAccessModeHoldsOverWifiAgainstTheCablesAnswers) {
    enum Mode { Disabled, Enabled, Key, kModes };
    const char* const mode_queries[kModes] = {"mode=disabled", "mode=enabled", "mode=key&key=2468"};
    const char* const mode_names[kModes] = {"disabled", "enabled", "key"};
    struct Case {
        const char* what;
        std::vector<std::string> options;
        std::string path;
        bool allowed[kModes]; /* over Wi-Fi */
    };
    const std::vector<std::string> right_key = {"-H", "X-API-Token: 2468"};
    const Case cases[] = {
        {"the version", {}, "/api/version", {true, true, true}},
        {"the access mode", {}, "/api/access", {true, true, true}},
        {"the device name", {}, "/api/name", {false, true, false}},
        {"the device name with the key", right_key, "/api/name", {false, true, true}},
        {"the device name with a wrong key", {"-H", "X-API-Token: 1357"}, "/api/name", {false, true, false}},
        {"a POST to the version", {"-X", "POST"}, "/api/version", {false, true, false}},
        {"a POST to the version with the key", {"-X", "POST", "-H", "X-API-Token: 2468"}, "/api/version",
            {false, true, true}},
        {"a preflight", {"-X", "OPTIONS"}, "/api/name", {true, true, true}},
        {"the web UI", {}, "/", {true, true, true}},
    };
    for(int mode = 0; mode < kModes; ++mode) {
        SCOPED_TRACE(mode_names[mode]);
        const CurlReply set = over_usb({"-X", "POST"}, std::string("/api/access?") + mode_queries[mode]);
        ASSERT_EQ(set.status, 200) << set.err << set.body << sim_->output();
        for(const Case& c : cases) {
            SCOPED_TRACE(c.what);
            const CurlReply usb = over_usb(c.options, c.path);
            const CurlReply wifi = over_wifi(c.options, c.path);
            ASSERT_EQ(usb.exit_code, 0) << usb.err << sim_->output();
            ASSERT_EQ(wifi.exit_code, 0) << wifi.err << sim_->output();
            EXPECT_NE(usb.status, 403) << usb.body;
            if(c.allowed[mode]) {
                EXPECT_EQ(wifi.status, usb.status);
                EXPECT_EQ(wifi.content_type, usb.content_type);
                EXPECT_EQ(wifi.body, usb.body);
            } else {
                EXPECT_EQ(wifi.status, 403);
                EXPECT_EQ(wifi.body, kForbidden);
            }
        }
    }
    /* A client on Wi-Fi cannot take the setting back in key mode without the key. */
    const CurlReply take = over_wifi({"-X", "POST"}, "/api/access?mode=enabled");
    EXPECT_EQ(take.status, 403);
    EXPECT_EQ(over_usb({}, "/api/access").body, "{\"mode\":\"key\",\"key_valid\":true}\n");
}

/* Silent clients on Wi-Fi, more than the stack has connections, while Wi-Fi may reach only the
 * open resources: the cable is still answered (not 503, not silent), and each silent client is
 * closed within the head's time limit. */
TEST_F(WebOverWifiTest, SixtyFourSilentWifiClientsLeaveTheCableServed) {
    /* What the device keeps of them: a browser's worth. */
    constexpr size_t kKept = 8;
    std::vector<std::unique_ptr<TcpStream>> silent;
    for(int i = 0; i < 64; ++i) {
        silent.push_back(std::make_unique<TcpStream>(sim_->wifi_http_port()));
        ASSERT_TRUE(silent.back()->connected()) << i;
    }
    /* The access point hands the connections on a few at a time, as the device takes them. */
    for(int i = 0; i < 10; ++i) ASSERT_TRUE(sim_->advance(500)) << sim_->output();
    const CurlReply name = over_usb({}, "/api/name");
    ASSERT_EQ(name.exit_code, 0) << name.err << sim_->output();
    EXPECT_EQ(name.status, 200) << name.body;
    const CurlReply status = over_usb({}, "/api/status");
    EXPECT_EQ(status.status, 200) << status.body;
    /* The shell on the cable shows its prompt, not the overload picture. */
    TcpStream shell(sim_->usb_cli_port());
    std::string greeting;
    ASSERT_TRUE(sim_->step_until(
        [&] {
            greeting += shell.take();
            return greeting.find("Type `help`") != std::string::npos || shell.closed();
        },
        3000))
        << greeting << sim_->output();
    EXPECT_EQ(greeting.find("overloaded"), std::string::npos) << greeting;
    /* Those the device kept get 408 at the head's limit. (The access point lets the others
     * reach the device only a few at a time, each refused or timed out in its turn.) */
    std::vector<std::string> heard(silent.size());
    size_t timed_out = 0;
    sim_->step_until(
        [&] {
            timed_out = 0;
            for(size_t i = 0; i < silent.size(); ++i) {
                heard[i] += silent[i]->take();
                timed_out += heard[i].rfind("HTTP/1.1 408 ", 0) == 0 ? 1 : 0;
            }
            return timed_out >= kKept;
        },
        15000, 100);
    EXPECT_GE(timed_out, kKept) << sim_->output();
    EXPECT_FALSE(any_line(sim_->lines(), "Overload: pool")) << sim_->output();
}

} // namespace
