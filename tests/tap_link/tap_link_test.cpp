/* The TAP link's filter on frames from the device: ARP, broadcasts, link-local groups and the
 * machine's own addresses pass, anything that the machine would route on does not. */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tap_link/tap_link.h"

namespace {

// The address comes back in network byte order, so its four bytes can be copied into a frame as
// they are.
in_addr ip(const char* text) {
    in_addr address{};
    inet_pton(AF_INET, text, &address);
    return address;
}

/* An Ethernet frame of `type`; IPv4 with `source` and `destination`, ARP with `source` as sender. */
std::vector<uint8_t> frame(uint16_t type, const char* source, const char* destination, size_t size = 60) {
    // Whatever is not written below stays zero, the two MAC addresses and the checksum included.
    std::vector<uint8_t> f(size, 0);
    if(size < 14) return f; /* shorter than an Ethernet header: nothing of it is written */
    f[12] = uint8_t(type >> 8);
    f[13] = uint8_t(type);
    const in_addr s = ip(source), d = ip(destination);
    // 34 bytes are the 14 of Ethernet and the 20 of an IPv4 header without options, which 0x45
    // announces (version 4, five 32-bit words). A frame of 20 bytes therefore keeps its IPv4 type
    // but gets no addresses.
    if(type == 0x0800 && size >= 34) {
        f[14] = 0x45;
        std::memcpy(&f[26], &s, 4);
        std::memcpy(&f[30], &d, 4);
    } else if(type == 0x0806 && size >= 42) {
        // An ARP body starts at 14 and is 28 bytes long, hence the 42. The sender's IP address
        // lies 14 bytes into it, the target's 24.
        std::memcpy(&f[28], &s, 4);
        std::memcpy(&f[38], &d, 4);
    }
    return f;
}

TEST(TapLinkTest, OnlyWhatStaysOnThisMachinePasses) {
    const std::vector<in_addr> machine = {ip("10.0.4.50"), ip("10.0.4.22")};
    const struct {
        const char* what;
        std::vector<uint8_t> frame;
        bool allowed;
    } cases[] = {
        {"ARP", frame(0x0806, "10.0.4.20", "10.0.4.50"), true},
        {"to the machine", frame(0x0800, "10.0.4.20", "10.0.4.50"), true},
        {"to its other address", frame(0x0800, "10.0.4.20", "10.0.4.22"), true},
        {"broadcast (a DHCP answer)", frame(0x0800, "10.0.4.20", "255.255.255.255"), true},
        {"mDNS group", frame(0x0800, "10.0.4.20", "224.0.0.251"), true},
        {"a routed group", frame(0x0800, "10.0.4.20", "224.0.1.1"), false},
        {"beyond the machine", frame(0x0800, "10.0.4.20", "8.8.8.8"), false},
        {"another host of the subnet", frame(0x0800, "10.0.4.20", "10.0.4.23"), false},
        {"IPv6", frame(0x86DD, "10.0.4.20", "10.0.4.50"), false},
        {"IPv4 header cut short", frame(0x0800, "10.0.4.20", "10.0.4.50", 20), false},
        {"no Ethernet header", frame(0x0806, "10.0.4.20", "10.0.4.50", 10), false},
    };
    for(const auto& c : cases) {
        EXPECT_EQ(sim::tap_link_frame_allowed(c.frame.data(), c.frame.size(), machine), c.allowed) << c.what;
    }
    const auto unicast = frame(0x0800, "10.0.4.20", "10.0.4.50");
    // With no machine address known, even the unicast frame that passed above is refused.
    EXPECT_FALSE(sim::tap_link_frame_allowed(unicast.data(), unicast.size(), {})) << "before the machine sent";
}

TEST(TapLinkTest, TheMachinesAddressesAreTheUnicastSourcesItSendsFrom) {
    const struct {
        const char* what;
        std::vector<uint8_t> frame;
        const char* source; /* nullptr: none */
    } cases[] = {
        {"IPv4", frame(0x0800, "10.0.4.50", "10.0.4.20"), "10.0.4.50"},
        {"ARP sender", frame(0x0806, "10.0.4.51", "10.0.4.20"), "10.0.4.51"},
        {"a DHCP client without an address", frame(0x0800, "0.0.0.0", "255.255.255.255"), nullptr},
        {"a group as source", frame(0x0800, "224.0.0.251", "10.0.4.20"), nullptr},
        {"IPv6", frame(0x86DD, "10.0.4.50", "10.0.4.20"), nullptr},
        {"ARP cut short", frame(0x0806, "10.0.4.51", "10.0.4.20", 30), nullptr},
    };
    for(const auto& c : cases) {
        in_addr source{};
        const bool found = sim::tap_link_frame_source(c.frame.data(), c.frame.size(), &source);
        EXPECT_EQ(found, c.source != nullptr) << c.what;
        // Without the second condition, a source found where none is expected would pass a null
        // pointer to ip().
        if(found && c.source) {
            EXPECT_EQ(source.s_addr, ip(c.source).s_addr) << c.what;
        }
    }
}

// Linux keeps an interface name in 16 bytes with its terminating zero, so 15 characters are the
// longest that fit. A slash or a name of dots alone would also break the paths that the system
// builds from it.
TEST(TapLinkTest, InterfaceNames) {
    const struct {
        std::string name;
        bool valid;
    } cases[] = {{"zbt1", true}, {"usb-link_0.a", true}, {"fifteen_chars_x", true}, {"sixteen_chars_xx", false},
        {"", false}, {"a b", false}, {"a/b", false}, {"..", false}, {"tap;rm", false}};
    for(const auto& c : cases) EXPECT_EQ(sim::tap_link_name_valid(c.name), c.valid) << c.name;
}

} // namespace
