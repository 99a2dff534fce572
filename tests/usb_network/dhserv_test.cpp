/* The DHCP server's table driven with real DHCP messages, as a client on the cable sends them. */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "dhserv.h"
#include "lwip/def.h"

namespace {

using Mac = std::array<uint8_t, 6>;
using Message = std::vector<uint8_t>;

// The first byte, 0x02, marks a locally administered unicast address. The clients differ in the
// last byte alone, which is why a failure message can name one by `mac[5]`.
const Mac kMacA = {0x02, 0, 0, 0, 0, 0xA};
const Mac kMacB = {0x02, 0, 0, 0, 0, 0xB};
const Mac kMacC = {0x02, 0, 0, 0, 0, 0xC};
const Mac kMacD = {0x02, 0, 0, 0, 0, 0xD};

ip4_addr_t addr(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    ip4_addr_t ip;
    IP4_ADDR(&ip, a, b, c, d);
    return ip;
}

/* A client's message: BOOTREQUEST, Ethernet, the magic cookie and `options` (without the end
 * mark, which is added). */
Message dhcp_message(const Mac& mac, const std::vector<uint8_t>& options, ip4_addr_t ciaddr = {0}, bool end = true) {
    // The fixed BOOTP header takes 236 bytes and the cookie 4, so options start at offset 240.
    // Fields not set below stay zero.
    Message m(240, 0);
    m[0] = 1;
    m[1] = 1;
    m[2] = 6;
    // Transaction id 0x12345678, which the offer test looks for in the answer.
    m[4] = 0x12;
    m[5] = 0x34;
    m[6] = 0x56;
    m[7] = 0x78;
    m[10] = 0x80; /* broadcast flag */
    std::memcpy(&m[12], &ciaddr.addr, 4);
    std::memcpy(&m[28], mac.data(), 6);
    const uint8_t magic[4] = {99, 130, 83, 99};
    std::memcpy(&m[236], magic, 4);
    for(uint8_t byte : options) m.push_back(byte);
    // Without the end mark the last option runs right up to the datagram's end, which the
    // malformed cases use to test the parser's bounds.
    if(end) m.push_back(255);
    return m;
}

// Option 53 with value 1 is a Discover. Option 55 asks for the mask (1), the router (3) and the
// name server (6).
Message discover(const Mac& mac) {
    return dhcp_message(mac, {53, 1, 1, 55, 3, 1, 3, 6});
}

// Option 53 with value 3 is a Request, and option 50 carries the wanted address. Its four bytes
// are already in wire order, so they are taken from memory as they lie. ciaddr stays zero, unlike
// in a renewal.
Message request(const Mac& mac, ip4_addr_t wanted) {
    const uint8_t* w = reinterpret_cast<const uint8_t*>(&wanted.addr);
    return dhcp_message(mac, {53, 1, 3, 50, 4, w[0], w[1], w[2], w[3]});
}

/* A renewal: the client's own address in ciaddr, no option 50. */
Message renewal(const Mac& mac, ip4_addr_t own) {
    return dhcp_message(mac, {53, 1, 3}, own);
}

// An answer taken apart: `options` keeps the wire order, so tests can compare positions as well as
// contents, and `bytes` keeps the whole message for checks on the header.
struct Reply {
    uint8_t type;
    ip4_addr_t yiaddr;
    std::vector<std::pair<uint8_t, std::vector<uint8_t>>> options;
    Message bytes;
};

/* The server under test: the defaults of the USB network (10.0.4.20/24, three leases, domain
 * "usb", no router, no name server). */
class DhcpServerTable : public ::testing::Test {
protected:
    // Runs before each test, so no lease or hold carries over from one to the next. Router and
    // name server stay zero from the initialiser of `identity_`, and the table starts at the
    // address after the server's, 10.0.4.21.
    void SetUp() override {
        identity_.server = addr(10, 0, 4, 20);
        identity_.netmask = addr(255, 255, 255, 0);
        identity_.domain = "usb";
        dhserv_table_build(table_, 3, identity_.server, identity_.netmask);
    }

