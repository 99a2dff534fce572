/* The MQTT service over TLS 1.3 with a linked account: session-scope subscriptions and their
 * dispatch by key, properties both ways, the send buffer's back-pressure, and the account
 * linking dialogue with its unlinks. */
#include <atomic>
#include <mutex>

#include "heap_leak_check.h"
#include "mivo/core/kernel.h"
#include "mqtt_fixture.h"

using namespace mqtt_test;

namespace {

/* What a subscription's callback saw (it runs on the service thread). */
struct Received {
    // Held by on_message() while it appends and by count() while it reads the size.
    std::mutex lock;
    // The lists do not run in parallel: a property is appended only when the message has it. Two
    // messages of which one has correlation data give two payloads and one correlation entry.
    std::vector<std::string> payloads;
    std::vector<std::string> response_topics;
    std::vector<std::string> correlation;
    std::vector<uint32_t> expiry;

    // Copies everything out of the message during the callback, so the tests do not depend on how
    // long the message lives. One string serves both properties in turn and is freed at the end.
    static void on_message(const MqttMessage* message, void* context) {
        auto* self = static_cast<Received*>(context);
        size_t size = 0;
        const auto* data = static_cast<const char*>(mqtt_message_get_data(message, &size));
        MivoString* text = mivo_string_alloc();
        std::lock_guard<std::mutex> guard(self->lock);
        // Built from pointer and size, since a payload need not end in a zero byte and may contain
        // one.
        self->payloads.emplace_back(data, size);
        if(mqtt_message_get_string_property(message, MqttPropertyTypeResponseTopic, text)) {
            self->response_topics.emplace_back(mivo_string_get_cstr(text), mivo_string_size(text));
        }
        if(mqtt_message_get_string_property(message, MqttPropertyTypeCorrelationData, text)) {
            self->correlation.emplace_back(mivo_string_get_cstr(text), mivo_string_size(text));
        }
        uint32_t expiry = 0;
        if(mqtt_message_get_integer_property(message, MqttPropertyTypeExpiryInterval, &expiry)) {
            self->expiry.push_back(expiry);
        }
        mivo_string_free(text);
    }
    size_t count() {
        std::lock_guard<std::mutex> guard(lock);
        return payloads.size();
    }
};

class MqttSessionTest : public MqttServiceTest {
protected:
    /* A TLS broker and the service with its files; Wi-Fi up unless told otherwise. */
    void start_linked(bool wifi = true) {
        // The order matters: the URL is known only from the running broker, the settings and the
        // token's binding both need that URL, and the service needs the files. Wi-Fi comes last
        // because it is what lets the service connect.
        start_broker(true);
        write_config(broker->url());
        // Naming this broker as the issuer is what allows the token to be sent to it.
        write_linked_state("s-1", "tok-secret-1", broker->url());
        start_service();
        if(wifi) set_wifi(WifiStateConnected);
    }
    // The same steps without a state file, so the service has no account and comes up not linked.
    void start_unlinked() {
        start_broker(true);
        write_config(broker->url());
        start_service();
        set_wifi(WifiStateConnected);
    }
    // Keeps the order in which the broker lists its subscriptions; one test compares the whole
    // list.
    std::vector<std::string> filters() {
        std::vector<std::string> out;
        for(const auto& s : broker->subscriptions()) out.push_back(s.filter);
        return out;
    }
    size_t count_events(MqttEventType type) {
        size_t n = 0;
        for(const Event& e : events()) n += e.type == type ? 1 : 0;
        return n;
    }
    // A message as the cloud would send it. The topic is used as given, so the caller writes the
    // full path with its scope root.
    test_mqtt::Publish down(const std::string& topic, const std::string& payload, uint8_t qos = 1) {
        test_mqtt::Publish p;
        p.topic = topic;
        p.payload = payload;
        p.qos = qos;
        return p;
    }
};

// The subscription is made while Wi-Fi is down, so it has to be remembered and sent with the first
// session. The test then removes it and checks that the next session has only the service's own
// three filters.
TEST_F(MqttSessionTest, ALinkedDeviceSendsItsTokenOverTlsAndSubscribesWhatWasAskedBeforeTheFirstConnect) {
    start_linked(false);
    Received received;
    MqttSubscription* subscription = nullptr;
    run([&] { subscription = mqtt_subscribe(mqtt, MqttQosAtLeastOnce, "zolt/snapshot", Received::on_message, &received); });
    ASSERT_NE(subscription, nullptr);
    // Three seconds without Wi-Fi must not bring even a TCP connection.
    mivo_test::advance(3 * kSecond);
    EXPECT_TRUE(broker->accepts().empty());

    set_wifi(WifiStateConnected);
    ASSERT_TRUE(status_becomes(MqttStatusConnectedLinked));
    // Linked is reported before all subscriptions need have reached the broker, so they are waited
    // for: three of the service's own and the one asked for here.
    ASSERT_TRUE(mivo_test::advance_until([&] { return filters().size() >= 4; }, kSecond));
    // A copy, since the broker's lists are cleared further down.
    const test_mqtt::Connect c = broker->connects()[0];
    EXPECT_EQ(c.client_id, "zoltbar-linked0000000001");
    EXPECT_EQ(c.password, std::optional<std::string>("tok-secret-1"));
    EXPECT_EQ(filters(), (std::vector<std::string>{device_root() + "/down/v1/link/otp",
                             device_root() + "/down/v1/link/token", "sessions/s-1/down/v1/gone",
                             "sessions/s-1/down/v1/zolt/snapshot"}));
    EXPECT_EQ(broker->subscriptions()[3].qos, 1);
    EXPECT_EQ(broker->peer_common_name(), "") << "certificate type none offers no certificate";

    /* Unsubscribing reconnects at once, and the new session lacks it. */
    broker->clear();
    run([&] { mqtt_unsubscribe(mqtt, subscription); });
    // The CONNECT is awaited before the status. The newest status event may still be the linked
    // one of the old session, and status_becomes() would accept that at once.
    ASSERT_TRUE(connects_reach(1, kSecond));
    ASSERT_TRUE(status_becomes(MqttStatusConnectedLinked));
    // Gives a wrongly repeated fourth subscription time to arrive before the filters are counted.
    mivo_test::advance(kSecond);
    EXPECT_EQ(filters().size(), 3u);
    EXPECT_EQ(log().find("tok-secret-1"), std::string::npos);
}

// Two subscriptions with different keys and QoS share one session. Four messages are sent, three
// of them with a valid topic, and each must reach the callback of its own key only. The same
// traffic shows what the log leaves out of an HTTP request.
TEST_F(MqttSessionTest, DownTopicsReachTheSubscriptionOfTheirKeyAndResponseTopicsAreShortened) {
    start_linked();
    Received snapshot;
    Received other;
    MqttSubscription* a = nullptr;
    MqttSubscription* b = nullptr;
    run([&] {
        a = mqtt_subscribe(mqtt, MqttQosAtLeastOnce, "zolt/snapshot", Received::on_message, &snapshot);
        b = mqtt_subscribe(mqtt, MqttQosExactlyOnce, "http-request", Received::on_message, &other);
    });
    ASSERT_TRUE(status_becomes(MqttStatusConnectedLinked));
    // Five filters are the service's three and the two made above; a message sent earlier could
    // find no subscriber.
    ASSERT_TRUE(mivo_test::advance_until([&] { return filters().size() >= 5; }, 2 * kSecond));

    // Secrets are put in three places, the query, a header and the body, so each has to be kept
    // out of the log separately.
    const std::string secret_request = "POST /api/wifi/connect?x-api-token=t0k HTTP/1.1\r\nX-API-Token: t0k\r\n"
                                       "Content-Length: 26\r\n\r\n{\"passphrase\":\"pa55phrase\"}";
    test_mqtt::Publish request = down("sessions/s-1/down/v1/http-request", secret_request, 2);
    // The session's up root is taken off before the callback sees it, so this arrives as
    // "http-response/abc".
    request.response_topic = "sessions/s-1/up/v1/http-response/abc";
    // The length is given because of the zero byte in the middle; without it the string would end
    // after "id".
    request.correlation_data = std::string("id\0x", 4);
    request.expiry = 30;
    broker->send(request);
    test_mqtt::Publish stray = down("sessions/s-1/down/v1/http-request", "second");
    // This topic does not start with a known scope root. It is logged as malformed, but the
    // message is still delivered with the topic unchanged.
    stray.response_topic = "elsewhere/s-1/up/v1/x";
    broker->send(stray);
    /* Either scope's root reaches the key; three levels before "down" is malformed. */
    broker->send(down("sessions/s-1/down/v1/zolt/snapshot", "{\"a\":1}"));
    broker->send(down("x/sessions/s-1/down/v1/zolt/snapshot", "{\"b\":2}"));
    ASSERT_TRUE(mivo_test::advance_until([&] { return other.count() == 2 && snapshot.count() == 1; }, 2 * kSecond));
    ASSERT_TRUE(log_has("Malformed topic path"));
    // The counts are already reached here; another second would let the message with the malformed
    // path show up in the snapshot list if it were dispatched.
    mivo_test::advance(kSecond);
    EXPECT_EQ(snapshot.payloads, std::vector<std::string>{"{\"a\":1}"});
    EXPECT_EQ(other.payloads, (std::vector<std::string>{secret_request, "second"}));
    EXPECT_EQ(other.response_topics, (std::vector<std::string>{"http-response/abc", "elsewhere/s-1/up/v1/x"}));
    EXPECT_NE(log().find("Malformed response topic"), std::string::npos);
    EXPECT_EQ(other.correlation, std::vector<std::string>{std::string("id\0x", 4)});
    // One entry for two messages, because the second was sent without an expiry.
    EXPECT_EQ(other.expiry, std::vector<uint32_t>{30});
    // The request line is logged up to the path and stops before the question mark.
    EXPECT_NE(log().find("MQTT MSG QOS2 sessions/s-1/down/v1/http-request :\r\nPOST /api/wifi/connect <"),
        std::string::npos) << log();
    EXPECT_EQ(log().find("t0k"), std::string::npos) << "the token of the query or of a header";
    EXPECT_EQ(log().find("pa55phrase"), std::string::npos) << "the body";
    // The callbacks hold pointers to the two local Received objects, so the subscriptions must end
    // before those go out of scope.
    run([&] {
        mqtt_unsubscribe(mqtt, a);
        mqtt_unsubscribe(mqtt, b);
    });
}

// The caller gives only the key; the service puts the session's up root before it. The second half
// ends the session from the cloud's side while the connection to the broker can be made again, so
// the refusal comes from the missing link and not from a lost network.
TEST_F(MqttSessionTest, PublishingInTheSessionCarriesItsPropertiesAndIsRefusedWhileUnlinked) {
    start_linked();
    ASSERT_TRUE(status_becomes(MqttStatusConnectedLinked));
    // Three bytes with a zero in the middle, to show that binary correlation data is sent whole.
    const std::string correlation("c\0d", 3);
    MqttProperty props[3] = {};
    props[0].type = MqttPropertyTypeExpiryInterval;
    props[0].value.integer = 45;
    props[1].type = MqttPropertyTypeResponseTopic;
    props[1].value.string = "sessions/s-1/down/v1/reply";
    // The length goes beside the pointer for both strings. strlen() will do for the topic, but it
    // would stop at the zero byte of the correlation data below.
    props[1].string_length = strlen(props[1].value.string);
    props[2].type = MqttPropertyTypeCorrelationData;
    props[2].value.string = correlation.data();
    props[2].string_length = correlation.size();
    bool ok = false;
    run([&] { ok = mqtt_publish_ex(mqtt, MqttQosExactlyOnce, "http-response/abc", "body", 4, props, 3); });
    EXPECT_TRUE(ok);
    ASSERT_TRUE(mivo_test::advance_until(
        [&] { return !broker->publications("sessions/s-1/up/v1/http-response/abc").empty(); }, kSecond));
    const test_mqtt::Publish p = broker->publications("sessions/s-1/up/v1/http-response/abc")[0];
    EXPECT_EQ(p.payload, "body");
    EXPECT_EQ(p.qos, 2);
    EXPECT_EQ(p.expiry, std::optional<uint32_t>(45));
    EXPECT_EQ(p.response_topic, std::optional<std::string>("sessions/s-1/down/v1/reply"));
    EXPECT_EQ(p.correlation_data, std::optional<std::string>(correlation));

    /* The cloud says the session is gone: from then on the session scope is refused. */
    broker->send(down("sessions/s-1/down/v1/gone", "{}"));
    ASSERT_TRUE(status_becomes(MqttStatusConnectedNotLinked));
    run([&] { ok = mqtt_publish(mqtt, MqttQosAtLeastOnce, "state", "{}", 2); });
    EXPECT_FALSE(ok);
    EXPECT_TRUE(log_has("Unable to publish: scope: 1, status: 2"));
}

// The broker stops reading, so what the service accepts piles up on the device. The test fills the
// buffer to the first refusal, then lets the broker read again and checks that each accepted
// message arrives and that publishing works once more.
TEST_F(MqttSessionTest, PublishesAreRefusedOnceTheSendBufferHolds51200Bytes) {
    start_linked();
    ASSERT_TRUE(status_becomes(MqttStatusConnectedLinked));
    broker->set_reading(false);
    const std::string payload(4096, 'x');
    size_t accepted = 0;
    bool refused = false;
    // Ends at the first refusal. The bound of 200 messages, 819200 bytes, makes the test fail
    // instead of running on if no refusal comes.
    for(int i = 0; i < 200 && !refused; ++i) {
        bool ok = false;
        run([&] { ok = mqtt_publish(mqtt, MqttQosAtMostOnce, "bulk", payload.data(), payload.size()); });
        if(ok) {
            ++accepted;
        } else {
            refused = true;
        }
        // Time moves a little after each publish so that the service can try to send. The network
        // layers may take some bytes as well, which is why the accepted amount is checked only
        // from below: 51200 / 4096 is 12.5, so at least 13 messages.
        mivo_test::advance(10);
    }
    ASSERT_TRUE(refused);
    EXPECT_TRUE(log_has("Dropping 4096 bytes from topic 'bulk'"));
    /* Nothing was refused before the buffer held the limit. */
    EXPECT_GE(accepted * payload.size(), 51200u);

    broker->set_reading(true);
    // The number must match exactly: fewer would mean that an accepted message was lost, more that
    // a refused one was sent.
    ASSERT_TRUE(mivo_test::advance_until(
        [&] { return broker->publications("sessions/s-1/up/v1/bulk").size() == accepted; }, 10 * kSecond));
    bool ok = false;
    run([&] { ok = mqtt_publish(mqtt, MqttQosAtMostOnce, "bulk", payload.data(), payload.size()); });
    EXPECT_TRUE(ok) << "accepted again once the buffer drained";
}

TEST_F(MqttSessionTest, APinIsAskedForShownInAnEventAndNeverLogged) {
    start_broker(true);
    write_config(broker->url());
    start_service();
    // Starts as true, so the false checked below can only come from the call.
    bool ok = true;
    run([&] { ok = mqtt_request_link_pin(mqtt); });
    EXPECT_FALSE(ok) << "not connected";
    set_wifi(WifiStateConnected);
    ASSERT_TRUE(status_becomes(MqttStatusConnectedNotLinked));
    run([&] { ok = mqtt_request_link_pin(mqtt); });
    EXPECT_TRUE(ok);
    // The request goes out on the device's own topics, because there is no session yet whose
    // topics could be used.
    ASSERT_TRUE(mivo_test::advance_until(
        [&] { return !broker->publications(device_root() + "/up/v1/link/request").empty(); }, kSecond));
    const test_mqtt::Publish request = broker->publications(device_root() + "/up/v1/link/request")[0];
    EXPECT_EQ(request.payload, "{}");
    EXPECT_EQ(request.qos, 2);

    /* Without a code nothing happens; then the PIN. */
    broker->send(down(device_root() + "/down/v1/link/otp", "{\"expires_at\": 5}", 2));
    broker->send(down(device_root() + "/down/v1/link/otp", "{\"code\": \"493817\", \"expires_at\": 1900000000000}", 2));
    ASSERT_TRUE(mivo_test::advance_until([&] { return count_events(MqttEventTypeLinkPinReceived) > 0; }, 2 * kSecond));
    // A second event, from the payload without a code or from a repeat, would have to show within
    // this time before the events are counted.
    mivo_test::advance(kSecond);
    ASSERT_EQ(count_events(MqttEventTypeLinkPinReceived), 1u);
    for(const Event& e : events()) {
        if(e.type != MqttEventTypeLinkPinReceived) continue;
        EXPECT_EQ(e.pin, "493817");
        // The value is larger than 32 bits can hold and must come through the JSON and the event
        // unchanged.
        EXPECT_EQ(e.expires_at, 1900000000000LL);
    }
    // That the topic was logged proves the message passed through the log, so the missing PIN
    // below means its payload was held back.
    EXPECT_NE(log().find("MQTT MSG QOS2 " + device_root() + "/down/v1/link/otp"), std::string::npos);
    EXPECT_EQ(log().find("493817"), std::string::npos);
}

// Walks the gates in order: a complete token without a request is refused, then nine bad ones
// after a request, then the complete one is taken. It is taken without a second request, so a
// refused token must leave the request pending.
TEST_F(MqttSessionTest, ACompleteTokenLinksTheDeviceAnIncompleteOneDoesNot) {
    start_unlinked();
    ASSERT_TRUE(status_becomes(MqttStatusConnectedNotLinked));
    const std::string topic = device_root() + "/down/v1/link/token";
    // The first four rows each lack one of the four fields: email, token, session id and user id.
    // The fifth has an empty token, which counts as missing too.
    const char* incomplete[] = {
        R"({"session_id":"s-9","token":"tok-9","user_id":"u-9"})",
        R"({"session_id":"s-9","email":"a@b.c","user_id":"u-9"})",
        R"({"token":"tok-9","email":"a@b.c","user_id":"u-9"})",
        R"({"session_id":"s-9","token":"tok-9","email":"a@b.c"})",
        R"({"session_id":"s-9","token":"","email":"a@b.c","user_id":"u-9"})",
        "not json",
    };
    const std::string complete = R"({"session_id":"s-9","token":"tok-9-secret","email":"a@b.c","user_id":"u-9"})";
    /* Nobody asked for a link yet. */
    broker->send(down(topic, complete, 2));
    // Waiting for this line makes sure the message was handled before the request is made;
    // otherwise the token could arrive with a request pending and be accepted.
    ASSERT_TRUE(log_has("Link token refused: no link request pending"));
    bool requested = false;
    run([&] { requested = mqtt_request_link_pin(mqtt); });
    ASSERT_TRUE(requested);
    for(const char* payload : incomplete) broker->send(down(topic, payload, 2));
    /* Fields the saved state would have to cut short. */
    const std::string long_token = std::string(R"({"session_id":"s-9","token":")") + std::string(600, 't') +
                                   R"(","email":"a@b.c","user_id":"u-9"})";
    const std::string long_session = std::string(R"({"session_id":")") + std::string(65, 's') +
                                     R"(","token":"tok-9","email":"a@b.c","user_id":"u-9"})";
    broker->send(down(topic, long_token, 2));
    broker->send(down(topic, long_session, 2));
    /* A wildcard would subscribe the device to every session's requests. */
    broker->send(down(topic, R"({"session_id":"+","token":"tok-9","email":"a@b.c","user_id":"u-9"})", 2));
    // Time for all nine payloads to be handled; a link made by one of them would show as an event
    // and as a second CONNECT.
    mivo_test::advance(3 * kSecond);
    EXPECT_EQ(count_events(MqttEventTypeLinkDone), 0u);
    EXPECT_EQ(broker->connects().size(), 1u);
    EXPECT_NE(log().find("Link token refused: a field is too long"), std::string::npos);
    EXPECT_NE(log().find("Link token refused: the session id is not one topic level"), std::string::npos);

    broker->send(down(topic, complete, 2));
    ASSERT_TRUE(status_becomes(MqttStatusConnectedLinked));
    EXPECT_EQ(count_events(MqttEventTypeLinkDone), 1u);
    // The token travels as the CONNECT password, so linking needs a new connection, but only one.
    ASSERT_EQ(broker->connects().size(), 2u) << "one reconnect";
    EXPECT_EQ(broker->connects()[1].password, std::optional<std::string>("tok-9-secret"));
    // Linking keeps the client id; it is unlinking that replaces it.
    EXPECT_EQ(broker->connects()[1].client_id, broker->connects()[0].client_id);
    ASSERT_TRUE(mivo_test::advance_until(
        [&] {
            const auto f = filters();
            return std::find(f.begin(), f.end(), "sessions/s-9/down/v1/gone") != f.end();
        },
        kSecond));
    MivoString* session = nullptr;
    MqttSessionInfo info = {};
    run([&] {
        // The caller provides the string that receives the session id. It is allocated and freed
        // inside run(), and the pointer is kept outside so that the text can be checked in
        // between.
        session = mivo_string_alloc();
        info.session_id = session;
        mqtt_get_session_info(mqtt, &info);
    });
    EXPECT_TRUE(info.is_valid);
    EXPECT_STREQ(mivo_string_get_cstr(session), "s-9");
    run([&] { mivo_string_free(session); });
    // The state file must have the token in its sealed form with the "enc2:" prefix, not as the
    // plain text the cloud sent.
    const std::string state = host_file(kStateFile);
    EXPECT_EQ(state.find("tok-9-secret"), std::string::npos) << "sealed at rest";
    EXPECT_NE(state.find("enc2:"), std::string::npos);
    EXPECT_EQ(log().find("tok-9-secret"), std::string::npos);
}

