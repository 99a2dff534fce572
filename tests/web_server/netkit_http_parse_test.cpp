/* The HTTP request parser and its readers on their own: what a head yields, when it is not yet
 * complete, what it refuses, and query variables that are refused rather than cut. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "netkit_glob.h"
#include "netkit_http_message.h"

namespace {

// Builds the string from pointer and length, so a part compares whole without needing a terminator
// after it.
std::string text(NetkitString s) {
    return std::string(s.buf, s.len);
}

TEST(NetkitHttpParse, ACompleteRequestYieldsItsParts) {
    const std::string raw =
        "POST /api/access?mode=key&key=1234 HTTP/1.1\r\nHost: d\r\nX-API-Token:  56 \r\nContent-Length: 5\r\n\r\nhel";
    NetkitHttpMessage hm;
    const int head = netkit_http_parse(raw.data(), raw.size(), &hm);
    // The result is the length of the head with its closing blank line, which is the offset where
    // the body starts. "hel" occurs nowhere earlier in the request, so the search finds that
    // offset.
    ASSERT_EQ(head, static_cast<int>(raw.find("hel")));
    EXPECT_EQ(text(hm.method), "POST");
    EXPECT_EQ(text(hm.uri), "/api/access");
    EXPECT_EQ(text(hm.query), "mode=key&key=1234");
    EXPECT_EQ(text(hm.proto), "HTTP/1.1");
    // The declared length is reported although three of the five bytes are here; the difference
    // tells a caller that two are still to come.
    EXPECT_EQ(hm.body_length, 5u);
    /* Only what arrived of the body. */
    EXPECT_EQ(text(hm.body), "hel");
    EXPECT_EQ(text(hm.message), raw);
    // Asked for in lower case but sent as X-API-Token, so names match without regard to case. The
    // value is sent with two blanks before it and one after, and both sides are trimmed.
    const NetkitString* token = netkit_http_get_header(&hm, "x-api-token");
    ASSERT_NE(token, nullptr);
    EXPECT_EQ(text(*token), "56");
    EXPECT_EQ(netkit_http_get_header(&hm, "User-Agent"), nullptr);
}

