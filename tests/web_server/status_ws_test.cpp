/* The status WebSocket from a client's side: the upgrade, enabling the stream, pings both
 * ways, the client limit and the frames of the WebSocket layer. Stepped time throughout. */
#include <optional>

#include "mivo/core/kernel.h"
#include "mivo/core/mutex.h"
#include "netkit_ws.h"
#include "proto_reader.h"
#include "state_publisher_i.h"
#include "web_server_fixture.h"

using namespace web_test;

namespace {

// One received frame without its FIN bit: the reader keeps the low four bits of the first byte as
// the opcode.
struct Frame {
    uint8_t opcode = 0;
    std::string payload;
};

/* A WebSocket client over the fixture's TCP client: frames it sends are masked. */
class WsClient {
public:
    // Upgrades at once and reads the HTTP reply before returning, so a test should check that
    // handshake() has status 101 before it exchanges frames. The query goes in as given, with its
    // question mark.
    explicit WsClient(const std::string& query = "") : tcp_(Via::Usb) {
        tcp_.send("GET /api/status/ws" + query +
                  " HTTP/1.1\r\nHost: d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
        handshake_ = tcp_.read_reply();
    }
    const Reply& handshake() const { return handshake_; }

    // Writes one frame in a single send. Clearing `fin` starts or continues a fragmented message,
    // and clearing `masked` makes a frame a server has to refuse. Lengths are written in 7 or 16
    // bits, so a payload may have at most 65535 bytes.
    void send(uint8_t opcode, const std::string& payload, bool fin = true, bool masked = true) {
        std::string frame;
        // A whole text message starts with 0x81, its first fragment with 0x01.
        frame += static_cast<char>((fin ? 0x80 : 0) | opcode);
        const uint8_t mask_bit = masked ? 0x80 : 0;
        if(payload.size() < 126) {
            frame += static_cast<char>(mask_bit | payload.size());
        } else {
            // The marker 126 announces a two-byte length, high byte first: a masked payload of 300
            // bytes gives 0xFE 0x01 0x2C.
            frame += static_cast<char>(mask_bit | 126);
            frame += static_cast<char>(payload.size() >> 8);
            frame += static_cast<char>(payload.size() & 0xFF);
        }
        const char mask[4] = {0x12, 0x34, 0x56, 0x78};
        if(masked) frame.append(mask, 4);
        // Byte i is combined with mask byte i modulo 4. An unmasked frame carries neither the mask
        // bit nor the four mask bytes, so its payload goes out as it is.
        for(size_t i = 0; i < payload.size(); ++i) frame += masked ? static_cast<char>(payload[i] ^ mask[i & 3]) : payload[i];
        tcp_.send(frame);
    }
    void text(const std::string& payload) { send(1, payload); }

    /* The next frame within `ms`, or none. */
    std::optional<Frame> next(uint32_t ms = 2000) {
        // Times are compared as unsigned differences, which stay right when the tick counter
        // wraps.
        const uint32_t start = mivo_get_tick();
        for(;;) {
            if(buffer_.size() >= 2) {
                size_t length = static_cast<uint8_t>(buffer_[1]) & 0x7F;
                size_t at = 2;
                if(length == 126 && buffer_.size() >= 4) {
                    length = (static_cast<size_t>(static_cast<uint8_t>(buffer_[2])) << 8) | static_cast<uint8_t>(buffer_[3]);
                    at = 4;
                }
                if(length != 126 && buffer_.size() >= at + length) {
                    Frame frame{static_cast<uint8_t>(buffer_[0] & 0x0F), buffer_.substr(at, length)};
                    // One read can bring several frames; what follows this one stays for the next
                    // call.
                    buffer_.erase(0, at + length);
                    return frame;
                }
            }
            // Looked at after the buffer, so a frame that has already arrived is returned even
            // when the time is up.
            if(mivo_get_tick() - start >= ms) return std::nullopt;
            if(tcp_.closed()) {
                /* Nothing more comes, and reading takes no time: only what is left. */
                const std::string rest = tcp_.read_some(0);
                // Ends the loop on a closed connection: with no time passing, the deadline above
                // would not be reached.
                if(rest.empty()) return std::nullopt;
                buffer_ += rest;
                continue;
            }
            buffer_ += tcp_.read_some(10);
        }
    }
    bool wait_closed(uint32_t ms) { return tcp_.wait_closed(ms); }

private:
    Client tcp_;
    Reply handshake_;
    // Bytes received but not yet returned as a frame. A part of a frame survives a call that timed
    // out and is completed by a later one.
    std::string buffer_;
};

// Counts the valid entries in the publisher's own table, under its mutex because the server's side
// may change them meanwhile. Frames alone would not tell a client with one transport from one with
// two.
size_t transports_in_use() {
    StatePublisher* p = publisher();
    mivo_mutex_acquire(p->transports_mutex, MivoWaitForever);
    size_t count = 0;
    for(const Transport& t : p->transports) count += t.valid ? 1 : 0;
    mivo_mutex_release(p->transports_mutex);
    return count;
}

class StatusWsTest : public WebServerTest {};

} // namespace

TEST_F(StatusWsTest, TheUpgradeIsAnsweredAndASilentClientGetsOnlyPingsEveryTenSeconds) {
    ASSERT_TRUE(run([] {
        StackThread stack;
        WsClient ws;
        ASSERT_EQ(ws.handshake().status, 101);
        // The accept value is the base64 SHA-1 of the client's key and a fixed text of the
        // protocol, so the fixed key in WsClient gives this fixed answer.
        EXPECT_EQ(ws.handshake().header("Sec-WebSocket-Accept"), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
        const uint32_t start = mivo_get_tick();
        // Half a second more than the ten-second heartbeat; the check of at least 9900 below
        // catches a ping that comes too early.
        const auto ping = ws.next(10500);
        ASSERT_TRUE(ping.has_value());
        EXPECT_EQ(ping->opcode, 9);
        EXPECT_TRUE(ping->payload.empty());
        EXPECT_GE(mivo_get_tick() - start, 9900u);
        ws.send(10, "");
        /* Answered: the next heartbeat pings again instead of closing. */
        const auto again = ws.next(10500);
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(again->opcode, 9);
    }));
}

TEST_F(StatusWsTest, EachPingGetsExactlyOnePongWithItsPayload) {
    ASSERT_TRUE(run([] {
        StackThread stack;
        WsClient ws;
        ASSERT_EQ(ws.handshake().status, 101);
        for(const char* payload : {"", "abc", "0123456789"}) {
            ws.send(9, payload);
            const auto pong = ws.next();
            ASSERT_TRUE(pong.has_value()) << payload;
            EXPECT_EQ(pong->opcode, 10);
            EXPECT_EQ(pong->payload, payload);
            // The wait of 300 for each of three payloads ends long before the first heartbeat, so
            // a server ping cannot be taken for a second pong.
            EXPECT_FALSE(ws.next(300).has_value()) << "a second frame after the pong of '" << payload << "'";
        }
    }));
}

TEST_F(StatusWsTest, EnablingTwiceMakesOneTransportAndDisablingStopsTheStreamButNotTheConnection) {
    ASSERT_TRUE(run([] {
        StackThread stack;
        WsClient ws;
        ASSERT_EQ(ws.handshake().status, 101);
        ws.text("{\"enable\": true}");
        ws.text("{\"enable\": true}");
        const auto message = ws.next(1500);
        ASSERT_TRUE(message.has_value());
        EXPECT_EQ(message->opcode, 2);
        const auto fields = proto_reader::parse(message->payload);
        ASSERT_FALSE(fields.empty());
        EXPECT_EQ(fields[0].number, 1u) << "a state message starts with its timestamp";
        // Counted once a message has arrived, because send() returns before the server has acted
        // on the text.
        EXPECT_EQ(transports_in_use(), 1u);
        ws.text("{\"enable\": false}");
        /* What was already under way may still arrive; then nothing. */
        while(ws.next(200).has_value()) {
        }
        EXPECT_EQ(transports_in_use(), 0u);
        // Longer than the 1500 within which the enabled stream had to deliver, so silence here
        // means it has stopped.
        EXPECT_FALSE(ws.next(2500).has_value());
        // Silence would also come from a closed connection; the pong rules that out.
        ws.send(9, "still here");
        const auto pong = ws.next();
        ASSERT_TRUE(pong.has_value());
        EXPECT_EQ(pong->payload, "still here");
    }));
}

TEST_F(StatusWsTest, ABadTextChangesNothingAndAFragmentedOneIsJoined) {
    ASSERT_TRUE(run([] {
        StackThread stack;
        mivo_test::LogCapture log;
        WsClient ws;
        ASSERT_EQ(ws.handshake().status, 101);
        ws.text("hello");
        // The wait also gives the server time to handle the text before the log and the transports
        // are looked at.
        EXPECT_FALSE(ws.next(1500).has_value());
        EXPECT_NE(log.text().find("bad request"), std::string::npos);
        EXPECT_EQ(transports_in_use(), 0u);
        ws.send(1, "{\"enable\":", false);
        ws.send(9, "between"); /* a control frame may come between fragments */
        ws.send(0, " true}", true);
        // The pong comes first because the stream cannot start before the last fragment completes
        // {"enable": true}.
        const auto pong = ws.next();
        ASSERT_TRUE(pong.has_value());
        EXPECT_EQ(pong->opcode, 10);
        const auto message = ws.next(1500);
        ASSERT_TRUE(message.has_value());
        EXPECT_EQ(message->opcode, 2);
        EXPECT_EQ(transports_in_use(), 1u);
    }));
}

TEST_F(StatusWsTest, TheFifthClientGetsOneErrorMessageAndACloseFrame) {
    ASSERT_TRUE(run([] {
        StackThread stack;
        std::vector<std::unique_ptr<WsClient>> clients;
        for(int i = 0; i < 4; ++i) {
            clients.push_back(std::make_unique<WsClient>());
            ASSERT_EQ(clients.back()->handshake().status, 101) << i;
        }
        WsClient fifth;
        // The client over the limit is upgraded too; the refusal follows as WebSocket frames, not
        // as an HTTP status.
        ASSERT_EQ(fifth.handshake().status, 101);
        /* As a page does at once; still unread when the server ends the connection. */
        fifth.text("{\"enable\": true}");
        const auto refusal = fifth.next();
        ASSERT_TRUE(refusal.has_value());
        EXPECT_EQ(refusal->opcode, 2);
        const auto fields = proto_reader::parse(refusal->payload);
        EXPECT_FALSE(proto_reader::has(fields, 2)) << "no updates";
        ASSERT_TRUE(proto_reader::has(fields, 3));
        const auto error = proto_reader::parse(proto_reader::first(fields, 3).bytes);
        /* RESOURCE_LIMIT and FATAL are both 0, which the encoding leaves out. */
        EXPECT_EQ(proto_reader::first(error, 1).value, 0u);
        EXPECT_EQ(proto_reader::first(error, 2).value, 0u);
        const auto close = fifth.next();
        ASSERT_TRUE(close.has_value());
        EXPECT_EQ(close->opcode, 8);
        EXPECT_EQ(close->payload, std::string("\x03\xf5", 2)) << "1013, try again later";
        // Echoing the close frame completes the closing handshake, after which the server ends the
        // TCP connection.
        fifth.send(8, close->payload);
        EXPECT_TRUE(fifth.wait_closed(2000));
        /* A slot freed by a closing client serves the next one. */
        clients.pop_back();
        // Gives the server time to notice the closed connection and free its slot before the next
        // client asks for one.
        mivo_delay_ms(100);
        WsClient next;
        ASSERT_EQ(next.handshake().status, 101);
        // Status 101 proves nothing here, since the fifth client got it as well. A pong as the
        // first frame, instead of the error message, shows that the client was taken in.
        next.send(9, "x");
        const auto pong = next.next();
        ASSERT_TRUE(pong.has_value());
        EXPECT_EQ(pong->opcode, 10);
    }));
}

TEST_F(StatusWsTest, AClientThatAnswersNoPingIsClosedAtTheFollowingHeartbeat) {
    ASSERT_TRUE(run([] {
        StackThread stack;
        WsClient ws;
        ASSERT_EQ(ws.handshake().status, 101);
        const auto ping = ws.next(10500);
        ASSERT_TRUE(ping.has_value());
        const uint32_t pinged = mivo_get_tick();
        // The ping is left unanswered, so the connection has to last one more heartbeat and end
        // there, not at the ping itself.
        EXPECT_TRUE(ws.wait_closed(10500));
        EXPECT_GE(mivo_get_tick() - pinged, 9900u);
    }));
}

TEST_F(StatusWsTest, FramesThatBreakTheRulesEndTheConnectionWithACloseCode) {
    struct Case {
        const char* what;
        uint8_t opcode;
        bool fin;
        bool masked;
        std::string payload;
        uint16_t code;
    };
    const Case cases[] = {
        {"unmasked", 1, true, false, "{}", 1002},
        {"unknown opcode", 3, true, true, "", 1002},
        {"fragmented ping", 9, false, true, "", 1002},
        {"stray continuation", 0, true, true, "x", 1002},
        {"message too large", 2, true, true, std::string(NETKIT_WS_MAX_MESSAGE + 1, 'a'), 1009},
    };
    ASSERT_TRUE(run([&] {
        StackThread stack;
        for(const Case& c : cases) {
            // A fresh connection for each row, since the frame under test ends it.
            WsClient ws;
            ASSERT_EQ(ws.handshake().status, 101) << c.what;
            ws.send(c.opcode, c.payload, c.fin, c.masked);
            const auto close = ws.next();
            ASSERT_TRUE(close.has_value()) << c.what;
            EXPECT_EQ(close->opcode, 8) << c.what;
            ASSERT_EQ(close->payload.size(), 2u) << c.what;
            // The code is sent high byte first: 0x03 0xEA is 1002 and 0x03 0xF1 is 1009. The size
            // check above makes reading both bytes valid.
            EXPECT_EQ((static_cast<uint8_t>(close->payload[0]) << 8) | static_cast<uint8_t>(close->payload[1]), c.code)
                << c.what;
            EXPECT_TRUE(ws.wait_closed(2000)) << c.what;
        }
    }));
}