// The unlink message has to leave on the old session, before the connection is closed and the
// session forgotten. The CONNECT that follows must have nothing of the old account.
TEST_F(MqttSessionTest, TheUsersUnlinkTellsTheCloudAndTheNextSessionHasANewClientIdAndNoPassword) {
    start_linked();
    ASSERT_TRUE(status_becomes(MqttStatusConnectedLinked));
    run([&] { mqtt_unlink(mqtt); });
    // The first CONNECT is the one from start_linked(), the second follows the unlink. It is
    // awaited before the status so that the checks look at the new session.
    ASSERT_TRUE(connects_reach(2));
    ASSERT_TRUE(status_becomes(MqttStatusConnectedNotLinked));
    const std::vector<test_mqtt::Publish> told = broker->publications("sessions/s-1/up/v1/unlink");
    ASSERT_EQ(told.size(), 1u) << "sent before the close";
    EXPECT_EQ(told[0].payload, "{}");
    EXPECT_EQ(told[0].qos, 0);
    const test_mqtt::Connect next = broker->connects()[1];
    EXPECT_NE(next.client_id, "zoltbar-linked0000000001");
    // An absent password and an empty one both count as none.
    EXPECT_FALSE(next.password.has_value() && !next.password->empty());
    EXPECT_EQ(count_events(MqttEventTypeUnlinked), 1u);
    EXPECT_TRUE(log_has("Received unlink message from user"));
}

