/* The user-mode network as the device's link sees it: frames in, frames out, the destination
 * filter, and a host port forwarded to the device. */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kernel/kernel.h"
#include "slirp_net/slirp_net.h"

namespace {

using Frame = std::vector<uint8_t>;

// The 0x02 in the first byte marks a locally administered unicast address. The frame builders use
// it as the source, and the tests look for it as the destination of replies.
constexpr uint8_t kDeviceMac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};

// The result is in network byte order, so the builders can copy it into a frame unchanged.
in_addr ip(const char* text) {
    in_addr address{};
    inet_pton(AF_INET, text, &address);
    return address;
}

// A /24 network whose host is .21; the tests let the device speak as 10.0.4.20. There is no name
// server here, so the tests that need one add it.
sim::SlirpNetConfig usb_like_config() {
    sim::SlirpNetConfig config;
    config.network = ip("10.0.4.0");
    config.netmask = ip("255.255.255.0");
    config.host = ip("10.0.4.21");
    return config;
}

// Writes the high byte first, as network headers need: 0x0806 becomes 08 06. Both `at` and `at +
// 1` must lie inside the frame.
void put_be16(Frame& f, size_t at, uint16_t v) {
    f[at] = uint8_t(v >> 8);
    f[at + 1] = uint8_t(v);
}

