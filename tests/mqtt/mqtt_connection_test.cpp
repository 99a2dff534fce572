/* The MQTT service's connection: what an unlinked device sends, Wi-Fi gating, the reconnect
 * back-off, keep-alive, configuration changes, and the token kept away from other brokers. */
#include <regex>

#include "mivo/core/thread.h"
#include "heap_leak_check.h"
#include "mivo/core/kernel.h"
#include "mqtt_fixture.h"
#include "mqtt_i.h"

using namespace mqtt_test;

namespace {

// Runs the MQTT service against a test broker on a clock the tests advance, and checks what the
// broker recorded, the status events and the log. The broker is started first because its address
// goes into the configuration file; then the service starts, and Wi-Fi coming up sets off the
// first connection. Accepted connections and received CONNECT packets are counted apart, which
// tells a link that failed early from a session that was refused. The ticks stored with them are
// what the back-off and keep-alive checks are measured from.
class MqttConnectionTest : public MqttServiceTest {};

TEST_F(MqttConnectionTest, AnUnlinkedDeviceConnectsPlainWithAnEmptyPasswordAFreshClientIdAndItsWill) {
    start_broker(false);
    write_config(broker->url());
    /* A state without a token is not a linked one: replaced with a new client id. */
    put_host_file(kStateFile, "{\"version\": 1, \"values\": {\"client_id\": \"zoltbar-00000000deadbeef\"}}");
    start_service();
    mivo_test::advance(5 * kSecond);
    EXPECT_TRUE(broker->accepts().empty()) << "nothing before Wi-Fi is up";

    set_wifi(WifiStateConnected);
    ASSERT_TRUE(status_becomes(MqttStatusConnectedNotLinked));
    const std::vector<test_mqtt::Connect> connects = broker->connects();
    ASSERT_EQ(connects.size(), 1u);
    const test_mqtt::Connect& c = connects[0];
    EXPECT_TRUE(std::regex_match(c.client_id, std::regex("zoltbar-[0-9a-f]{16}"))) << c.client_id;
    EXPECT_NE(c.client_id, "zoltbar-00000000deadbeef");
    // The id at the broker and the one in the file must agree, or a later start would show up as
    // another client.
    EXPECT_NE(host_file(kStateFile).find(c.client_id), std::string::npos) << "the new id is saved";
    // Either no password or an empty one passes; only a password with content fails.
    EXPECT_FALSE(c.password.has_value() && !c.password->empty());
    ASSERT_TRUE(c.user.has_value());
    EXPECT_EQ(*c.user, "ZoltBar device " + device_root().substr(8));
    // In seconds, so ten minutes, the ping period checked in the keep-alive test.
    EXPECT_EQ(c.keepalive, 600);
    EXPECT_TRUE(c.clean_start);
    EXPECT_EQ(c.will_topic, device_root() + "/up/v1/presence");
    EXPECT_EQ(c.will_message, "{\"status\":\"offline\"}");
    EXPECT_EQ(c.will_qos, 1);
    // Compared as an optional so that a missing property fails too. With zero delay the broker
    // publishes the will as soon as the connection is lost.
    EXPECT_EQ(c.will_delay, std::optional<uint32_t>(0));

    // The presence message follows the accepted session, so it may reach the broker a little after
    // the status has changed. It uses the topic of the will, which lets the offline message take
    // its place.
    ASSERT_TRUE(mivo_test::advance_until([&] { return !broker->publications(device_root() + "/up/v1/presence").empty(); },
        kSecond));
    const test_mqtt::Publish presence = broker->publications(device_root() + "/up/v1/presence")[0];
    EXPECT_EQ(presence.qos, 1);
    EXPECT_TRUE(std::regex_match(presence.payload,
        std::regex(R"(\{"firmware_version":"[^"]+","api_version":"22\.0\.0","status":"online"\})")))
        << presence.payload;

    /* The account topics of the device scope; the session's wait for a linked account. */
    std::vector<std::string> filters;
    for(const auto& s : broker->subscriptions()) filters.push_back(s.filter + " q" + std::to_string(s.qos));
    // The order of the subscriptions is compared as well as their filters and QoS.
    EXPECT_EQ(filters, (std::vector<std::string>{device_root() + "/down/v1/link/otp q2",
                           device_root() + "/down/v1/link/token q2"}));
    EXPECT_EQ(log().find("CA bundle"), std::string::npos) << "a plain broker needs no bundle";
}

TEST_F(MqttConnectionTest, AnMqttsBrokerWithoutABundleFailsAndRetriesWithBackOff) {
    // TLS, with the CA bundle left out.
    start_broker(true, false);
    write_config(broker->url());
    start_service();
    set_wifi(WifiStateConnected);
    ASSERT_TRUE(log_has("CA bundle file error"));
    ASSERT_TRUE(status_becomes(MqttStatusNotConnected));
    // The error status soon gives way to not connected, so it is looked for among the recorded
    // events and not in the current status.
    bool saw_error = false;
    for(const Event& e : events()) saw_error = saw_error || (e.type == MqttEventTypeStatusChanged && e.status == MqttStatusError);
    EXPECT_TRUE(saw_error);

    // The wait doubles from 2 s to 32 s and is then held at 60 s instead of going to 64; the
    // second 60 shows that it stays there. Seven gaps need eight accepted connections, hence the
    // one added below. The waits come to 182 s, which fits in the 200 s allowed.
    const uint32_t expected_s[] = {2, 4, 8, 16, 32, 60, 60};
    const size_t attempts = sizeof(expected_s) / sizeof(expected_s[0]) + 1;
    ASSERT_TRUE(mivo_test::advance_until([&] { return broker->accepts().size() >= attempts; }, 200 * kSecond));
    const std::vector<uint32_t> at = broker->accepts();
    for(size_t i = 0; i + 1 < attempts; ++i) {
        SCOPED_TRACE(i);
        const uint32_t gap = at[i + 1] - at[i];
        EXPECT_GE(gap, expected_s[i] * kSecond);
        // Half a second is left for the failing attempt itself: the third gap, for example, must
        // be at least 8 s and under 8.5 s.
        EXPECT_LT(gap, expected_s[i] * kSecond + 500);
    }
    // The TCP connections were accepted, but CONNECT is sent only after a TLS handshake, and none
    // succeeded.
    EXPECT_TRUE(broker->connects().empty());
}

TEST_F(MqttConnectionTest, AConnectionThatCannotBeCreatedStillRetriesAfterTheBackOff) {
    /* No such address: the connection is never made and no close event follows. */
    write_config("mqtt://999.1.1.1:1883");
    start_service();
    set_wifi(WifiStateConnected);
    ASSERT_TRUE(status_becomes(MqttStatusError, 2 * kSecond));
    ASSERT_TRUE(log_has("Connecting to mqtt://999.1.1.1:1883"));
    // Remembered so that the search below starts past this line and can match only a later
    // attempt.
    const size_t first = log().find("Connecting to");
    EXPECT_TRUE(log_has("Reconnecting in 2000 ms"));
    ASSERT_TRUE(mivo_test::advance_until(
        [&] { return log().find("Connecting to", first + 1) != std::string::npos; }, 3 * kSecond))
        << "a second attempt after the first back-off step";
    // The second failure takes the next step of the back-off even though no connection was ever
    // opened.
    EXPECT_TRUE(log_has("Reconnecting in 4000 ms"));
}

TEST_F(MqttConnectionTest, ALinkLostWhileWifiIsDownWaitsForWifiAndThenConnectsAtOnce) {
    start_broker(false);
    write_config(broker->url());
    start_service();
    set_wifi(WifiStateConnected);
    ASSERT_TRUE(status_becomes(MqttStatusConnectedNotLinked));
    set_wifi(WifiStateDisconnected);
    mivo_test::advance(kSecond);
    EXPECT_EQ(status(), MqttStatusConnectedNotLinked) << "losing Wi-Fi does not close the link";
    broker->drop_client();
    ASSERT_TRUE(status_becomes(MqttStatusNotConnected));
    // Longer than the longest back-off of 60 s, so a retry that ignored Wi-Fi would have shown up
    // by now.
    mivo_test::advance(120 * kSecond);
    EXPECT_EQ(broker->accepts().size(), 1u) << "no retry while Wi-Fi is down";
    set_wifi(WifiStateConnected);
    // One second is less than the shortest back-off of 2 s, so the connection must have come from
    // Wi-Fi returning and not from a retry timer.
    ASSERT_TRUE(connects_reach(2, kSecond));
    EXPECT_TRUE(status_becomes(MqttStatusConnectedNotLinked));
}

TEST_F(MqttConnectionTest, KeepAlivePingsEveryTenMinutesAndTheBrokersPingIsAnswered) {
    start_broker(false);
    write_config(broker->url());
    start_service();
    set_wifi(WifiStateConnected);
    ASSERT_TRUE(status_becomes(MqttStatusConnectedNotLinked));
    const uint32_t open = broker->connects()[0].tick;
    // Moves to 599 s after the CONNECT, taking off the time already spent: with the CONNECT at
    // tick 3000 and the clock at 3100, it advances 598900. The ping must then come within the next
    // 2 s.
    mivo_test::advance(open + 599 * kSecond - mivo_get_tick());
    EXPECT_EQ(broker->pings(), 0u);
    ASSERT_TRUE(mivo_test::advance_until([&] { return broker->pings() == 1; }, 2 * kSecond));
    EXPECT_TRUE(log_has("-> PING"));
    EXPECT_TRUE(log_has("<- PONG"));
    // The ping in the other direction, from broker to client; the log line is what shows that it
    // was handled.
    broker->ping_client();
    EXPECT_TRUE(log_has("PING request received"));
}

/* A peer that goes quiet at each step of the link: the attempt is given up after a bounded wait
 * and the next one follows the back-off. */
struct QuietCase {
    const char* name;
    bool tls;
    bool quiet_after_session; /* else quiet from the first byte */
    // Start of the expected log line; the test adds " timeout" to it.
    const char* logged;
    uint32_t wait_ms; /* from the quiet step's start to the give-up */
};

class MqttQuietPeerTest : public MqttServiceTest, public ::testing::WithParamInterface<QuietCase> {};

TEST_P(MqttQuietPeerTest, IsGivenUpAfterABoundedWaitAndRetriedWithTheBackOff) {
    const QuietCase& c = GetParam();
    start_broker(c.tls);
    write_config(broker->url(), c.tls ? "none" : "default");
    // The broker still accepts the TCP connection but leaves the client's first bytes unread, so
    // neither a TLS answer nor a CONNACK comes back.
    if(!c.quiet_after_session) broker->set_reading(false);
    start_service();
    set_wifi(WifiStateConnected);
    uint32_t quiet_from = 0;
    if(c.quiet_after_session) {
        ASSERT_TRUE(status_becomes(MqttStatusConnectedNotLinked));
        broker->set_reading(false);
        // A silent broker goes unnoticed while the session is idle. The wait starts only when the
        // next ping is due, one ping period after the CONNECT.
        quiet_from = broker->connects()[0].tick + MQTT_PING_PERIOD_MS;
    } else {
        ASSERT_TRUE(mivo_test::advance_until([&] { return !broker->accepts().empty(); }, kSecond));
        // Both early steps begin as soon as the connection is accepted.
        quiet_from = broker->accepts()[0];
    }
    const std::string line = std::string(c.logged) + " timeout";
    // The time allowed runs from now to 2 s past the expected give-up, so in the ping case it also
    // covers the rest of the ping period.
    ASSERT_TRUE(log_has(line, quiet_from + c.wait_ms + 2 * kSecond - mivo_get_tick())) << log();
    // Up to a second early is accepted, which still catches a link dropped long before its time.
    EXPECT_GE(mivo_get_tick() - quiet_from, c.wait_ms - 1000);
    if(c.quiet_after_session) {
        EXPECT_TRUE(status_becomes(MqttStatusNotConnected, kSecond));
    }
    /* The peer answers again: the next attempt comes after the first back-off step. */
    const uint32_t given_up = mivo_get_tick();
    const size_t accepts = broker->accepts().size();
    broker->set_reading(true);
    ASSERT_TRUE(mivo_test::advance_until([&] { return broker->accepts().size() > accepts; }, 3 * kSecond));
    // The log line is found some time after it was written, so the measured gap can be shorter
    // than the 2 s step; a second is allowed for that.
    EXPECT_GE(broker->accepts().back() - given_up, 2 * kSecond - 1000);
    EXPECT_TRUE(status_becomes(MqttStatusConnectedNotLinked, 5 * kSecond));
}

// The case name becomes part of the test name, where googletest allows only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Steps, MqttQuietPeerTest,
    ::testing::Values(QuietCase{"no_server_hello", true, false, "TLS handshake", MQTT_STEP_TIMEOUT_MS},
        QuietCase{"no_connack", false, false, "CONNACK", MQTT_STEP_TIMEOUT_MS},
        QuietCase{"no_pingresp", false, true, "PINGRESP", MQTT_PING_ANSWER_TIMEOUT_MS}),
    [](const ::testing::TestParamInfo<QuietCase>& info) { return std::string(info.param.name); });

TEST_F(MqttConnectionTest, TwoQuickConfigurationChangesEachReconnectAtOnceAndTheLastIsKept) {
    start_broker(false);
    write_config(broker->url());
    start_service();
    set_wifi(WifiStateConnected);
    ASSERT_TRUE(status_becomes(MqttStatusConnectedNotLinked));

    MqttConfig first = {};
    snprintf(first.server_url, sizeof(first.server_url), "%s", broker->url().c_str());
    first.client_cert_type = MqttClientCertTypeNone;
    // The two configurations differ in this flag and in the certificate type, so reading them back
    // shows which one was kept.
    first.ignore_server_cert = true;
    MqttConfig second = first;
    second.ignore_server_cert = false;
    second.client_cert_type = MqttClientCertTypeCustom;
    const uint32_t before = mivo_get_tick();
    bool ok_first = false;
    bool ok_second = false;
    // Both calls are made in one go, so the second change arrives before the service has a new
    // session from the first.
    run([&] {
        ok_first = mqtt_set_config(mqtt, &first);
        ok_second = mqtt_set_config(mqtt, &second);
    });
    EXPECT_TRUE(ok_first);
    EXPECT_TRUE(ok_second);
    ASSERT_TRUE(connects_reach(2, kSecond)) << "reconnected without the back-off";
    ASSERT_TRUE(status_becomes(MqttStatusConnectedNotLinked, kSecond));
    EXPECT_LT(broker->connects().back().tick - before, kSecond);
    EXPECT_EQ(log().find("Reconnecting in"), std::string::npos);
    /* Each deliberate close ended the session normally, so the broker dropped the will. */
    EXPECT_EQ(broker->disconnects(), std::vector<uint8_t>{0});

    MqttConfig now = {};
    run([&] { mqtt_get_config(mqtt, &now); });
    EXPECT_STREQ(now.server_url, second.server_url);
    EXPECT_EQ(now.client_cert_type, MqttClientCertTypeCustom);
    EXPECT_FALSE(now.ignore_server_cert);
    EXPECT_NE(host_file(kSettingsFile).find("\"custom\""), std::string::npos);

    /* An invalid one changes nothing and does not reconnect. */
    MqttConfig bad = second;
    snprintf(bad.server_url, sizeof(bad.server_url), "http://127.0.0.1:1");
    const size_t connects = broker->connects().size();
    // Starts as true, so a false afterwards can only have come from the call.
    bool ok_bad = true;
    run([&] { ok_bad = mqtt_set_config(mqtt, &bad); });
    EXPECT_FALSE(ok_bad);
    // Longer than the first back-off step, so a delayed reconnect would be seen as well as an
    // immediate one.
    mivo_test::advance(3 * kSecond);
    EXPECT_EQ(broker->connects().size(), connects);
}

TEST_F(MqttConnectionTest, ARefusedSessionIsLoggedAndRetriedWithTheBackOff) {
    start_broker(false);
    // Not authorized in MQTT 5. The CONNECT is recorded although it is refused, so connects()
    // counts the attempts.
    broker->set_connack_reason(0x87);
    write_config(broker->url());
    start_service();
    set_wifi(WifiStateConnected);
    ASSERT_TRUE(log_has("MQTT Connect error, code 0x87"));
    ASSERT_TRUE(connects_reach(2, 3 * kSecond));
    const std::vector<test_mqtt::Connect> c = broker->connects();
    EXPECT_GE(c[1].tick - c[0].tick, 2 * kSecond);
    broker->set_connack_reason(0);
    // The attempt after the second refusal is due in 4 s, hence the longer wait.
    EXPECT_TRUE(status_becomes(MqttStatusConnectedNotLinked, 5 * kSecond));
}

TEST_F(MqttConnectionTest, ABlockingCallFromTheServiceThreadIsACheckedError) {
    start_broker(false);
    write_config(broker->url());
    start_service();
    // The service thread would be waiting for an answer that only it can give, so the call has to
    // stop with a failed check instead of hanging. The subscription is made before Wi-Fi comes up,
    // so that the status events of the first connection reach the callback. The lambda captures
    // nothing and gets the service through its context.
    MIVO_EXPECT_CRASH(
        {
            run([this] {
                /* Event subscribers run on the service thread. */
                mivo_pubsub_subscribe(
                    mqtt_get_pubsub(mqtt), [](const void*, void* context) { mqtt_get_status(static_cast<Mqtt*>(context)); },
                    mqtt);
            });
            set_wifi(WifiStateConnected);
            mivo_test::advance(5 * kSecond);
        },
        "check failed");
}

} // namespace
