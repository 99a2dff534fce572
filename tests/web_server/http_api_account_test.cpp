/* The cloud account over the API, against the MQTT test record: status and account texts,
 * linking by PIN (the cloud's answer and its silence, in stepped time), unlinking and the broker
 * configuration. */
#include <string>

#include "fake_mqtt.h"
#include "http_api_services_fixture.h"
#include "mivo/core/kernel.h"

using namespace web_test;

namespace {

// Puts the fake_mqtt record into a state, sends requests through the web server and compares the
// replies, then reads the fake's counters or its stored configuration to see what reached the
// link. The fake is set through free functions and not through the fixture object, so TearDown
// puts its state back for the next test. Simple requests go through api(), while linking drives a
// client by hand inside run(), because it has to measure time and see the connection close.
const char* const kOk = "{\"result\":\"OK\"}\n";

// The text goes in unescaped, so it must hold no quotes or backslashes. The newline is part of the
// expected body.
std::string error(const char* text) {
    return std::string("{\"error\":\"") + text + "\"}\n";
}

class HttpApiAccountTest : public HttpApiServicesTest {
protected:
    // The fake is put back before the base class tears down. The counters are not reset here, so
    // the tests compare them with a value read beforehand.
    void TearDown() override {
        fake_mqtt::set_status(MqttStatusNotConnected);
        fake_mqtt::set_session("", "", "");
        fake_mqtt::set_link_pin("", 0);
        fake_mqtt::set_config_refused(false);
        HttpApiServicesTest::TearDown();
    }
};

TEST_F(HttpApiAccountTest, StatusAndAccountTexts) {
    struct Case {
        MqttStatus status;
        const char* body;
    };
    const Case cases[] = {
        {MqttStatusError, "{\"status\":\"error\"}\n"},
        {MqttStatusNotConnected, "{\"status\":\"disconnected\"}\n"},
        {MqttStatusConnectedNotLinked, "{\"status\":\"connected\"}\n"},
        {MqttStatusConnectedLinked, "{\"status\":\"connected\"}\n"},
    };
    for(const Case& c : cases) {
        fake_mqtt::set_status(c.status);
        EXPECT_EQ(api("GET", "/api/account/status").body, c.body);
    }
    // The loop left the status at connected and linked, yet the session is empty: "linked" follows
    // the session, not the status.
    EXPECT_EQ(api("GET", "/api/account/info").body, "{\"linked\":false}\n");
    // The quote in the address shows that the reply escapes it: ann"o must arrive as ann\"o, or
    // the JSON would break.
    fake_mqtt::set_session("s-1", "ann\"o@example.com", "u-7");
    EXPECT_EQ(api("GET", "/api/account/info").body,
        "{\"linked\":true,\"id\":\"s-1\",\"email\":\"ann\\\"o@example.com\",\"user_id\":\"u-7\"}\n");

    const uint32_t unlinks = fake_mqtt::unlinks();
    EXPECT_EQ(api("DELETE", "/api/account").body, kOk);
    EXPECT_EQ(fake_mqtt::unlinks(), unlinks + 1);
    const Reply get = api("GET", "/api/account");
    EXPECT_EQ(get.status, 405);
    EXPECT_EQ(get.header("Allow"), "DELETE");
}

TEST_F(HttpApiAccountTest, LinkingByPin) {
    struct Case {
        const char* what;
        MqttStatus status;
        std::string pin;
        int status_code;
        std::string body;
        uint32_t requests; /* PIN requests the link got */
    };
    // The first three cases are refused before the link is asked, hence no PIN requests. In the
    // others the link is asked once, and an empty PIN stands for a cloud that does not answer.
    const Case cases[] = {
        {"not connected", MqttStatusNotConnected, "1234", 400, error("Not connected"), 0},
        {"link error", MqttStatusError, "1234", 400, error("Not connected"), 0},
        {"already linked", MqttStatusConnectedLinked, "1234", 400, error("Already linked"), 0},
        /* The expiry's low 32 bits, as the device has always reported it. */
        {"the cloud answers", MqttStatusConnectedNotLinked, "7Q2X", 200,
            "{\"code\":\"7Q2X\",\"expires_at\":3000000000}\n", 1},
        {"a long PIN is cut to four", MqttStatusConnectedNotLinked, "123456", 200,
            "{\"code\":\"1234\",\"expires_at\":3000000000}\n", 1},
        {"the cloud is silent", MqttStatusConnectedNotLinked, "", 500, error("PIN request timeout"), 1},
    };
    for(const Case& c : cases) {
        fake_mqtt::set_status(c.status);
        // The expiry is 7 * 2^32 + 3000000000, so its low 32 bits are 3000000000. That is above
        // the largest signed 32-bit number, so a reply that printed it as signed would come out
        // negative and fail.
        fake_mqtt::set_link_pin(c.pin, (int64_t{7} << 32) + 3000000000LL);
        const uint32_t before = fake_mqtt::link_pin_requests();
        Reply reply;
        uint32_t took_ms = 0;
        // The reply and the time are kept outside the lambda so that they can be checked once the
        // run is over.
        ASSERT_TRUE(run([&] {
            StackThread stack;
            Client client(Via::Usb);
            const uint32_t start = mivo_get_tick();
            client.send("POST /api/account/link HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
            /* A hang fails here, by time-out. */
            reply = client.read_reply(10000);
            // Taken before the wait for the close, so it measures the reply alone.
            took_ms = mivo_get_tick() - start;
            /* The PIN's reply, or the time-out's, ends the connection. */
            if(c.status_code != 400) {
                EXPECT_TRUE(client.wait_closed()) << c.what;
            }
        }));
        EXPECT_EQ(reply.status, c.status_code) << c.what;
        EXPECT_EQ(reply.body, c.body) << c.what;
        EXPECT_EQ(fake_mqtt::link_pin_requests() - before, c.requests) << c.what;
        // A silent cloud must be given up after three seconds and before four. The client's own
        // limit of 10000 ms is well above that, so a late reply is still read and fails on its
        // time.
        if(c.status_code == 500) {
            EXPECT_GE(took_ms, 3000u) << c.what;
            EXPECT_LT(took_ms, 4000u) << c.what;
        }
    }
}

TEST_F(HttpApiAccountTest, TheBrokerConfigurationRoundTrips) {
    EXPECT_EQ(api("GET", "/api/account/backend").body,
        "{\"server_url\":\"default\",\"client_cert_type\":\"default\",\"ignore_server_cert\":false}\n");
    // The keys stand in the order the server prints them, so the text sent can be compared with
    // the text read back, plus a newline.
    const std::string mine =
        "{\"server_url\":\"mqtts://broker.example:8883\",\"client_cert_type\":\"none\",\"ignore_server_cert\":true}";
    EXPECT_EQ(api("PUT", "/api/account/backend", mine).body, kOk);
    EXPECT_STREQ(fake_mqtt::config().server_url, "mqtts://broker.example:8883");
    EXPECT_EQ(api("GET", "/api/account/backend").body, mine + "\n");
    struct Case {
        std::string body;
        bool refused_by_link;
        std::string reply;
    };
    // With the link willing, "Malformed request" comes from the server's own check of the body: a
    // missing key, an unknown certificate type or a URL of 70 characters. "Invalid value" is
    // expected just where the fake is told to refuse.
    const Case cases[] = {
        {"not json", false, error("Malformed request")},
        {"", false, error("Malformed request")},
        {"{\"server_url\":\"mqtts://b.example\"}", false, error("Malformed request")},
        /* A complete object whose URL the link refuses. */
        {"{\"server_url\":\"http://x\",\"client_cert_type\":\"none\",\"ignore_server_cert\":true}", true,
            error("Invalid value")},
        /* Nesting past any configuration's is refused before it can run the server's stack out. */
        {std::string(1000, '['), false, error("Malformed request")},
        {"{\"server_url\":\"mqtts://b.example\",\"client_cert_type\":\"mine\",\"ignore_server_cert\":true}", false,
            error("Malformed request")},
        {"{\"server_url\":\"" + std::string(70, 'u') + "\",\"client_cert_type\":\"none\",\"ignore_server_cert\":true}",
            false, error("Malformed request")},
        {"{\"server_url\":\"mqtt://b.example\",\"client_cert_type\":\"none\",\"ignore_server_cert\":false}", true,
            error("Invalid value")},
    };
    for(const Case& c : cases) {
        fake_mqtt::set_config_refused(c.refused_by_link);
        const Reply reply = api("PUT", "/api/account/backend", c.body);
        EXPECT_EQ(reply.status, 400) << c.body;
        EXPECT_EQ(reply.body, c.reply) << c.body;
        // A refused body must leave the configuration stored by the first PUT, even where its own
        // URL was well formed.
        EXPECT_STREQ(fake_mqtt::config().server_url, "mqtts://broker.example:8883") << c.body;
    }
}

} // namespace