// The Internet checksum: the ones' complement of the sum of big-endian 16-bit words. Run over a
// block that already holds its correct checksum it gives 0, which is how a reply's IP header is
// verified below.
uint16_t checksum(const uint8_t* p, size_t n) {
    uint32_t sum = 0;
    for(size_t i = 0; i + 1 < n; i += 2) sum += uint32_t(p[i] << 8 | p[i + 1]);
    // An odd last byte counts as the high half of a word whose low half is zero.
    if(n & 1) sum += uint32_t(p[n - 1] << 8);
    while(sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    // Folding has to be a loop because adding the carry can carry again: 0x1FFFF becomes 0x10000
    // and only then 1.
    return uint16_t(~sum);
}

// Fills the 14-byte header and leaves the payload zeroed, so the builders on top of it set only
// non-zero fields. Payload offset n is frame offset 14 + n, which links the two ways of indexing
// used below.
Frame ethernet(const uint8_t* to, uint16_t type, size_t payload) {
    Frame f(14 + payload, 0);
    std::memcpy(&f[0], to, 6);
    std::memcpy(&f[6], kDeviceMac, 6);
    put_be16(f, 12, type);
    return f;
}

// An ARP packet of 28 bytes, 42 with the Ethernet header. The target's hardware address stays
// zero, as it is what the request asks for. In frame offsets the operation ends at 21, the
// sender's MAC starts at 22, its IP at 28 and the target IP at 38; the checks on replies rely on
// these.
Frame arp_request(in_addr from, in_addr target) {
    const uint8_t broadcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    Frame f = ethernet(broadcast, 0x0806, 28);
    uint8_t* a = &f[14];
    a[1] = 1;    /* Ethernet */
    a[2] = 0x08; /* IPv4 */
    a[4] = 6;
    a[5] = 4;
    a[7] = 1; /* request */
    std::memcpy(a + 8, kDeviceMac, 6);
    std::memcpy(a + 14, &from, 4);
    std::memcpy(a + 24, &target, 4);
    return f;
}

Frame icmp_echo(const uint8_t* to_mac, in_addr from, in_addr to) {
    Frame f = ethernet(to_mac, 0x0800, 20 + 8);
    uint8_t* h = &f[14];
    // Version 4 and a header of five 32-bit words, that is 20 bytes without options.
    h[0] = 0x45;
    put_be16(f, 16, 28);
    h[8] = 64;
    h[9] = 1;
    std::memcpy(h + 12, &from, 4);
    std::memcpy(h + 16, &to, 4);
    // Computed once the other header fields are in place and while the checksum field itself is
    // still zero; a field changed after this line would make the header invalid.
    put_be16(f, 24, checksum(h, 20));
    uint8_t* icmp = h + 20;
    icmp[0] = 8;
    icmp[5] = 7; /* id */
    icmp[7] = 1; /* sequence */
    // For this message the words 0x0800, 0x0007 and 0x0001 add up to 0x0808, so the checksum is
    // 0xF7F7.
    put_be16(f, 36, checksum(icmp, 8));
    return f;
}

/* A datagram from the device; `fragment` sets the more-fragments flag. */
Frame udp_datagram(const uint8_t* to_mac, in_addr from, in_addr to, uint16_t port, const std::string& payload,
    uint8_t protocol = 17, bool fragment = false) {
    // The UDP header sits at 34 and the payload at 42. Its checksum stays zero, which in IPv4
    // means that none was computed.
    Frame f = ethernet(to_mac, 0x0800, 20 + 8 + payload.size());
    uint8_t* h = &f[14];
    h[0] = 0x45;
    put_be16(f, 16, uint16_t(28 + payload.size()));
    // Sets the more-fragments bit with offset 0, so the frame looks like the first piece of a
    // larger datagram.
    if(fragment) h[6] = 0x20;
    h[8] = 64;
    // Passing 6 only relabels the packet as TCP and the layout stays that of UDP. This is enough
    // for the filter tests, because the destination port is in the same place in both headers.
    h[9] = protocol;
    std::memcpy(h + 12, &from, 4);
    std::memcpy(h + 16, &to, 4);
    put_be16(f, 24, checksum(h, 20));
    put_be16(f, 34, 40000);
    put_be16(f, 36, port);
    // The UDP length includes its own 8-byte header: the 7 bytes of "payload" give 15 here and 35
    // as the IP total length.
    put_be16(f, 38, uint16_t(8 + payload.size()));
    std::memcpy(&f[42], payload.data(), payload.size());
    return f;
}

/* The device's end of the link: every frame the network sent. */
class Received {
public:
    void take(const uint8_t* frame, size_t length) {
        std::lock_guard<std::mutex> guard(lock_);
        // Copies the bytes, so the frame stays available after the sender's buffer is gone.
        frames_.emplace_back(frame, frame + length);
        changed_.notify_all();
    }
    /* The first frame for which `match` holds, waiting up to `limit` in host time. */
    bool wait(const std::function<bool(const Frame&)>& match, Frame* found = nullptr,
        std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
        std::unique_lock<std::mutex> guard(lock_);
        // The predicate searches all stored frames, also before the first sleep, so a frame that
        // came in before the call is found. `match` runs with the lock held and must not call back
        // into this object, as the mutex is not recursive.
        return changed_.wait_for(guard, limit, [&] {
            for(const Frame& f : frames_) {
                if(match(f)) {
                    // Copied out under the lock, since a later `take` may move the stored frames.
                    if(found) *found = f;
                    return true;
                }
            }
            return false;
        });
    }
    size_t count() {
        std::lock_guard<std::mutex> guard(lock_);
        // Counts every frame ever received; `wait` does not remove the ones it matches.
        return frames_.size();
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Frame> frames_;
};

bool is_arp_reply(const Frame& f) {
    // The size check comes first and guards the indexed reads after it. Byte 21 is the low byte of
    // the ARP operation, where 2 is a reply and 1 a request.
    return f.size() >= 42 && f[12] == 0x08 && f[13] == 0x06 && f[21] == 2;
}

bool is_arp_request_for(const Frame& f, in_addr target) {
    return f.size() >= 42 && f[12] == 0x08 && f[13] == 0x06 && f[21] == 1 && std::memcmp(&f[38], &target, 4) == 0;
}

bool is_icmp_echo_reply(const Frame& f) {
    // Byte 23 is the IP protocol and byte 34 the ICMP type, 0 for an echo reply. The latter offset
    // holds for an IP header without options.
    return f.size() >= 42 && f[12] == 0x08 && f[13] == 0x00 && f[23] == 1 && f[34] == 0;
}

class SlirpNetTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Only kernel time is stepped; the waits in `Received` run on the host's clock. A network
        // created in a test body is destroyed before `TearDown` shuts the kernel down.
        kernel_init(KernelClockStepped);
        kernel_start_background();
    }
    void TearDown() override { kernel_shutdown(); }
};

