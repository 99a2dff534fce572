/* What no client can hold: the time limits of a head, a body and an idle connection, the
 * connections one peer and Wi-Fi without access may keep, and the HTTP framing around them
 * (100 Continue, the last reply's "Connection: close"). Stepped time throughout. */
#include <memory>
#include <string>
#include <vector>

#include "mivo/core/kernel.h"
#include "netkit_http.h"
#include "web_server_fixture.h"

using namespace web_test;

namespace {

class WebLimitsTest : public WebServerTest {};

constexpr const char* kUploadPath = "/ext/limits.bin";

/* What a client sent, and what it got, when the server ended the connection. */
struct Outcome {
    std::string received;
    uint32_t ended_after = 0; /* ms since the connection was made; 0 when it was not ended */
};

/* Connects, sends `head` at once, then `drip` a byte every `drip_ms`, then waits up to `wait_ms`
 * for the server to end the connection. */
Outcome drive(const std::string& head, const std::string& drip, uint32_t drip_ms, uint32_t wait_ms) {
    Outcome outcome;
    Client client(Via::Usb);
    const uint32_t start = mivo_get_tick();
    if(!head.empty()) client.send(head);
    for(char ch : drip) {
        outcome.received += client.read_some(drip_ms);
        if(!outcome.received.empty()) break;
        client.send(std::string(1, ch));
    }
    const uint32_t waited_from = mivo_get_tick();
    while(mivo_get_tick() - waited_from < wait_ms) {
        if(client.wait_closed(100)) {
            outcome.ended_after = mivo_get_tick() - start;
            break;
        }
    }
    outcome.received += client.read_some(0);
    return outcome;
}

TEST_F(WebLimitsTest, HeadsBodiesAndIdleConnectionsHaveTimeLimits) {
    const std::string slow_head = "GET /api/version HTTP/1.1\r\nHost: device\r\nUser-Agent: slow\r\n\r\n";
    const std::string upload = std::string("POST /api/storage/write?path=") + kUploadPath +
                               " HTTP/1.1\r\nContent-Length: 100\r\n\r\n";
    struct Case {
        const char* what;
        std::string head;
        std::string drip; /* a byte a second after the head */
        uint32_t ends_after; /* ms; 0: the request is answered and the connection stays */
        const char* reply; /* status line of the reply, or "" for a close without one */
    };
    const Case cases[] = {
        {"a client that sends nothing", "", "", NETKIT_HTTP_HEAD_TIMEOUT_MS, "HTTP/1.1 408 "},
        /* Bytes that keep coming do not stretch the head's time. */
        {"a head sent a byte a second", "", slow_head, NETKIT_HTTP_HEAD_TIMEOUT_MS, "HTTP/1.1 408 "},
        {"a body that stops", "POST /api/version HTTP/1.1\r\nContent-Length: 20\r\n\r\n0123", "", NETKIT_HTTP_BODY_TIMEOUT_MS,
            "HTTP/1.1 408 "},
        {"a streamed body that stops", upload + "0123456789", "", NETKIT_HTTP_BODY_TIMEOUT_MS, "HTTP/1.1 408 "},
        /* A body's limit is a pause, not its whole time: 12 s of a byte a second is fine. */
        {"a body that keeps moving", "POST /api/version HTTP/1.1\r\nContent-Length: 12\r\n\r\n", "0123456789ab", 0,
            "HTTP/1.1 405 "},
        {"an idle kept-alive connection", "GET /api/version HTTP/1.1\r\n\r\n", "", NETKIT_HTTP_IDLE_TIMEOUT_MS,
            "HTTP/1.1 200 "},
    };
    ASSERT_TRUE(run([&] {
        StackThread stack;
        for(const Case& c : cases) {
            ASSERT_TRUE(write_card_file(kUploadPath, "old"));
            const Outcome outcome = drive(c.head, c.drip, 1000, c.ends_after == 0 ? 2000 : c.ends_after + 3000);
            EXPECT_EQ(outcome.received.substr(0, 13), c.reply) << c.what << "\n" << outcome.received;
            if(c.ends_after == 0) {
                EXPECT_EQ(outcome.ended_after, 0u) << c.what;
            } else {
                /* The poll that sees the time run out comes within a second of it. */
                EXPECT_GE(outcome.ended_after, c.ends_after - 100) << c.what;
                EXPECT_LE(outcome.ended_after, c.ends_after + 2000) << c.what;
            }
            if(outcome.received.find(" 408 ") != std::string::npos) {
                EXPECT_NE(outcome.received.find("Connection: close\r\n"), std::string::npos) << c.what;
            }
            /* A broken-off upload leaves the file as it was. */
            EXPECT_EQ(read_card_file(kUploadPath), "old") << c.what;
        }
    }));
}

/* Clients that hold connections: each has made one request and waits. */
std::vector<std::unique_ptr<Client>> hold(Via via, size_t count) {
    std::vector<std::unique_ptr<Client>> held;
    for(size_t i = 0; i < count; ++i) {
        held.push_back(std::make_unique<Client>(via));
        EXPECT_EQ(held.back()->request("GET /api/version HTTP/1.1\r\n\r\n").status, 200) << i;
    }
    return held;
}

/* A further connection: true when the server served it, false when it was reset at once. */
bool served(Via via) {
    Client client(via);
    client.send("GET /api/version HTTP/1.1\r\n\r\n");
    const Reply reply = client.read_reply(1000);
    return reply.status == 200;
}

TEST_F(WebLimitsTest, OnePeerHoldsAtMostItsShareAndOthersAreStillServed) {
    ASSERT_TRUE(run([] {
        StackThread stack;
        auto held = hold(Via::Loopback, NETKIT_HTTP_MAX_PER_PEER);
        EXPECT_FALSE(served(Via::Loopback));
        EXPECT_TRUE(served(Via::Usb));
        /* A connection that ends frees its place. */
        held.pop_back();
        mivo_delay_ms(100);
        EXPECT_TRUE(served(Via::Loopback));
    }));
}

TEST_F(WebLimitsTest, WifiWithoutAccessHoldsFewConnectionsAndTheCableIsServed) {
    ASSERT_TRUE(run([] {
        StackThread stack;
        set_access("mode=disabled");
        auto held = hold(Via::Wifi, 8);
        EXPECT_FALSE(served(Via::Wifi));
        EXPECT_TRUE(served(Via::Usb));
        const Reply cable = request(Via::Usb, "GET", "/api/access");
        EXPECT_EQ(cable.status, 200) << cable.body;
        /* With access, only the limit of one peer applies. */
        set_access("mode=enabled");
        EXPECT_TRUE(served(Via::Wifi));
        set_access("mode=disabled");
    }));
}

TEST_F(WebLimitsTest, AHundredContinueComesBeforeTheBodyUnlessTheRequestIsRefusedFirst) {
    struct Case {
        const char* what;
        Via via;
        std::string target;
        bool continued;
        int status;
    };
    const Case cases[] = {
        {"a streamed upload", Via::Usb, std::string("/api/storage/write?path=") + kUploadPath, true, 200},
        {"a body the server holds", Via::Usb, "/api/version", true, 405},
        {"a request refused at its headers", Via::Wifi, std::string("/api/storage/write?path=") + kUploadPath, false,
            403},
    };
    ASSERT_TRUE(run([&] {
        StackThread stack;
        set_access("mode=disabled");
        for(const Case& c : cases) {
            Client client(c.via);
            client.send("POST " + c.target + " HTTP/1.1\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n");
            const std::string first = client.read_some(200);
            const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
            EXPECT_EQ(first.substr(0, kContinue.size()) == kContinue, c.continued) << c.what << "\n" << first;
            if(c.continued) {
                EXPECT_EQ(first, kContinue) << c.what;
                client.send("hello");
                EXPECT_EQ(client.read_reply().status, c.status) << c.what;
            } else {
                EXPECT_EQ(first.substr(0, 13), "HTTP/1.1 " + std::to_string(c.status) + " ") << c.what;
            }
        }
        EXPECT_EQ(read_card_file(kUploadPath), "hello");
    }));
}

TEST_F(WebLimitsTest, TheReplyAfterWhichTheServerClosesSaysSo) {
    ASSERT_TRUE(run([] {
        StackThread stack;
        {
            Client client(Via::Usb);
            for(int i = 1; i <= NETKIT_HTTP_MAX_REQUESTS; ++i) {
                const Reply reply = client.request("GET /api/version HTTP/1.1\r\n\r\n");
                ASSERT_EQ(reply.status, 200) << i;
                const bool last = i == NETKIT_HTTP_MAX_REQUESTS;
                ASSERT_EQ(reply.header("Connection"), last ? "close" : "") << i;
            }
            EXPECT_TRUE(client.wait_closed());
        }
        struct Case {
            const char* request;
            const char* connection;
        };
        const Case cases[] = {
            {"GET /api/version HTTP/1.1\r\nConnection: close\r\n\r\n", "close"},
            {"GET /api/version HTTP/1.0\r\n\r\n", "close"},
            {"GET /index.html HTTP/1.0\r\n\r\n", "close"},
            {"GET /index.html HTTP/1.1\r\n\r\n", ""},
            {"GET /api/version HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", ""},
        };
        for(const Case& c : cases) {
            Client client(Via::Usb);
            const Reply reply = client.request(c.request);
            EXPECT_EQ(reply.status, 200) << c.request;
            EXPECT_EQ(reply.header("Connection"), c.connection) << c.request;
        }
    }));
}

} // namespace
