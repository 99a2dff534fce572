/* The HTTP client's pure parts: URLs and response heads. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fetch_client.h"
#include "netkit_http_client.h"

namespace {

// Runs the URL splitter, the response-head parser and the speed calculation over tables of literal
// inputs, so no server or clock takes part. Each table is walked inside one test, and the input is
// streamed into the failure message because the test name alone would not tell which row failed.
// The splitter and the parser return their verdict and fill a struct, which is read only after
// success. The pieces of a URL are compared by pointer and length through text(), as they need not
// end in a zero byte.
std::string text(NetkitString s) {
    return std::string(s.buf, s.len);
}

// The port falls back to the 80 passed by the caller, whatever the scheme: the https row expects
// 80 too. host_port repeats the port only if the URL spelled it out, an absent path becomes "/",
// the query stays in the target and the fragment is dropped.
TEST(HttpClientUrl, SplitsItsParts) {
    struct Case {
        const char* url;
        const char* scheme;
        const char* host;
        const char* host_port;
        uint16_t port;
        const char* target;
    } cases[] = {
        {"http://10.0.2.2:8000/update/directory.json", "http", "10.0.2.2", "10.0.2.2:8000", 8000,
            "/update/directory.json"},
        {"http://10.0.2.2", "http", "10.0.2.2", "10.0.2.2", 80, "/"},
        {"https://10.0.2.2/a?b=c", "https", "10.0.2.2", "10.0.2.2", 80, "/a?b=c"},
        {"http://10.0.2.2/a#frag", "http", "10.0.2.2", "10.0.2.2", 80, "/a"},
    };
    for(const Case& c : cases) {
        NetkitHttpUrl url;
        ASSERT_TRUE(netkit_http_url_split(c.url, 80, &url)) << c.url;
        EXPECT_EQ(text(url.scheme), c.scheme) << c.url;
        EXPECT_EQ(text(url.host), c.host) << c.url;
        EXPECT_EQ(text(url.host_port), c.host_port) << c.url;
        EXPECT_EQ(url.port, c.port) << c.url;
        EXPECT_EQ(text(url.target), c.target) << c.url;
    }
}

TEST(HttpClientUrl, RefusesWhatWouldChangeTheRequest) {
    // The prefix alone is 16 characters, so the URL is over the limit by at least that much. The
    // string must outlive the table, which keeps only its c_str().
    const std::string too_long = "http://10.0.2.2/" + std::string(NETKIT_HTTP_CLIENT_MAX_URL, 'a');
    const char* urls[] = {
        "10.0.2.2/a", /* no scheme */
        "http://", "http:///a", "http://:80/a", "http://10.0.2.2:/a", "http://10.0.2.2:0/a",
        "http://10.0.2.2:65536/a", "http://10.0.2.2:8x/a", "http://user@10.0.2.2/a",
        "http://10.0.2.2/a b", /* a blank would end the request target */
        "http://10.0.2.2/a\r\nX-Injected: 1", /* a line end would add a header */
        "http://10.0.2.2/\x7f", "http://10.0.2.2?q", too_long.c_str(),
    };
    for(const char* u : urls) {
        NetkitHttpUrl url;
        EXPECT_FALSE(netkit_http_url_split(u, 80, &url)) << u;
    }
}