// Uses plain TEST because the filter is a function of the configuration and the frame alone, and
// needs neither a kernel nor a running network.
TEST(SlirpNetFilter, TakesOnlyWhatTheNetworkAnswersForItself) {
    const sim::SlirpNetConfig config = [] {
        sim::SlirpNetConfig c = usb_like_config();
        c.name_server = ip("10.0.4.3");
        return c;
    }();
    // The same zero address is used in accepted and refused frames, so the destination MAC cannot
    // be what decides.
    const uint8_t any_mac[6] = {};
    // The last two rows are about length: 10 bytes do not hold an Ethernet header of 14, and 12
    // bytes of payload do not hold an IPv4 header of 20.
    const struct {
        const char* name;
        Frame frame;
        bool allowed;
    } cases[] = {
        {"the host", icmp_echo(any_mac, ip("10.0.4.20"), ip("10.0.4.21")), true},
        {"the name server, not for a name", icmp_echo(any_mac, ip("10.0.4.20"), ip("10.0.4.3")), false},
        {"the limited broadcast", icmp_echo(any_mac, ip("10.0.4.20"), ip("255.255.255.255")), true},
        {"the subnet broadcast", icmp_echo(any_mac, ip("10.0.4.20"), ip("10.0.4.255")), true},
        {"another host of the subnet", icmp_echo(any_mac, ip("10.0.4.20"), ip("10.0.4.22")), false},
        {"the outside world", icmp_echo(any_mac, ip("10.0.4.20"), ip("8.8.8.8")), false},
        {"the host's loopback", icmp_echo(any_mac, ip("10.0.4.20"), ip("127.0.0.1")), false},
        {"a multicast group", icmp_echo(any_mac, ip("10.0.4.20"), ip("224.0.0.251")), false},
        {"ARP", arp_request(ip("10.0.4.20"), ip("10.0.4.21")), true},
        {"IPv6", ethernet(any_mac, 0x86DD, 40), false},
        {"a runt", Frame(10, 0), false},
        {"an IPv4 type with a short header", ethernet(any_mac, 0x0800, 12), false},
    };
    for(const auto& c : cases) {
        EXPECT_EQ(sim::slirp_net_frame_allowed(config, c.frame.data(), c.frame.size()), c.allowed) << c.name;
    }
}

TEST(SlirpNetFilter, TheNameServerTakesOnlyQueriesTheNetworkAnswersItself) {
    /* slirp sends whatever reaches its name server's address on to this machine's resolver: only
     * whole datagrams to port 53 that the network answers itself may go there, and the host's
     * own address (this machine's loopback) stays open for every port. */
    const uint8_t any_mac[6] = {};
    // Differs from the other configuration only in having a service on port 53. The handler
    // answers nothing; for the filter it is enough that it is registered.
    const auto with_names = [] {
        sim::SlirpNetConfig c = usb_like_config();
        c.name_server = ip("10.0.4.3");
        c.udp_services[53] = [](const uint8_t*, size_t) { return std::optional<std::vector<uint8_t>>{}; };
        return c;
    }();
    const auto without_names = [] {
        sim::SlirpNetConfig c = usb_like_config();
        c.name_server = ip("10.0.4.3");
        return c;
    }();
    const in_addr device = ip("10.0.4.20");
    const in_addr name_server = ip("10.0.4.3");
    const in_addr host = ip("10.0.4.21");
    // The first two rows send the same frame and differ only in the configuration; the next three
    // each break one condition of the accepted query, and the last shows that the host's address
    // is not restricted this way. The rows refer to the configurations by reference, so those must
    // outlive the table.
    const struct {
        const char* name;
        const sim::SlirpNetConfig& config;
        Frame frame;
        bool allowed;
    } cases[] = {
        {"a query answered here", with_names, udp_datagram(any_mac, device, name_server, 53, "q"), true},
        {"a query with no one to answer it", without_names, udp_datagram(any_mac, device, name_server, 53, "q"), false},
        {"a query over TCP", with_names, udp_datagram(any_mac, device, name_server, 53, "q", 6), false},
        {"a fragment", with_names, udp_datagram(any_mac, device, name_server, 53, "q", 17, true), false},
        {"another port of the name server", with_names, udp_datagram(any_mac, device, name_server, 8883, "q", 6), false},
        {"a port of the host", with_names, udp_datagram(any_mac, device, host, 8883, "q", 6), true},
    };
    for(const auto& c : cases) {
        EXPECT_EQ(sim::slirp_net_frame_allowed(c.config, c.frame.data(), c.frame.size()), c.allowed) << c.name;
    }
}