TEST(NetkitHttpParse, HeadsAreCompleteIncompleteOrRefused) {
    struct Case {
        const char* name;
        std::string raw;
        int expected; /* 1: complete, 0: more bytes needed, -1: refused */
    };
    // The rows that yield 0 lack the closing blank line; the refused ones have it, so they fail
    // for their content and not for missing bytes. A repeated Content-Length is judged by its
    // value: 1 and 2 contradict each other, 2 and 2 agree and pass.
    const Case cases[] = {
        {"bare line feeds", "GET / HTTP/1.1\nHost: d\n\n", 1},
        {"no headers", "GET / HTTP/1.0\r\n\r\n", 1},
        {"blank lines ahead", "\r\n\r\nGET / HTTP/1.1\r\n\r\n", 1},
        {"head cut short", "GET / HTTP/1.1\r\nHost: d\r\n", 0},
        {"nothing yet", "", 0},
        {"request line only", "GET / HTTP/1.1", 0},
        {"no protocol", "GET /\r\n\r\n", -1},
        {"other protocol", "GET / HTTP/2.0\r\n\r\n", -1},
        {"blank in the path", "GET /a b HTTP/1.1\r\n\r\n", -1},
        {"empty method", " / HTTP/1.1\r\n\r\n", -1},
        {"query without a path", "GET ?a=1 HTTP/1.1\r\n\r\n", -1},
        {"header without colon", "GET / HTTP/1.1\r\nHost d\r\n\r\n", -1},
        {"folded header", "GET / HTTP/1.1\r\nA: b\r\n c\r\n\r\n", -1},
        {"control byte in a value", "GET / HTTP/1.1\r\nA: b\x01\r\n\r\n", -1},
        {"negative length", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", -1},
        {"huge length", "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n", -1},
        {"two different lengths", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", -1},
        {"the same length twice", "POST / HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\nab", 1},
        {"chunked body", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", -1},
    };
    for(const Case& c : cases) {
        NetkitHttpMessage hm;
        const int result = netkit_http_parse(c.raw.data(), c.raw.size(), &hm);
        // A complete head returns its own length, which differs from row to row, so positive
        // results are folded to 1; 0 and -1 are compared as they are.
        EXPECT_EQ(result > 0 ? 1 : result, c.expected) << c.name;
    }
}

TEST(NetkitHttpParse, AtMostTheLimitOfHeaders) {
    // The headers get different names, H0, H1 and so on, and the head is complete, so their number
    // is what decides between acceptance and refusal.
    auto with_headers = [](int count) {
        std::string raw = "GET / HTTP/1.1\r\n";
        for(int i = 0; i < count; ++i) raw += "H" + std::to_string(i) + ": v\r\n";
        return raw + "\r\n";
    };
    NetkitHttpMessage hm;
    const std::string most = with_headers(NETKIT_HTTP_MAX_HEADERS);
    const std::string over = with_headers(NETKIT_HTTP_MAX_HEADERS + 1);
    EXPECT_GT(netkit_http_parse(most.data(), most.size(), &hm), 0);
    EXPECT_EQ(netkit_http_parse(over.data(), over.size(), &hm), -1);
}

TEST(NetkitHttpParse, QueryVariablesAreDecodedAndNeverCut) {
    struct Case {
        const char* query;
        const char* name;
        size_t room;
        int expected;
        const char* value;
    };
    // The room counts the terminator and is measured after decoding: "%31%32%33" is nine
    // characters in the query but fits a room of 4 as "123". The first of two equal names wins,
    // and a name must match whole, so "monkey" is not "key". "key=" is present with length 0,
    // while "key" without the equals sign counts as missing.
    const Case cases[] = {
        {"mode=key&key=1234", "key", 11, 4, "1234"},
        {"mode=key&key=1234", "mode", 11, 3, "key"},
        {"a=1&a=2", "a", 11, 1, "1"},
        {"x=%2Fext%2Fa+b", "x", 11, 8, "/ext/a b"},
        {"key=", "key", 11, 0, ""},
        {"monkey=1", "key", 11, NetkitHttpVarMissing, ""},
        {"key", "key", 11, NetkitHttpVarMissing, ""},
        {"", "key", 11, NetkitHttpVarMissing, ""},
        /* Ten characters fit a room of eleven; eleven do not, and nothing of them is kept. */
        {"key=1234567890", "key", 11, 10, "1234567890"},
        {"key=12345678901", "key", 11, NetkitHttpVarTooLong, ""},
        {"key=%31%32%33", "key", 4, 3, "123"},
        {"key=%31%32%33%34", "key", 4, NetkitHttpVarTooLong, ""},
        {"key=%3", "key", 11, NetkitHttpVarBadEncoding, ""},
        {"key=%zz", "key", 11, NetkitHttpVarBadEncoding, ""},
    };
    for(const Case& c : cases) {
        char value[16];
        // Filled with a visible byte, so that the empty value expected after a failure has to be
        // written by the call. The buffer is larger than the rooms in the table, 11 and 4.
        memset(value, 'X', sizeof(value));
        const int n = netkit_http_get_var(netkit_str(c.query), c.name, value, c.room);
        EXPECT_EQ(n, c.expected) << c.query << " " << c.name;
        EXPECT_STREQ(value, c.value) << c.query << " " << c.name;
    }
}

TEST(NetkitHttpParse, WebSocketUpgradesAreGetsWithUpgradeAndKey) {
    struct Case {
        const char* raw;
        bool upgrade;
    };
    // The rows are all well-formed requests, so a false comes from the missing header or the POST.
    // Method and Upgrade value match in either case.
    const Case cases[] = {
        {"GET /ws HTTP/1.1\r\nUpgrade: WebSocket\r\nSec-WebSocket-Key: a2V5\r\n\r\n", true},
        {"get /ws HTTP/1.1\r\nUpgrade: websocket\r\nSec-WebSocket-Key: a2V5\r\n\r\n", true},
        {"GET /ws HTTP/1.1\r\nSec-WebSocket-Key: a2V5\r\n\r\n", false},
        {"GET /ws HTTP/1.1\r\nUpgrade: websocket\r\n\r\n", false},
        {"POST /ws HTTP/1.1\r\nUpgrade: websocket\r\nSec-WebSocket-Key: a2V5\r\n\r\n", false},
    };
    for(const Case& c : cases) {
        NetkitHttpMessage hm;
        ASSERT_GT(netkit_http_parse(c.raw, strlen(c.raw), &hm), 0) << c.raw;
        EXPECT_EQ(netkit_http_is_websocket_upgrade(&hm), c.upgrade) << c.raw;
    }
}

TEST(NetkitHttpParse, MimeTypesComeFromTheOverrideFirst) {
    struct Case {
        const char* path;
        const char* custom;
        const char* type;
    };
    const Case cases[] = {
        {"/www/index.html", nullptr, "text/html; charset=utf-8"},
        {"/www/APP.JS", nullptr, "text/javascript; charset=utf-8"},
        {"/www/a.json", "json=text/plain", "text/plain"},
        {"/www/a.bin", "txt=text/plain,bin=application/x-zolt", "application/x-zolt"},
        {"/www/noext", nullptr, "application/octet-stream"},
        {"/www.d/noext", nullptr, "application/octet-stream"},
    };
    for(const Case& c : cases) {
        const NetkitString type = netkit_http_mime_type(c.path, c.custom);
        EXPECT_EQ(text(type), c.type) << c.path;
    }
}

} // namespace