// Two unlinks that must not be told to the cloud: one that came from the cloud itself, and one
// made while there is no connection to send it on.
TEST_F(MqttSessionTest, TheCloudsGoneUnlinksAndAnUnlinkWhileNotConnectedPublishesNothing) {
    start_linked();
    ASSERT_TRUE(status_becomes(MqttStatusConnectedLinked));
    broker->send(down("sessions/s-1/down/v1/gone", "{}"));
    ASSERT_TRUE(status_becomes(MqttStatusConnectedNotLinked));
    EXPECT_TRUE(log_has("Received unlink message from cloud"));
    EXPECT_NE(broker->connects().back().client_id, "zoltbar-linked0000000001");
    EXPECT_TRUE(broker->publications("sessions/s-1/up/v1/unlink").empty());

    /* Away from the broker: the local state is reset all the same. */
    set_wifi(WifiStateDisconnected);
    broker->drop_client();
    ASSERT_TRUE(status_becomes(MqttStatusNotConnected));
    // Taken after the connection is gone, so the difference below comes from the unlink and not
    // from the cloud's earlier one.
    const std::string before = host_file(kStateFile);
    run([&] { mqtt_unlink(mqtt); });
    EXPECT_NE(host_file(kStateFile), before) << "a new client id";
    // One for the cloud's gone message and one for the local unlink.
    EXPECT_EQ(count_events(MqttEventTypeUnlinked), 2u);
    EXPECT_TRUE(broker->publications("sessions/s-1/up/v1/unlink").empty());
}