TEST_F(SlirpNetTest, ADatagramServiceOfTheHostAnswersInsteadOfThisMachine) {
    Received device;
    // This lock, the list and `device` are declared before the network because its callbacks refer
    // to them; locals are destroyed in reverse order, so the network goes first.
    std::mutex seen_lock;
    std::vector<std::string> seen;
    sim::SlirpNetConfig config = usb_like_config();
    // Returning no value means that nothing is sent back, while returned bytes become the payload
    // of the reply.
    config.udp_services[4444] = [&](const uint8_t* payload, size_t length) -> std::optional<std::vector<uint8_t>> {
        std::string text(reinterpret_cast<const char*>(payload), length);
        std::lock_guard<std::mutex> guard(seen_lock);
        seen.push_back(text);
        if(text == "quiet") return std::nullopt;
        return std::vector<uint8_t>{'r', 'e', ':', uint8_t(text[0])};
    };
    sim::SlirpNet net(config, [&](const uint8_t* f, size_t n) { device.take(f, n); });
    // The bytes 52 55 are followed by the host's IPv4 address: 0a 00 04 15 is 10.0.4.21.
    const uint8_t host_mac[6] = {0x52, 0x55, 0x0a, 0x00, 0x04, 0x15};
    // Sent before the datagram that is answered, so a wrong reply to it would already be counted
    // when the reply to "x" arrives.
    Frame quiet = udp_datagram(host_mac, ip("10.0.4.20"), ip("10.0.4.21"), 4444, "quiet");
    net.input(quiet.data(), quiet.size());
    Frame asked = udp_datagram(host_mac, ip("10.0.4.20"), ip("10.0.4.21"), 4444, "x");
    net.input(asked.data(), asked.size());
    Frame reply;
    ASSERT_TRUE(device.wait([](const Frame& f) { return f.size() >= 42 && f[23] == 17; }, &reply));
    EXPECT_EQ(device.count(), 1u);
    /* Back to the device from the host, ports swapped, a sound IP header, the service's bytes. */
    EXPECT_EQ(std::memcmp(&reply[0], kDeviceMac, 6), 0);
    EXPECT_EQ(std::memcmp(&reply[6], host_mac, 6), 0);
    EXPECT_EQ(checksum(&reply[14], 20), 0);
    const in_addr from = ip("10.0.4.21");
    const in_addr to = ip("10.0.4.20");
    EXPECT_EQ(std::memcmp(&reply[26], &from, 4), 0);
    EXPECT_EQ(std::memcmp(&reply[30], &to, 4), 0);
    // The request went from port 40000 to 4444, so the reply has to carry the two the other way
    // round.
    EXPECT_EQ(reply[34] << 8 | reply[35], 4444);
    EXPECT_EQ(reply[36] << 8 | reply[37], 40000);
    EXPECT_EQ(std::string(reply.begin() + 42, reply.end()), "re:x");
    std::lock_guard<std::mutex> guard(seen_lock);
    EXPECT_EQ(seen, (std::vector<std::string>{"quiet", "x"}));
    // Both datagrams reached the service, but only the one that got a reply counts.
    EXPECT_EQ(net.stats().local_answers, 1u);
}

TEST_F(SlirpNetTest, AnswersArpAndPingForItsHostAndDropsTheRest) {
    Received device;
    sim::SlirpNet net(usb_like_config(), [&](const uint8_t* f, size_t n) { device.take(f, n); });
    Frame arp = arp_request(ip("10.0.4.20"), ip("10.0.4.21"));
    net.input(arp.data(), arp.size());
    Frame reply;
    ASSERT_TRUE(device.wait(is_arp_reply, &reply));
    // Points into `reply` at the sender's MAC, so `reply` must not be overwritten while it is in
    // use; the later wait therefore passes no output frame.
    const uint8_t* host_mac = &reply[22];

    // Sent ahead of the ping, so that it has been dealt with by the time the ping is answered.
    Frame outside = icmp_echo(host_mac, ip("10.0.4.20"), ip("8.8.8.8"));
    net.input(outside.data(), outside.size());
    Frame ping = icmp_echo(host_mac, ip("10.0.4.20"), ip("10.0.4.21"));
    net.input(ping.data(), ping.size());
    ASSERT_TRUE(device.wait(is_icmp_echo_reply));
    EXPECT_EQ(net.stats().frames_dropped, 1u);
    // The ARP request and the ping. The frame for the outside world was refused by the filter and
    // counts only as dropped.
    EXPECT_EQ(net.stats().frames_in, 2u);
}

