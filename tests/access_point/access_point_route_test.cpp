/* The access point's split of the device's frames between its user-mode network and the
 * machine's TAP interface, and which of the machine's frames reach the device. */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "access_point/access_point_route.h"

namespace {

using Frame = std::vector<uint8_t>;

// The address is in network byte order, just as it stands in a packet, so the frame builders can
// copy it in with memcpy.
in_addr ip(const char* text) {
    in_addr address{};
    inet_pton(AF_INET, text, &address);
    return address;
}

/* The access point's host, its name server and its measuring host. */
const std::vector<in_addr> kOwn = {ip("10.0.2.2"), ip("10.0.2.3"), ip("10.0.2.50")};
/* The machine as it has sent from its interface. */
const std::vector<in_addr> kMachine = {ip("10.0.2.100")};

/* An IPv4 frame from `source` to `destination`, UDP between the ports (DHCP: 68 to 67). */
Frame ipv4(const char* source, const char* destination, uint16_t from_port = 40000, uint16_t to_port = 80) {
    // Ethernet header 14, IPv4 header 20 and UDP header 8 bytes. Whatever is not set below stays
    // 0, including lengths and checksums, so these cases cannot depend on them.
    Frame f(14 + 20 + 8, 0);
    // The broadcast MAC address is the destination of every frame built here, so the expected
    // differences between cases come from the other fields.
    std::memset(f.data(), 0xFF, 6);
    // The EtherType of IPv4 is 0x0800; its low byte is already 0.
    f[12] = 0x08;
    // Version 4 and a header of 5 words, 20 bytes, which puts the UDP ports at offset 14 + 20 =
    // 34.
    f[14] = 0x45;
    f[14 + 9] = 17;
    const in_addr s = ip(source), d = ip(destination);
    std::memcpy(&f[14 + 12], &s, 4);
    std::memcpy(&f[14 + 16], &d, 4);
    // Ports are big-endian: 40000 is 0x9C40, so 0x9C comes first and 0x40 second.
    f[34] = uint8_t(from_port >> 8);
    f[35] = uint8_t(from_port);
    f[36] = uint8_t(to_port >> 8);
    f[37] = uint8_t(to_port);
    return f;
}

/* An ARP request (op 1) or reply (op 2) from `sender` about `target`. */
Frame arp(uint8_t op, const char* sender, const char* target) {
    Frame f(14 + 28, 0);
    std::memset(f.data(), 0xFF, 6);
    f[12] = 0x08;
    f[13] = 0x06;
    uint8_t* a = &f[14];
    // Hardware type 1 is Ethernet and protocol type 0x0800 is IPv4, with address lengths of 6 and
    // 4 bytes. Only the low bytes of the 16-bit fields with a zero high byte are written.
    a[1] = 1;
    a[2] = 0x08;
    a[4] = 6;
    a[5] = 4;
    a[7] = op;
    const in_addr s = ip(sender), t = ip(target);
    // The sender's IPv4 address is at offset 14 of the ARP packet and the target's at 24. The MAC
    // addresses, at 8 and 18, stay 0.
    std::memcpy(a + 14, &s, 4);
    std::memcpy(a + 24, &t, 4);
    return f;
}

// There is no value for a frame that goes nowhere: each case expects at least one side to get it,
// and Both sets the two flags at once.
enum Where { Network, Machine, Both };

TEST(AccessPointRouteTest, TheDevicesFramesGoWhereTheirDestinationIs) {
    // The bytes at the IPv4 destination still hold the machine's address, so the expected Network
    // shows that the EtherType decides before any address is read.
    Frame ipv6 = ipv4("10.0.2.15", "10.0.2.100");
    ipv6[12] = 0x86;
    ipv6[13] = 0xDD;
    Frame cut = ipv4("10.0.2.15", "10.0.2.100");
    // 30 bytes are the Ethernet header and 16 bytes of IPv4, so the frame ends right where the
    // destination address would begin.
    cut.resize(30);
    const struct {
        const char* what;
        Frame frame;
        Where where;
    } cases[] = {
        {"ARP for the machine", arp(1, "10.0.2.15", "10.0.2.100"), Machine},
        {"ARP answering the machine", arp(2, "10.0.2.15", "10.0.2.100"), Machine},
        {"ARP for the access point", arp(1, "10.0.2.15", "10.0.2.2"), Network},
        {"ARP answering the access point", arp(2, "10.0.2.15", "10.0.2.2"), Network},
        {"ARP for the measuring host", arp(1, "10.0.2.15", "10.0.2.50"), Network},
        {"ARP for an address nobody has sent from", arp(1, "10.0.2.15", "10.0.2.101"), Both},
        {"ARP announcing the device", arp(1, "10.0.2.15", "10.0.2.15"), Both},
        {"IPv4 to the machine", ipv4("10.0.2.15", "10.0.2.100"), Machine},
        {"IPv4 to this machine's loopback at the access point", ipv4("10.0.2.15", "10.0.2.2"), Network},
        {"a name query", ipv4("10.0.2.15", "10.0.2.3", 40000, 53), Network},
        {"a datagram for the measuring host", ipv4("10.0.2.15", "10.0.2.50", 40000, 5000), Network},
        {"a DHCP Discover", ipv4("0.0.0.0", "255.255.255.255", 68, 67), Both},
        {"a DHCP renewal to the server", ipv4("10.0.2.15", "10.0.2.2", 68, 67), Network},
        {"multicast DNS", ipv4("10.0.2.15", "224.0.0.251", 5353, 5353), Machine},
        /* The network's filter drops these: nothing of them reaches the machine either. */
        {"an outside address", ipv4("10.0.2.15", "8.8.8.8"), Network},
        {"another host of the network", ipv4("10.0.2.15", "10.0.2.77"), Network},
        {"the network's broadcast address", ipv4("10.0.2.15", "10.0.2.255"), Network},
        {"a routed group", ipv4("10.0.2.15", "239.1.2.3"), Network},
        {"IPv6", ipv6, Network},
        {"an IPv4 header cut short", cut, Network},
        {"no Ethernet header", Frame(10, 0), Network},
    };
    for(const auto& c : cases) {
        const sim::AccessPointRoute route = sim::access_point_route(c.frame.data(), c.frame.size(), kOwn, kMachine);
        // The two flags are checked apart: Machine must clear to_network, Network must clear
        // to_machine, and Both clears neither.
        EXPECT_EQ(route.to_network, c.where != Machine) << c.what;
        EXPECT_EQ(route.to_machine, c.where != Network) << c.what;
    }
}

/* Before the machine has sent anything, and when it sent as the access point: the access
 * point's addresses stay the network's, the machine is reached only through broadcasts. */
TEST(AccessPointRouteTest, TheAccessPointsAddressesAreNeverTheMachines) {
    const struct {
        const char* what;
        // Replaces kMachine: empty while the machine has sent nothing, or holding one of the
        // access point's own addresses.
        std::vector<in_addr> machine;
        Frame frame;
        Where where;
    } cases[] = {
        {"IPv4 to an address before the machine sent", {}, ipv4("10.0.2.15", "10.0.2.100"), Network},
        {"ARP before the machine sent", {}, arp(1, "10.0.2.15", "10.0.2.100"), Both},
        {"IPv4 to the access point the machine sent as", {ip("10.0.2.2")}, ipv4("10.0.2.15", "10.0.2.2"), Network},
        {"ARP for the access point the machine sent as", {ip("10.0.2.2")}, arp(1, "10.0.2.15", "10.0.2.2"), Network},
        {"the name server the machine sent as", {ip("10.0.2.3")}, ipv4("10.0.2.15", "10.0.2.3", 40000, 53), Network},
    };
    for(const auto& c : cases) {
        // In the last three cases the same address is in kOwn and in the machine's list, and kOwn
        // has to win.
        const sim::AccessPointRoute route = sim::access_point_route(c.frame.data(), c.frame.size(), kOwn, c.machine);
        EXPECT_EQ(route.to_network, c.where != Machine) << c.what;
        EXPECT_EQ(route.to_machine, c.where != Network) << c.what;
    }
}

TEST(AccessPointRouteTest, TheMachineCannotSpeakAsTheAccessPoint) {
    const struct {
        const char* what;
        Frame frame;
        bool allowed;
    } cases[] = {
        {"IPv4 from the machine's address", ipv4("10.0.2.100", "10.0.2.15"), true},
        {"ARP from the machine's address", arp(1, "10.0.2.100", "10.0.2.15"), true},
        {"a DHCP client without an address", ipv4("0.0.0.0", "255.255.255.255", 68, 67), true},
        {"IPv4 as the access point", ipv4("10.0.2.2", "10.0.2.15"), false},
        {"an ARP answer as the access point", arp(2, "10.0.2.2", "10.0.2.15"), false},
        {"IPv4 as the name server", ipv4("10.0.2.3", "10.0.2.15", 53, 40000), false},
        {"ARP as the measuring host", arp(1, "10.0.2.50", "10.0.2.15"), false},
    };
    for(const auto& c : cases) {
        EXPECT_EQ(sim::access_point_machine_frame_allowed(c.frame.data(), c.frame.size(), kOwn), c.allowed) << c.what;
    }
}

} // namespace