    /* One message in; the answer, if any, binding what an Ack binds. */
    std::optional<Reply> send(const Message& message) {
        uint8_t out[DHSERV_MESSAGE_SIZE];
        DhcpServerAnswer answer = dhserv_handle(&identity_, table_, 3, message.data(), message.size(), now_ms_, out);
        if(answer.size == 0) return std::nullopt;
        EXPECT_EQ(answer.size, size_t(DHSERV_MESSAGE_SIZE));
        // Here the caller does the binding: the answer names the entry and the MAC, and a negative
        // entry means there is nothing to store. Without this copy the later messages of a test
        // would not find the client's lease in the table.
        if(answer.bind_entry >= 0) std::memcpy(table_[answer.bind_entry].mac, answer.mac, 6);
        Reply reply;
        reply.bytes.assign(out, out + answer.size);
        std::memcpy(&reply.yiaddr.addr, &out[16], 4);
        // Each option is a tag, a length and that many bytes. The type option 53, 1, 2 at 240 thus
        // moves `at` by 2 + 1 to 243. The walk ends at the end mark.
        for(size_t at = 240; at < answer.size && out[at] != 255; at += 2 + out[at + 1]) {
            reply.options.push_back({out[at], std::vector<uint8_t>(&out[at + 2], &out[at + 2 + out[at + 1]])});
        }
        // Takes the type from the first option, so it depends on the server writing option 53
        // ahead of the others. An answer without options gets type 0, which matches no DHCP
        // message.
        reply.type = reply.options.empty() ? 0 : reply.options[0].second.at(0);
        return reply;
    }

    /* Discover and Request; the address acknowledged, or 0. */
    ip4_addr_t lease(const Mac& mac) {
        // The Request asks for exactly the address that was offered. Only an Offer (2) followed by
        // an Ack (5) counts; any other course gives 0.
        std::optional<Reply> offer = send(discover(mac));
        if(!offer || offer->type != 2) return {0};
        std::optional<Reply> ack = send(request(mac, offer->yiaddr));
        return ack && ack->type == 5 ? ack->yiaddr : ip4_addr_t{0};
    }

    DhcpServerIdentity identity_{};
    DhcpServerEntry table_[3];
    // The server's clock, passed in with each message. Tests move it by hand, so a hold can run
    // out without waiting.
    uint32_t now_ms_ = 1000;
};

TEST_F(DhcpServerTable, ThreeClientsGetTwentyOneToTwentyThreeAndAFourthNothing) {
    const struct {
        Mac mac;
        ip4_addr_t expected;
    } clients[] = {
        {kMacA, addr(10, 0, 4, 21)},
        {kMacB, addr(10, 0, 4, 22)},
        {kMacC, addr(10, 0, 4, 23)},
        {kMacD, {0}},
    };
    // The order matters: the clients share one table, and the first three must have bound its
    // entries before the fourth asks.
    for(const auto& client : clients) {
        EXPECT_EQ(lease(client.mac).addr, client.expected.addr) << int(client.mac[5]);
    }
    // A zero lease could also come from a refused Request. This shows that the Discover itself
    // gets no answer.
    EXPECT_FALSE(send(discover(kMacD))) << "no free entry, no answer";
}

TEST_F(DhcpServerTable, AnOfferCarriesTheLeaseAndTheInterfacesFigures) {
    std::optional<Reply> offer = send(discover(kMacA));
    ASSERT_TRUE(offer);
    const Message& b = offer->bytes;
    EXPECT_EQ(b[0], 2) << "BOOTREPLY";
    EXPECT_EQ(std::memcmp(&b[4], "\x12\x34\x56\x78", 4), 0) << "the client's transaction id";
    // The client's message had the broadcast flag set in byte 10, so a zero here means the flags
    // were not copied into the answer.
    EXPECT_EQ(b[8] | b[9] | b[10] | b[11], 0) << "secs and flags";
    EXPECT_EQ(std::memcmp(&b[28], kMacA.data(), 6), 0);
    EXPECT_EQ(std::memcmp(&b[236], "\x63\x82\x53\x63", 4), 0);
    EXPECT_EQ(offer->yiaddr.addr, addr(10, 0, 4, 21).addr);
    // The comparison covers order as well as content. The lease time 0x00015180 is 86400 seconds,
    // one day, with the high byte first.
    const std::vector<std::pair<uint8_t, std::vector<uint8_t>>> options = {
        {53, {2}},
        {54, {10, 0, 4, 20}},
        {51, {0x00, 0x01, 0x51, 0x80}},
        {1, {255, 255, 255, 0}},
        {15, {'u', 's', 'b'}},
    };
    EXPECT_EQ(offer->options, options);
    EXPECT_EQ(std::vector<uint8_t>(table_[0].mac, table_[0].mac + 6), std::vector<uint8_t>(6, 0))
        << "an offer binds nothing";

    // With both addresses set, the five options become seven. The router takes index 4, where the
    // domain was before, and the name server comes last at index 6.
    identity_.router = addr(10, 0, 4, 1);
    identity_.dns = addr(10, 0, 4, 2);
    offer = send(discover(kMacA));
    ASSERT_TRUE(offer);
    ASSERT_EQ(offer->options.size(), 7u);
    EXPECT_EQ(offer->options[4], (std::pair<uint8_t, std::vector<uint8_t>>{3, {10, 0, 4, 1}}));
    EXPECT_EQ(offer->options[6], (std::pair<uint8_t, std::vector<uint8_t>>{6, {10, 0, 4, 2}}));
}

TEST_F(DhcpServerTable, RenewalsKeepTheLease) {
    ASSERT_EQ(lease(kMacA).addr, addr(10, 0, 4, 21).addr);
    ASSERT_EQ(lease(kMacB).addr, addr(10, 0, 4, 22).addr);
    const struct {
        const char* name;
        Message message;
    } renewals[] = {
        {"by ciaddr without option 50", renewal(kMacA, addr(10, 0, 4, 21))},
        {"a second Request for its own address", request(kMacA, addr(10, 0, 4, 21))},
    };
    // Both forms run against the same table: the first gives the address only in ciaddr, the
    // second only in option 50.
    for(const auto& r : renewals) {
        std::optional<Reply> ack = send(r.message);
        ASSERT_TRUE(ack) << r.name;
        EXPECT_EQ(ack->type, 5) << r.name;
        EXPECT_EQ(ack->yiaddr.addr, addr(10, 0, 4, 21).addr) << r.name;
    }
    /* Still A's: a new client is not offered it. */
    std::optional<Reply> offer = send(discover(kMacC));
    ASSERT_TRUE(offer);
    // .23 is the only entry left, so this also shows that B's .22 is still taken.
    EXPECT_EQ(offer->yiaddr.addr, addr(10, 0, 4, 23).addr);
}

TEST_F(DhcpServerTable, ARequestForAForeignAddressGetsNothingAndKeepsTheClientsOwn) {
    ASSERT_EQ(lease(kMacA).addr, addr(10, 0, 4, 21).addr);
    ASSERT_EQ(lease(kMacB).addr, addr(10, 0, 4, 22).addr);
    // Three kinds of foreign address: one leased to B, one in the subnet but outside the table,
    // and one from another network. The server is expected to stay silent, not to send a refusal.
    const ip4_addr_t foreign[] = {addr(10, 0, 4, 22), addr(10, 0, 4, 99), addr(192, 168, 1, 5)};
    for(const ip4_addr_t& wanted : foreign) EXPECT_FALSE(send(request(kMacA, wanted))) << ip4addr_ntoa(&wanted);
    /* A still holds .21: a newcomer is offered .23, and A's renewal is acknowledged. */
    EXPECT_EQ(lease(kMacC).addr, addr(10, 0, 4, 23).addr);
    std::optional<Reply> ack = send(renewal(kMacA, addr(10, 0, 4, 21)));
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->type, 5);
}

