/*
 * Table tests for two pure checks used by the proxy, run here without a server or a broker. The
 * first judges a whole request from its bytes and accepts or refuses it; the second looks at the
 * bytes received so far, and at whether the connection has closed, and tells if a response is
 * unfinished, complete, malformed or too large. Each row of a table becomes one test named after
 * its first field, so that field must be unique within its table and made of letters, digits and
 * underscores.
 */
#include <gtest/gtest.h>

#include <string>

#include "mqtt_http_proxy_check.h"

namespace {

struct RequestCase {
    const char* name;
    std::string request;
    bool valid;
};

// Extra headers must each bring their own CRLF, because the last CRLF added here is the blank line
// that ends the head.
std::string get(const char* uri, const char* headers = "") {
    return std::string("GET ") + uri + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n";
}

// The body "ab" matches the announced length of 2, so a row built with this helper is a complete
// request and is judged by its method and path, unless bytes are appended to it.
std::string with_method(const char* method, const char* uri) {
    return std::string(method) + " " + uri + " HTTP/1.1\r\nContent-Length: 2\r\n\r\nab";
}

class RequestCheck : public ::testing::TestWithParam<RequestCase> {};

TEST_P(RequestCheck, JudgesTheRequest) {
    const RequestCase& c = GetParam();
    EXPECT_EQ(mqtt_http_proxy_request_is_valid(c.request.data(), c.request.size()), c.valid);
}

// The path /api/update is refused for POST in any letter case, and so is what lies below it or
// merely starts with it, while GET and DELETE on it pass. One buffer must hold exactly one
// request: "body_short" brings 2 of 3 announced bytes, and the pipelined rows hide a second
// request behind a valid first one.
INSTANTIATE_TEST_SUITE_P(Requests, RequestCheck,
    ::testing::Values(RequestCase{"status", get("/api/status"), true},
        RequestCase{"trailing_slash", get("/api/status/"), true},
        RequestCase{"status_with_query", get("/api/status?x=1"), true},
        RequestCase{"post_elsewhere", with_method("POST", "/api/name"), true},
        RequestCase{"get_update_status", get("/api/update"), true},
        RequestCase{"delete_update", with_method("DELETE", "/api/update"), true},
        RequestCase{"bare_api", get("/api/"), false},
        RequestCase{"api_only_slashes", get("/api//"), false},
        RequestCase{"api_without_slash", get("/api"), false},
        RequestCase{"outside_api", get("/index.html"), false},
        RequestCase{"api_lookalike", get("/apix/status"), false},
        RequestCase{"bundle_upload", with_method("POST", "/api/update"), false},
        RequestCase{"bundle_upload_slash", with_method("POST", "/api/update/"), false},
        RequestCase{"bundle_upload_lower_case", with_method("post", "/api/update"), false},
        RequestCase{"bundle_upload_mixed_case", with_method("PoSt", "/api/update"), false},
        RequestCase{"below_update", with_method("POST", "/api/update/x"), false},
        RequestCase{"update_prefix", with_method("POST", "/api/updatex"), false},
        RequestCase{"upgrade", get("/api/status/ws", "Connection: Upgrade\r\nUpgrade: websocket\r\n"), false},
        RequestCase{"upgrade_lower_method", "get /api/status/ws HTTP/1.1\r\nConnection: upgrade\r\n\r\n", false},
        RequestCase{"upgrade_in_list", get("/api/status/ws", "Connection: keep-alive, Upgrade\r\n"), false},
        RequestCase{"websocket_key_only", get("/api/status/ws", "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"),
            false},
        RequestCase{"keep_alive", get("/api/status", "Connection: keep-alive\r\n"), true},
        RequestCase{"headers_incomplete", "GET /api/status HTTP/1.1\r\nHost: x\r\n", false},
        RequestCase{"not_http", "hello", false}, RequestCase{"empty", "", false},
        RequestCase{"pipelined_upload",
            get("/api/version") + "POST /api/update HTTP/1.1\r\nContent-Length: 4\r\n\r\nbndl", false},
        RequestCase{"pipelined_after_body", with_method("POST", "/api/name") + get("/api/status"), false},
        RequestCase{"bytes_after_head", get("/api/status") + "x", false},
        RequestCase{"body_short", "POST /api/name HTTP/1.1\r\nContent-Length: 3\r\n\r\nab", false}),
    [](const ::testing::TestParamInfo<RequestCase>& info) { return std::string(info.param.name); });

struct ResponseCase {
    const char* name;
    std::string bytes;
    bool closed;
    MqttHttpProxyResponseState state;
    size_t length; /* when complete */
};

const std::string kHead = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n";
// Without a Content-Length only the close marks the end of the body, so the same bytes are
// incomplete while open and complete once closed.
const std::string kOpenHead = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n";

class ResponseState : public ::testing::TestWithParam<ResponseCase> {};

TEST_P(ResponseState, FollowsTheResponse) {
    const ResponseCase& c = GetParam();
    size_t length = 0;
    EXPECT_EQ(mqtt_http_proxy_response_state(c.bytes.data(), c.bytes.size(), c.closed, &length), c.state);
    // The length is compared for complete responses only; the 0 in the other rows is a filler.
    if(c.state == MqttHttpProxyResponseComplete) {
        EXPECT_EQ(length, c.length);
    }
}

// An announced length is judged from the head alone, before any body arrives. 18446744073709551615
// is the largest 64-bit value, so adding the head's size to it would wrap to a small number. In
// "at_the_cap" the head takes 17 + 23 + 2 = 42 bytes, which makes 32742 in total.
INSTANTIATE_TEST_SUITE_P(Responses, ResponseState,
    ::testing::Values(ResponseCase{"head_partial", "HTTP/1.1 200 OK\r\nCont", false, MqttHttpProxyResponseIncomplete, 0},
        ResponseCase{"body_partial", kHead + "abc", false, MqttHttpProxyResponseIncomplete, 0},
        ResponseCase{"body_whole", kHead + "abcde", false, MqttHttpProxyResponseComplete, kHead.size() + 5},
        ResponseCase{"bytes_beyond", kHead + "abcdeXYZ", false, MqttHttpProxyResponseComplete, kHead.size() + 5},
        ResponseCase{"cut_short_by_close", kHead + "ab", true, MqttHttpProxyResponseMalformed, 0},
        ResponseCase{"unsized_open", kOpenHead + "abc", false, MqttHttpProxyResponseIncomplete, 0},
        ResponseCase{"unsized_closed", kOpenHead + "abc", true, MqttHttpProxyResponseComplete, kOpenHead.size() + 3},
        ResponseCase{"announced_too_large", "HTTP/1.1 200 OK\r\nContent-Length: 40000000\r\n\r\n", false,
            MqttHttpProxyResponseTooLarge, 0},
        ResponseCase{"announced_huge", "HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551615\r\n\r\n", false,
            MqttHttpProxyResponseTooLarge, 0},
        ResponseCase{"unsized_too_large", kOpenHead + std::string(MQTT_HTTP_PROXY_RESPONSE_MAX, 'x'), false,
            MqttHttpProxyResponseTooLarge, 0},
        ResponseCase{"at_the_cap",
            "HTTP/1.1 200 OK\r\nContent-Length: 32700\r\n\r\n" + std::string(32700, 'x'), false,
            MqttHttpProxyResponseComplete, 42 + 32700},
        ResponseCase{"garbage", "nonsense\r\n\r\n", false, MqttHttpProxyResponseMalformed, 0}),
    [](const ::testing::TestParamInfo<ResponseCase>& info) { return std::string(info.param.name); });

} // namespace
