/* The proxy between a stand-in cloud link and the device's web server over the stack: answers
 * go to the request's response topic with its correlation data, refused requests get the 422
 * text, and a request without an answer route is carried out without an answer. */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "fake_mqtt.h"
#include "heap_leak_check.h"
#include "mivo/core/thread.h"
#include "mqtt_http_proxy.h"
#include "mqtt_http_proxy_check.h"
#include "mqtt_http_proxy_i.h"
#include "web_server_fixture.h"

namespace {

using web_test::WebServerTest;

/* Binary correlation data, with a zero byte inside. */
const std::string kCorrelation("id\0x7", 5);

// The proxy is started by the first test that runs and stays for the others, so a test must not
// rely on a fresh proxy and has to leave it able to take requests.
class MqttHttpProxyTest : public WebServerTest {
protected:
    void SetUp() override {
        WebServerTest::SetUp();
        static bool started = false;
        if(started) return;
        // Set before the steps below, so they run once per process even if one of them fails.
        started = true;
        /* The server answers on its own before the proxy comes in. */
        int status = 0;
        ASSERT_TRUE(web_test::run([&status] {
            web_test::StackThread stack;
            status = web_test::request(web_test::Via::Loopback, "GET", "/api/version").status;
        }));
        ASSERT_EQ(status, 200);
        mivo_test::LastingSetUp lasting;
        ASSERT_TRUE(web_test::run([] {
            fake_mqtt::start();
            MivoThread* thread = mivo_thread_alloc_service("MqttHttpProxySrv", 4096, mqtt_http_proxy_srv, nullptr);
            mivo_thread_set_appid(thread, "mqtt_http_proxy");
            mivo_thread_start(thread);
        }));
        // A message injected before the proxy has subscribed would have nobody to receive it, so
        // the set-up ends only when a subscription exists.
        ASSERT_TRUE(mivo_test::advance_until([] { return !fake_mqtt::subscriptions().empty(); }, 1000));
    }