TEST_F(DhcpServerTable, TwoDiscoversAtOnceAreOfferedDifferentEntriesUntilTheHoldEnds) {
    // Both Discovers come before either Request. Nothing is bound yet, so only the hold on A's
    // offer keeps B from being given .21 as well.
    std::optional<Reply> offer_a = send(discover(kMacA));
    std::optional<Reply> offer_b = send(discover(kMacB));
    ASSERT_TRUE(offer_a && offer_b);
    EXPECT_EQ(offer_a->yiaddr.addr, addr(10, 0, 4, 21).addr);
    EXPECT_EQ(offer_b->yiaddr.addr, addr(10, 0, 4, 22).addr);
    EXPECT_FALSE(send(request(kMacB, offer_a->yiaddr))) << "held for A";
    // B's failed try for .21 must not have cost it its own offer. The Requests arrive in the
    // reverse order of the offers, so the hold cannot depend on who asks first.
    std::optional<Reply> ack_b = send(request(kMacB, offer_b->yiaddr));
    std::optional<Reply> ack_a = send(request(kMacA, offer_a->yiaddr));
    ASSERT_TRUE(ack_a && ack_b);
    EXPECT_EQ(ack_a->type, 5);
    EXPECT_EQ(ack_b->type, 5);

    /* An offer never taken up frees its entry once the hold has passed. */
    ASSERT_TRUE(send(discover(kMacC)));
    // C holds the last entry from the current time on. One millisecond before the limit it is
    // still held; at exactly DHSERV_OFFER_HOLD_MS it is free. D's unanswered Discover in between
    // must not prolong the hold.
    now_ms_ += DHSERV_OFFER_HOLD_MS - 1;
    EXPECT_FALSE(send(discover(kMacD))) << "the last entry is still held for C";
    now_ms_ += 1;
    std::optional<Reply> offer_d = send(discover(kMacD));
    ASSERT_TRUE(offer_d);
    EXPECT_EQ(offer_d->yiaddr.addr, addr(10, 0, 4, 23).addr);
}

