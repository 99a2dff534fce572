/* The phone's bond lives in the co-processor's flash: after the device resets (the simulator
 * starts again on the same state folder) the bonded phone comes back on an encrypted link without
 * pairing again, and the device's BLE service reports it connected. Driven from outside in
 * stepped time: the device's API over the USB cable, the panel's phone and the shell. */
#include <gtest/gtest.h>

#include <string>

#include "host_curl.h"
#include "host_http.h"
#include "sim_process.h"

namespace {

constexpr uint32_t kStepTicks = 10000;

class SystemBleBondTest : public ::testing::Test {
protected:
    void SetUp() override {
        mark_welcome_seen(state_.path());
        sim_ = std::make_unique<SimProcess>(std::vector<std::string>{"--state", state_.path(), "--clock", "stepped"});
        ASSERT_TRUE(sim_->wait_for_line("Startup complete")) << sim_->output();
        ASSERT_TRUE(web_server_listens(0)) << sim_->output();
    }
    void TearDown() override { EXPECT_EQ(sim_->interrupt_and_wait(), 0); }

    /* The web server of the boot whose console starts at line `from`, reachable on the cable. */
    bool web_server_listens(size_t from) {
        return sim_->step_until(
            [&] {
                HttpReply reply = http_request(sim_->panel_port(), "GET", "/api/usb_host");
                return reply.body.find("\"state\":\"leased\"") != std::string::npos &&
                       find_line(sim_->lines(), "Listening on http://0.0.0.0:80", from) != std::string::npos;
            },
            kStepTicks);
    }
    std::string phone() { return http_request(sim_->panel_port(), "GET", "/api/phone").body; }
    bool phone_shows(const std::string& text) {
        return sim_->step_until([&] { return phone().find(text) != std::string::npos; }, kStepTicks);
    }
    bool phone_does(const std::string& action) {
        return http_request(sim_->panel_port(), "POST", "/api/phone/action", "{\"action\":\"" + action + "\"}").status ==
               200;
    }
    CurlReply api(const std::vector<std::string>& options, const std::string& path) {
        return curl_stepped(*sim_, sim_->http_port(), options, path);
    }

    TempStateDir state_;
    std::unique_ptr<SimProcess> sim_;
};

TEST_F(SystemBleBondTest, ABondedPhoneIsStillBondedAfterAResetOfTheDevice) {
    ASSERT_EQ(api({"-X", "POST"}, "/api/ble/enable").status, 200) << sim_->output();
    ASSERT_TRUE(phone_shows("\"status\":3")) << phone();
    ASSERT_TRUE(phone_does("connect"));
    ASSERT_TRUE(phone_does("pair"));
    ASSERT_TRUE(phone_shows("\"status\":5")) << phone();
    const std::string address = "5A:42:0F:11:22:33";
    ASSERT_NE(phone().find("\"bonds\":[\"" + address + "\"]"), std::string::npos) << phone();

    TcpStream shell(sim_->cli_port());
    std::string screen;
    ASSERT_TRUE(sim_->step_until(
        [&] {
            shell.wait(std::chrono::milliseconds(20));
            screen += shell.take();
            return screen.find(">: ") != std::string::npos;
        },
        3000))
        << screen;
    const size_t before = sim_->lines().size();
    ASSERT_TRUE(shell.send("power reboot\r"));
    ASSERT_TRUE(sim_->step_until([&] { return find_line(sim_->lines(), "Startup complete", before) != std::string::npos; },
        kStepTicks))
        << sim_->output();
    ASSERT_TRUE(web_server_listens(before)) << sim_->output();

    /* The device turns its radio on again as it was; the phone comes back without pairing. */
    ASSERT_TRUE(phone_shows("\"status\":3")) << phone();
    EXPECT_NE(phone().find("\"bonds\":[\"" + address + "\"]"), std::string::npos) << phone();
    ASSERT_TRUE(phone_does("connect"));
    EXPECT_TRUE(phone_shows("\"paired\":true")) << phone();
    ASSERT_TRUE(sim_->advance(100));
    const CurlReply status = api({}, "/api/ble/status");
    EXPECT_EQ(status.status, 200);
    EXPECT_NE(status.body.find("\"connected\""), std::string::npos) << status.body;
    EXPECT_NE(status.body.find(address), std::string::npos) << status.body;
    EXPECT_FALSE(any_line(sim_->lines(), "[CRASH]"));
}

} // namespace