    /* Sends one request and returns what came back on `topic` within `ms` ("" for nothing). */
    fake_mqtt::Publication exchange(const std::string& request, const std::string& topic, const std::string& correlation,
        uint32_t ms = 3000) {
        // Answers left from an earlier exchange would otherwise end the wait at once and be
        // returned as the answer to this request.
        fake_mqtt::clear_publications();
        fake_mqtt::inject_messages({fake_mqtt::Incoming{"http-request", request, topic, correlation, 0}});
        // The result of the wait is ignored because silence is a valid outcome: the caller then
        // gets an empty Publication and can tell by its empty topic.
        mivo_test::advance_until([] { return !fake_mqtt::publications().empty(); }, ms);
        const auto all = fake_mqtt::publications();
        return all.empty() ? fake_mqtt::Publication{} : all.front();
    }
};

TEST_F(MqttHttpProxyTest, AnswersWithTheWholeResponseAndTheCorrelationData) {
    const fake_mqtt::Publication answer =
        exchange("GET /api/version HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "http-response/1", kCorrelation);
    EXPECT_EQ(answer.topic, "http-response/1");
    EXPECT_EQ(answer.qos, MqttQosAtLeastOnce);
    EXPECT_EQ(answer.correlation_data, kCorrelation);
    // rfind with position 0 can match only at the start, so this is a prefix test; the payload
    // must begin with the status line.
    ASSERT_EQ(answer.payload.rfind("HTTP/1.1 200", 0), 0u) << answer.payload;
    const size_t body = answer.payload.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos);
    // The body starts 4 bytes after the blank line is found. With a payload of 120 bytes and the
    // blank line at 98, the body has 120 - 98 - 4 = 18 bytes, and the head must announce 18.
    EXPECT_NE(answer.payload.find("Content-Length: " + std::to_string(answer.payload.size() - body - 4)),
        std::string::npos)
        << "the body is whole";
}

struct RefusedCase {
    const char* name;
    const char* request;
};

// WithParamInterface adds only the parameter; TestWithParam would bring in a second
// ::testing::Test base beside the one the fixture already has.
class MqttHttpProxyRefusal : public MqttHttpProxyTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(MqttHttpProxyRefusal, AnswersUnprocessable) {
    const fake_mqtt::Publication answer = exchange(GetParam().request, "http-response/2", kCorrelation);
    EXPECT_EQ(answer.payload, MQTT_HTTP_PROXY_UNPROCESSABLE);
    // A refusal carries the correlation data too, so the requester can match it to its request.
    EXPECT_EQ(answer.correlation_data, kCorrelation);
}

INSTANTIATE_TEST_SUITE_P(Requests, MqttHttpProxyRefusal,
    ::testing::Values(RefusedCase{"bundle_upload", "POST /api/update HTTP/1.1\r\nContent-Length: 1\r\n\r\nx"},
        RefusedCase{"lower_case_upload", "post /api/update HTTP/1.1\r\nContent-Length: 1\r\n\r\nx"},
        RefusedCase{"below_update", "POST /api/update/x HTTP/1.1\r\nContent-Length: 1\r\n\r\nx"},
        RefusedCase{"websocket", "GET /api/status/ws HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                 "Sec-WebSocket-Key: a2V5\r\n\r\n"},
        RefusedCase{"outside_api", "GET /index.html HTTP/1.1\r\n\r\n"}, RefusedCase{"not_http", "hello"}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

TEST_F(MqttHttpProxyTest, ABurstGetsExactlyOneAnswerPerRequestAndTheServerStillAnswersAfterwards) {
    constexpr int kBurst = 200;
    fake_mqtt::clear_publications();
    std::vector<fake_mqtt::Incoming> burst;
    for(int i = 0; i < kBurst; ++i) {
        // The topic and the correlation data carry the same number, so an answer sent to another
        // request's topic shows up below.
        burst.push_back(fake_mqtt::Incoming{"http-request", "GET /api/version HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
            "http-response/" + std::to_string(i), "c-" + std::to_string(i), 0});
    }
    fake_mqtt::inject_messages(burst);
    // This counts answers, not distinct requests: a duplicate could stand in for a missing answer
    // here, which the map below brings to light.
    ASSERT_TRUE(mivo_test::advance_until([] { return fake_mqtt::publications().size() >= kBurst; }, 30000))
        << fake_mqtt::publications().size() << " answers";
    /* Late duplicates would come within the proxy's time-out. */
    mivo_test::advance(6000);
    std::map<std::string, int> answers;
    int ok = 0;
    for(const fake_mqtt::Publication& p : fake_mqtt::publications()) {
        // substr(2) drops the "c-", so "c-17" has to arrive on "http-response/17".
        EXPECT_EQ(p.topic, "http-response/" + p.correlation_data.substr(2));
        answers[p.correlation_data]++;
        // Under load a request may be turned away, but then with exactly the busy text; any other
        // payload fails.
        if(p.payload.rfind("HTTP/1.1 200", 0) == 0) {
            ok++;
        } else {
            EXPECT_EQ(p.payload, MQTT_HTTP_PROXY_BUSY) << p.correlation_data;
        }
    }
    // 200 different keys, each with a count of 1, together prove that no request was left out or
    // answered twice.
    EXPECT_EQ(answers.size(), static_cast<size_t>(kBurst));
    for(const auto& [id, count] : answers) EXPECT_EQ(count, 1) << id;
    EXPECT_GE(ok, 4) << "those the proxy took in were carried out";

    int status = 0;
    // This request goes straight to the server over loopback, so it tells a server worn down by
    // the burst from a proxy that is stuck.
    ASSERT_TRUE(web_test::run([&status] {
        web_test::StackThread stack;
        status = web_test::request(web_test::Via::Loopback, "GET", "/api/version").status;
    }));
    EXPECT_EQ(status, 200);
    /* And the proxy takes requests again. */
    const fake_mqtt::Publication again =
        exchange("GET /api/version HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "http-response/again", kCorrelation);
    EXPECT_EQ(again.payload.rfind("HTTP/1.1 200", 0), 0u) << again.payload;
}

TEST_F(MqttHttpProxyTest, ARequestOverTheSizeLimitIsAnsweredTooLarge) {
    // The body alone has as many bytes as the limit, so with its head the request is over it
    // whatever the limit's value.
    const std::string body(MQTT_HTTP_PROXY_REQUEST_MAX, 'x');
    const fake_mqtt::Publication answer =
        exchange("POST /api/storage/write HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                     body,
            "http-response/big", kCorrelation);
    EXPECT_EQ(answer.payload, MQTT_HTTP_PROXY_TOO_LARGE);
    EXPECT_EQ(answer.correlation_data, kCorrelation);
}

TEST_F(MqttHttpProxyTest, WithoutCorrelationDataNothingIsAnswered) {
    // With no answer expected, exchange waits out the full 2000 ms. Both a request that passes the
    // check and one that is refused must stay silent, since neither could be matched by its
    // sender.
    const fake_mqtt::Publication answer =
        exchange("GET /api/version HTTP/1.1\r\n\r\n", "http-response/3", "", 2000);
    EXPECT_TRUE(answer.topic.empty()) << answer.payload;
    const fake_mqtt::Publication refused = exchange("POST /api/update HTTP/1.1\r\n\r\n", "http-response/3", "", 2000);
    EXPECT_TRUE(refused.topic.empty()) << refused.payload;
}

} // namespace