TEST_F(DhcpServerTable, MalformedRequestsAreDropped) {
    // Option 12 claims 200 bytes, but a single one follows.
    Message overrun = dhcp_message(kMacA, {12, 200, 'x'}, {0}, false);
    /* A whole Discover in the buffer, but the datagram ends inside its pad bytes: what follows
     * is left over from something else. */
    Message cut = dhcp_message(kMacA, {0, 0, 0, 0, 53, 1, 1});
    Message long_type = dhcp_message(kMacA, {53, 2, 1, 1});
    Message no_type = dhcp_message(kMacA, {12, 3, 'p', 'c', '1'});
    Message type_after_end = dhcp_message(kMacA, {255, 53, 1, 1});
    Message short_message = discover(kMacA);
    // One byte less than the 240 of header and cookie.
    short_message.resize(239);
    Message bad_magic = discover(kMacA);
    bad_magic[236] = 0;
    Message reply_op = discover(kMacA);
    reply_op[0] = 2;
    /* Option 53 only past the 275 bytes of the option area: never looked at. */
    std::vector<uint8_t> padding(275, 0);
    padding.insert(padding.end(), {53, 1, 1});
    Message type_past_area = dhcp_message(kMacA, padding);
    Message type_cut = dhcp_message(kMacA, {53}, {0}, false);
    Message request_short_50 = dhcp_message(kMacA, {53, 1, 3, 50, 3, 10, 0, 4});
    const struct {
        const char* name;
        // A reference, so the messages above have to be named variables that outlive the table of
        // cases.
        const Message& message;
        size_t size = 0; /* 0: the whole message */
    } cases[] = {
        {"an option that runs past the datagram", overrun},
        {"the message type beyond the datagram's end", cut, 244},
        {"a message type of two bytes", long_type},
        {"no message type", no_type},
        {"a message type after the end mark", type_after_end},
        {"shorter than the header and cookie", short_message},
        {"no magic cookie", bad_magic},
        {"a reply, not a request", reply_op},
        {"the message type beyond the option area", type_past_area},
        {"a type byte without its length", type_cut},
        {"a requested address of three bytes", request_short_50},
    };
    for(const auto& c : cases) {
        uint8_t out[DHSERV_MESSAGE_SIZE];
        // The cut case passes 244, which is 240 plus the four pad bytes, while the buffer goes on
        // with a valid type. This is why the handler is called directly here: `send` would pass
        // the vector's full size.
        const size_t size = c.size ? c.size : c.message.size();
        EXPECT_EQ(dhserv_handle(&identity_, table_, 3, c.message.data(), size, now_ms_, out).size, 0u) << c.name;
    }
    /* Pad bytes carry no length: the type behind them is found. */
    std::optional<Reply> offer = send(dhcp_message(kMacA, {0, 0, 0, 53, 1, 1}));
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->type, 2);
    /* A datagram longer than the buffer is cut, not refused. */
    Message long_message = discover(kMacA);
    // The zeros are added after the end mark at offset 248, so the options are complete long
    // before any cut.
    long_message.resize(2000, 0);
    EXPECT_TRUE(send(long_message));
}

TEST(DhcpServerTableBuild, OfferedAddressesStayInsideTheSubnet) {
    const struct {
        ip4_addr_t server;
        ip4_addr_t netmask;
        std::vector<ip4_addr_t> entries; /* 0: never offered */
    } cases[] = {
        {addr(10, 0, 4, 20), addr(255, 255, 255, 0), {addr(10, 0, 4, 21), addr(10, 0, 4, 22), addr(10, 0, 4, 23)}},
        {addr(10, 0, 4, 253), addr(255, 255, 255, 0), {addr(10, 0, 4, 254), {0}, {0}}},
        {addr(192, 168, 7, 1), addr(255, 255, 255, 252), {addr(192, 168, 7, 2), {0}, {0}}},
        {addr(10, 0, 4, 255), addr(255, 255, 0, 0), {addr(10, 0, 5, 0), addr(10, 0, 5, 1), addr(10, 0, 5, 2)}},
        {addr(10, 0, 255, 254), addr(255, 255, 0, 0), {{0}, {0}, {0}}},
    };
    for(const auto& c : cases) {
        // lwIP's `ip4addr_ntoa` writes into one static buffer. The trace copies the text at once,
        // so later calls cannot change it.
        SCOPED_TRACE(ip4addr_ntoa(&c.server));
        DhcpServerEntry table[3];
        dhserv_table_build(table, 3, c.server, c.netmask);
        for(size_t i = 0; i < 3; i++) {
            EXPECT_EQ(table[i].addr.addr, c.entries[i].addr) << i;
            // Entries without an address are expected to have the lease time of one day too.
            EXPECT_EQ(table[i].lease_time_s, 86400u);
        }
    }
}

} // namespace