TEST(HttpClientResponse, ParsesStatusAndLength) {
    struct Case {
        const char* head;
        // Zero means that the head is still incomplete and more bytes are needed; -1 means that it
        // is malformed. In the first row 17 + 20 + 2 bytes make 39, and the body is not counted.
        int result; /* >0: the head's whole length */
        int status;
        bool has_length;
        uint64_t length;
    } cases[] = {
        {"HTTP/1.0 200 OK\r\nContent-Length: 12\r\n\r\nbody", 39, 200, true, 12},
        {"HTTP/1.1 404 Not Found\r\nServer: x\r\n\r\n", 37, 404, false, 0},
        {"HTTP/1.0 204\r\n\r\n", 16, 204, false, 0},
        {"HTTP/1.0 200 OK\ncontent-length:  7 \n\n", 37, 200, true, 7},
        {"HTTP/1.0 200 OK\r\nContent-Length: 18446744073709551615\r\n\r\n", 57, 200, true, UINT64_MAX},
        {"HTTP/1.0 200 OK\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\n", 57, 200, true, 3},
        {"HTTP/1.0 200 OK\r\nContent-", 0, 0, false, 0},
        {"HTTP/2 200 OK\r\n\r\n", -1, 0, false, 0},
        {"HTTP/1.0 20 OK\r\n\r\n", -1, 0, false, 0},
        {"HTTP/1.0 099 OK\r\n\r\n", -1, 0, false, 0},
        {"HTTP/1.0 200OK\r\n\r\n", -1, 0, false, 0},
        {"HTTP/1.0 200 OK\r\nNoColon\r\n\r\n", -1, 0, false, 0},
        {"HTTP/1.0 200 OK\r\n folded\r\n\r\n", -1, 0, false, 0},
        {"HTTP/1.0 200 OK\r\nContent-Length: -1\r\n\r\n", -1, 0, false, 0},
        {"HTTP/1.0 200 OK\r\nContent-Length: 1e3\r\n\r\n", -1, 0, false, 0},
        {"HTTP/1.0 200 OK\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\n", -1, 0, false, 0},
        {"HTTP/1.0 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n", -1, 0, false, 0},
    };
    for(const Case& c : cases) {
        NetkitHttpResponse r;
        const int result = netkit_http_parse_response(c.head, strlen(c.head), &r);
        EXPECT_EQ(result, c.result) << c.head;
        // The fields are compared only when a complete head was both expected and found; a wrong
        // result has already been reported above.
        if(result <= 0 || c.result <= 0) continue;
        EXPECT_EQ(r.status, c.status) << c.head;
        EXPECT_EQ(r.has_length, c.has_length) << c.head;
        EXPECT_EQ(r.content_length, c.length) << c.head;
    }
}

TEST(HttpClientResponse, AHeadThatNeverEndsIsRefusedAtTheLimit) {
    // No blank line is ever added, so each header is valid but the head has no end.
    std::string head = "HTTP/1.0 200 OK\r\n";
    while(head.size() < NETKIT_HTTP_CLIENT_MAX_HEAD_SIZE) head += "X-Filler: aaaaaaaaaaaaaaaa\r\n";
    NetkitHttpResponse r;
    // The same bytes give two answers: at the limit the parser gives up, while the first 100 bytes
    // still ask for more.
    EXPECT_EQ(netkit_http_parse_response(head.data(), head.size(), &r), -1);
    EXPECT_EQ(netkit_http_parse_response(head.data(), 100, &r), 0);
}

// The expected figures follow bytes * 1000 / (ticks + 1), capped at UINT32_MAX. With 8 GiB and
// 9999 ticks that is 8589934592 * 1000 / 10000 = 858993459, rounded down; with 999 ticks it would
// be 8589934592, which is capped. The row with both maxima would overflow a 64-bit product and
// wrap a 32-bit ticks + 1 to zero.
TEST(FetchSpeed, NeverDividesByZeroOrOverflows) {
    struct Case {
        uint64_t bytes;
        uint32_t ticks;
        uint32_t expected;
    } cases[] = {
        {1000, 0, 1000000}, /* within one tick */
        {1000, 999, 1000},
        {0, 0, 0},
        {UINT64_C(1) << 40, 0, UINT32_MAX},
        {UINT64_MAX, UINT32_MAX, UINT32_MAX},
        {UINT64_C(8) << 30, 9999, 858993459},
        {UINT64_C(8) << 30, 999, UINT32_MAX},
    };
    for(const Case& c : cases) {
        EXPECT_EQ(fetch_client_speed(c.bytes, c.ticks, 1000), c.expected) << c.bytes << " " << c.ticks;
    }
}

} // namespace