TEST_F(SlirpNetTest, ASinkHostAnswersArpAndTakesOnlyDatagramsForItsPort) {
    Received device;
    std::mutex taken_lock;
    std::vector<std::string> taken;
    sim::SlirpNetConfig config = usb_like_config();
    // An address of its own next to the host, with a single port and a handler that returns
    // nothing, so a datagram taken here has no reply.
    config.sink_hosts.push_back({ip("10.0.4.50"), 5000, [&](const uint8_t* payload, size_t length) {
                                     std::lock_guard<std::mutex> guard(taken_lock);
                                     taken.emplace_back(reinterpret_cast<const char*>(payload), length);
                                 }});
    sim::SlirpNet net(config, [&](const uint8_t* f, size_t n) { device.take(f, n); });
    Frame arp = arp_request(ip("10.0.4.20"), ip("10.0.4.50"));
    net.input(arp.data(), arp.size());
    Frame reply;
    ASSERT_TRUE(device.wait(is_arp_reply, &reply));
    const in_addr sink = ip("10.0.4.50");
    // Offset 28 is the sender's IP in the ARP reply, which must be the sink's and not the host's
    // .21.
    EXPECT_EQ(std::memcmp(&reply[28], &sink, 4), 0) << "the sink's address is the one answered";
    EXPECT_EQ(std::memcmp(&reply[0], kDeviceMac, 6), 0);
    const uint8_t* sink_mac = &reply[22];

    const Frame wrong_port = udp_datagram(sink_mac, ip("10.0.4.20"), sink, 6000, "elsewhere");
    net.input(wrong_port.data(), wrong_port.size());
    const Frame datagram = udp_datagram(sink_mac, ip("10.0.4.20"), sink, 5000, "payload");
    net.input(datagram.data(), datagram.size());
    const Frame ping = icmp_echo(sink_mac, ip("10.0.4.20"), sink);
    net.input(ping.data(), ping.size());
    /* The network's thread takes them in order: once the ping is dropped, the rest was handled. */
    /* Bounded only so that a network thread that never gets there ends the test. */
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Two drops are expected, the datagram to port 6000 and the ping. The ping is sent last, so
    // the second drop means that the datagram for port 5000 has been handled too.
    while(net.stats().frames_dropped < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // All four frames sent, including the two dropped ones: these pass the filter and are dropped
    // later, at the sink, so they appear in both counters.
    EXPECT_EQ(net.stats().frames_in, 4u);
    std::lock_guard<std::mutex> guard(taken_lock);
    EXPECT_EQ(taken, std::vector<std::string>{"payload"});
    EXPECT_EQ(net.stats().sink_datagrams, 1u);
    EXPECT_EQ(net.stats().frames_dropped, 2u) << "another port and a ping go nowhere";
    EXPECT_EQ(device.count(), 1u) << "only the ARP reply comes back";
}

TEST_F(SlirpNetTest, AHostConnectionToAForwardedPortReachesTheDevice) {
    Received device;
    sim::SlirpNet net(usb_like_config(), [&](const uint8_t* f, size_t n) { device.take(f, n); });
    // Finds a free port on this machine: binding to port 0 lets the system choose one,
    // `getsockname` reads it back, and closing the socket releases it for the forwarding.
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&address), size), 0);
    getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size);
    close(probe);
    uint16_t port = ntohs(address.sin_port);
    ASSERT_TRUE(net.forward_tcp(port, ip("10.0.4.20"), 23));
    EXPECT_FALSE(net.forward_tcp(port, ip("10.0.4.20"), 23)) << "the port is taken";

    int client = socket(AF_INET, SOCK_STREAM, 0);
    // `address` still holds the chosen port. The connection is accepted on this machine's side, so
    // it succeeds although no device answers.
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    /* The network first asks where the device is. */
    EXPECT_TRUE(device.wait([](const Frame& f) { return is_arp_request_for(f, ip("10.0.4.20")); }));
    close(client);
}

} // namespace
