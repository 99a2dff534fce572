/* A person links the device to a cloud account from Settings > Account and unlinks it there: the
 * Account app against the MQTT service, the Wi-Fi service and the simulated access point, a
 * broker of this machine with TLS and client certificates, and a scripted cloud (mosquitto_sub
 * and mosquitto_pub) that hands out the PIN, links the session the person asked for on the web
 * site, and hears the device unlink. */
#include <ctime>
#include <memory>
#include <regex>
#include <string>

#include "host_mqtt_broker.h"
#include "host_program.h"
#include "settings_flow_sim.h"

namespace {

constexpr int kJoinTicks = 60000;
constexpr const char* kPin = "4821";
/* Where the back shows the PIN's countdown, which changes by the second. */
const std::vector<CaptureRect> kCountdown{{56, 47, 36, 12}};

class SystemAccountFlow : public SettingsFlowSim {
protected:
    void SetUp() override {
        ASSERT_EQ(HostMqttBroker::missing_programs(), "") << "missing: run ./scripts/setup";
        /* The device's key store before its first boot. */
        broker_ = std::make_unique<HostMqttBroker>(state_.path());
        ASSERT_TRUE(broker_->wait_listening()) << broker_->log();
        SettingsFlowSim::SetUp();
    }
    void prepare_card() override {
        write_card_file("/ext/apps_data/wifi/settings.json",
            R"({"version": 1, "values": {"credentials": {"ssid": "ZoltNet", "passphrase": "zoltbar-sim", "security": "wpa2"}}})");
        broker_->lay_card_files();
    }

    /* A cloud client that takes one message on `topic`, subscribed before the device's clock moves
     * again. */
    std::unique_ptr<HostProgram> listen(const std::string& topic) {
        std::string why;
        std::unique_ptr<HostProgram> program = broker_->subscribe_once(topic, &why);
        EXPECT_TRUE(program) << why << broker_->log();
        return program;
    }
    /* The cloud publishes, and the broker has it before the device's clock moves again. */
    ::testing::AssertionResult publish(const std::string& topic, const std::string& message) {
        std::string why;
        if(broker_->publish(topic, message, 2, &why)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << why << broker_->log();
    }
    bool back_shows_account(const std::string& name, const std::vector<CaptureRect>& ignore = {}) {
        const ::testing::AssertionResult shown = back_shows(FLOWS_REFERENCE_DIR, name, ignore);
        if(!shown) ADD_FAILURE() << shown.message();
        return bool(shown);
    }

    std::unique_ptr<HostMqttBroker> broker_;
};

TEST_F(SystemAccountFlow, APersonLinksWithThePinTheCloudGaveAndUnlinksFromTheDevice) {
    ASSERT_TRUE(says("MQTT Connected", kJoinTicks)) << console() << broker_->log();
    std::unique_ptr<HostProgram> request = listen("devices/+/up/v1/link/request");
    ASSERT_TRUE(request);

    /* Account is the seventh line from the end: not linked, it offers a pairing code. */
    open_setting(6);
    ASSERT_TRUE(started("Account settings")) << console();
    advance(500);
    EXPECT_TRUE(back_shows_account("account_not_linked"));

    /* The code is asked for: the cloud hears the request and answers with a PIN valid for ten
     * minutes. The request goes at QoS 2: the broker passes it on once the device has released
     * it (its answer to the broker's receipt), which takes the device a step. From then until
     * the PIN has arrived the clock is held, so that however long the broker and the cloud
     * take, the request's 3 s time-out does not run. */
    const size_t logged = broker_->log().size();
    click("ok");
    ASSERT_TRUE(step_until(
        [&] { return broker_->log().find("Received PUBREL from zoltbar-", logged) != std::string::npos; }, 2000))
        << broker_->log() << console();
    ASSERT_TRUE(hold_clock_until([&] { return request->finished(); })) << broker_->log() << console();
    std::smatch m;
    const std::string asked = request->out();
    ASSERT_TRUE(std::regex_search(asked, m, std::regex("devices/([0-9a-f]+)/up/v1/link/request"))) << asked;
    const std::string serial = m[1];
    ASSERT_TRUE(publish("devices/" + serial + "/down/v1/link/otp",
        std::string(R"({"code":")") + kPin + R"(","expires_at":)" + std::to_string(std::time(nullptr) + 600) + "}"));
    ASSERT_TRUE(hold_clock_until([&] { return count("Link PIN received") > 0; })) << console();
    advance(300);
    /* The PIN on the back display (the countdown beside it changes by the second); the PIN is a
     * secret that never reaches the console. */
    EXPECT_TRUE(back_shows_account("account_pin", kCountdown));
    EXPECT_EQ(console().find(kPin), std::string::npos);
    EXPECT_EQ(json_number(get("/api/lights"), {"preset"}), 4) << "the status lights blink while the PIN shows";
    /* Well past the request's 3 s time-out, the PIN still shows. */
    advance(4000);
    EXPECT_TRUE(back_shows_account("account_pin", kCountdown));

    /* The person types the PIN on the web site: the cloud hands the device a session, the device
     * reconnects linked, and the app shows the account. */
    std::unique_ptr<HostProgram> unlink = listen("sessions/s-7/up/v1/unlink");
    ASSERT_TRUE(unlink);
    ASSERT_TRUE(publish("devices/" + serial + "/down/v1/link/token",
        R"({"session_id":"s-7","token":"tok-secret-7","email":"ada@example.org","user_id":"u-7"})"));
    ASSERT_TRUE(hold_clock_until([&] { return count("Link done!") > 0; })) << console();
    /* The new connection waits on no time-out of the device's that a slow broker could run out:
     * it steps until connected. */
    ASSERT_TRUE(step_until([&] { return count("MQTT Connected") > 1; }, kJoinTicks)) << console() << broker_->log();
    advance(500);
    EXPECT_TRUE(back_shows_account("account_linked"));
    EXPECT_EQ(json_number(get("/api/lights"), {"preset"}), 0) << "the lights are off once the PIN is gone";

    /* Its menu, "Unlink account", and the question (Cancel first) answered with Unlink. */
    click("ok");
    advance(300);
    click("ok");
    advance(300);
    turn(-1);
    advance(300);
    const size_t menus = count("Starting Settings menu");
    click("ok");
    ASSERT_TRUE(hold_clock_until([&] { return unlink->finished(); })) << broker_->log() << console();
    EXPECT_NE(unlink->out().find("sessions/s-7/up/v1/unlink {}"), std::string::npos) << unlink->out();
    EXPECT_TRUE(started("Settings menu", menus)) << console();
    EXPECT_TRUE(says("Received unlink message from user")) << console();
    /* The card keeps no session, and the token never reached the console. */
    EXPECT_EQ(read_card_file("/ext/apps_data/mqtt/state.json").find("s-7"), std::string::npos)
        << read_card_file("/ext/apps_data/mqtt/state.json");
    EXPECT_EQ(console().find("tok-secret-7"), std::string::npos);
}

} // namespace