// Moves a linked device through three settings: plain MQTT to the same broker, which is refused,
// another TLS broker, where it connects without the token, and back to the issuer, where it is
// linked again. The session is kept throughout, only not used.
TEST_F(MqttSessionTest, TheTokenNeverGoesToAnotherBrokerOrOverPlainMqttAndReturnsWithItsBroker) {
    start_linked();
    ASSERT_TRUE(status_becomes(MqttStatusConnectedLinked));
    // The fixture still owns this broker; the plain pointer just sets it apart from the second
    // one.
    test_mqtt::Broker* issuer = broker.get();
    MqttConfig back = {};
    // Keeps the working settings, so the return uses exactly the URL the token was bound to.
    run([&] { mqtt_get_config(mqtt, &back); });

    /* Plain MQTT is refused while linked. */
    MqttConfig plain = {};
    // The host and port stay the same and the scheme says plain MQTT.
    snprintf(plain.server_url, sizeof(plain.server_url), "mqtt://127.0.0.1:%u", issuer->port());
    plain.client_cert_type = MqttClientCertTypeNone;
    bool ok = true;
    run([&] { ok = mqtt_set_config(mqtt, &plain); });
    EXPECT_FALSE(ok);

    /* Another broker: the device is not linked there and keeps the session. */
    std::unique_ptr<test_mqtt::Broker> other;
    {
        mivo_test::LastingSetUp set_up;
        run([&] {
            other = std::make_unique<test_mqtt::Broker>(
                test_tls::ServerIdentity{pki().broker.cert_pem, pki().broker.key_pem, ""});
            other->start();
        });
    }
    MqttConfig moved = plain;
    snprintf(moved.server_url, sizeof(moved.server_url), "%s", other->url().c_str());
    run([&] { ok = mqtt_set_config(mqtt, &moved); });
    EXPECT_TRUE(ok);
    ASSERT_TRUE(status_becomes(MqttStatusConnectedNotLinked));
    ASSERT_FALSE(other->connects().empty());
    const test_mqtt::Connect there = other->connects()[0];
    EXPECT_FALSE(there.password.has_value() && !there.password->empty());
    // The old client id and the missing unlink event together show that the account was set aside,
    // not removed.
    EXPECT_EQ(there.client_id, "zoltbar-linked0000000001");
    EXPECT_EQ(count_events(MqttEventTypeUnlinked), 0u);
    EXPECT_TRUE(log_has("The account's token belongs to another broker: connecting unlinked"));
    mivo_test::advance(kSecond);
    // rfind() with position 0 matches only at the start, so this checks that no filter begins with
    // the session root.
    for(const auto& s : other->subscriptions()) EXPECT_EQ(s.filter.rfind("sessions/", 0), std::string::npos) << s.filter;
    MqttSessionInfo info = {};
    run([&] { mqtt_get_session_info(mqtt, &info); });
    EXPECT_FALSE(info.is_valid);

    /* Back at the broker that issued it, the token goes with the session again. */
    issuer->clear();
    run([&] { ok = mqtt_set_config(mqtt, &back); });
    EXPECT_TRUE(ok);
    ASSERT_TRUE(status_becomes(MqttStatusConnectedLinked));
    ASSERT_FALSE(issuer->connects().empty());
    EXPECT_EQ(issuer->connects()[0].password, std::optional<std::string>("tok-secret-1"));
    for(const auto& c : other->connects()) EXPECT_NE(c.password, std::optional<std::string>("tok-secret-1"));
    // Destroyed inside run(), as it was created, and only after the service has moved back to the
    // issuer.
    run([&] { other.reset(); });
}

} // namespace
