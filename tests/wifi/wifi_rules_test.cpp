/* The request gate, the state machine's moves, the text forms, the DHCP host name and the sealed
 * passphrase. */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "wifi.h"

namespace {

TEST(WifiGate, EachRequestRunsOnlyInItsStates) {
    /* Rows: Init, Scan, Connect, Disconnect, BackendInfo, Forget, Deinit. Columns: Unknown,
     * Disconnected, Connected, Connecting, Disconnecting, Reconnecting. */
    constexpr WifiStatus E = WifiStatusError, O = WifiStatusOk, S = WifiStatusScanNotPossible,
                         C = WifiStatusAlreadyConnected, D = WifiStatusAlreadyDisconnected;
    // The indexes are the enum values, so the order of rows and columns has to match both enums.
    // For example, Connect in Unknown gives AlreadyConnected although nothing is connected, and
    // BackendInfo passes only in Connected and Reconnecting.
    const WifiStatus expected[7][6] = {
        {O, E, E, E, E, E},
        {S, O, S, S, S, S},
        {C, O, C, C, C, C},
        {D, D, O, O, D, O},
        {E, E, O, E, E, O},
        {E, O, E, E, E, E},
        {E, O, O, O, O, O},
    };
    for(int request = 0; request < 7; request++) {
        // The table has six columns, so WifiStateMax has to stay 6; a new state needs a new column
        // here and a new row and column in the moves table.
        for(int state = 0; state < WifiStateMax; state++) {
            SCOPED_TRACE(testing::Message() << "request " << request << " in state " << state);
            EXPECT_EQ(wifi_state_check_request_type(WifiState(state), WifiRequestType(request)),
                expected[request][state]);
        }
    }
}

TEST(WifiGate, OnlyTheListedMovesAreAllowed) {
    /* Rows: from; columns: to. Order Unknown, Disconnected, Connected, Connecting, Disconnecting,
     * Reconnecting. */
    const bool allowed[6][6] = {
        {false, true, false, false, false, false},
        {true, false, false, true, false, false},
        {true, false, false, false, true, true},
        {true, true, true, false, true, false},
        {true, true, false, false, false, false},
        {true, true, true, false, true, false},
    };
    for(int from = 0; from < WifiStateMax; from++) {
        for(int to = 0; to < WifiStateMax; to++) {
            SCOPED_TRACE(testing::Message() << from << " -> " << to);
            EXPECT_EQ(wifi_state_transition_allowed(WifiState(from), WifiState(to)), allowed[from][to]);
        }
    }
    // WifiStateMax is one past the last state and has to be refused on either side, not used as an
    // index.
    EXPECT_FALSE(wifi_state_transition_allowed(WifiStateMax, WifiStateDisconnected));
    EXPECT_FALSE(wifi_state_transition_allowed(WifiStateDisconnected, WifiStateMax));
}

// Groups are given in host order and stored in network order. At most eight fit; with fewer, the
// remaining ones stay zero.
WifiIpv6 ipv6_of(std::initializer_list<uint16_t> groups) {
    WifiIpv6 address = {};
    int i = 0;
    for(uint16_t group : groups) address.half_words[i++] = htons(group);
    return address;
}

TEST(WifiText, Ipv6IsWrittenCompressed) {
    struct Case {
        WifiIpv6 address;
        const char* expected;
    };
    // The longest run of zero groups becomes "::", the first one on a tie, and a single zero is
    // never shortened. In 1:0:0:2:0:0:0:3 the run of three wins over the run of two, giving
    // "1:0:0:2::3"; in 2001:db8:0:0:1:0:0:1 both runs have two, so the first is taken.
    const Case cases[] = {
        {ipv6_of({0x2001, 0xdb8, 0, 0, 1, 0, 0, 1}), "2001:db8::1:0:0:1"},
        {ipv6_of({0xfe80, 0, 0, 0, 0, 0, 0, 1}), "fe80::1"},
        {ipv6_of({0, 0, 0, 0, 0, 0, 0, 1}), "::1"},
        {ipv6_of({0, 0, 0, 0, 0, 0, 0, 0}), "::"},
        {ipv6_of({1, 0, 2, 3, 4, 5, 6, 7}), "1:0:2:3:4:5:6:7"},
        {ipv6_of({1, 0, 0, 2, 0, 0, 0, 3}), "1:0:0:2::3"},
        {ipv6_of({0xABCD, 0, 0, 0, 0, 0, 0, 0}), "abcd::"},
        {ipv6_of({0, 0, 1, 0, 0, 0, 2, 0}), "0:0:1::2:0"},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        char out[48];
        wifi_format_ipv6(&c.address, out, sizeof(out));
        EXPECT_STREQ(out, c.expected);
    }
}

TEST(WifiText, EveryFormTruncatesToItsOutput) {
    const WifiIpv6 v6 = ipv6_of({0x2001, 0xdb8, 0, 0, 1, 0, 0, 1});
    const WifiIpv4 v4 = {.bytes = {192, 168, 10, 200}};
    const uint8_t bssid[6] = {0x0a, 0xbc, 0x00, 0xff, 0x12, 0x3d};
    struct Case {
        size_t size;
        const char* v6;
        const char* v4;
        const char* bssid;
    };
    // The size includes the terminator: 11 leaves ten characters, so the IPv4 text loses its last
    // four and ends as "192.168.10". A size of 1 leaves room for the terminator alone.
    const Case cases[] = {
        {64, "2001:db8::1:0:0:1", "192.168.10.200", "0A:BC:00:FF:12:3D"},
        {11, "2001:db8::", "192.168.10", "0A:BC:00:F"},
        {10, "2001:db8:", "192.168.1", "0A:BC:00:"},
        {1, "", "", ""},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.size);
        char out[64];
        // The filler makes a missing terminator visible, since the comparison would then run on
        // into the x characters.
        std::memset(out, 'x', sizeof(out));
        wifi_format_ipv6(&v6, out, c.size);
        EXPECT_STREQ(out, c.v6);
        wifi_format_ipv4(&v4, out, c.size);
        EXPECT_STREQ(out, c.v4);
        wifi_format_bssid(bssid, out, c.size);
        EXPECT_STREQ(out, c.bssid);
    }
}

TEST(WifiText, Ipv4SettingsTextIsFourNumbersUpTo255) {
    struct Case {
        const char* text;
        bool ok;
        uint8_t bytes[4];
    };
    const Case cases[] = {
        {"10.0.2.15", true, {10, 0, 2, 15}},
        {"255.255.255.0", true, {255, 255, 255, 0}},
        {"0.0.0.0", true, {0, 0, 0, 0}},
        {"256.1.1.1", false, {}},
        {"1.2.3", false, {}},
        {"1.2.3.4.5", false, {}},
        {"1.2.3.4 ", false, {}},
        {" 1.2.3.4", false, {}},
        {"-1.2.3.4", false, {}},
        {"+1.2.3.4", false, {}},
        {"1234.1.1.1", false, {}},
        {"a.b.c.d", false, {}},
        {"", false, {}},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The nines make a parser that reports success without writing fail, even for 0.0.0.0.
        WifiIpv4 out = {.bytes = {9, 9, 9, 9}};
        EXPECT_EQ(wifi_parse_ipv4(c.text, &out), c.ok);
        // The bytes are compared only on success; what a refused text leaves in the output is not
        // fixed here.
        if(c.ok) {
            EXPECT_EQ(std::memcmp(out.bytes, c.bytes, 4), 0);
        }
    }
}

TEST(WifiHostName, IsOneValidLabelMadeFromTheDeviceName) {
    struct Case {
        const char* device_name;
        const char* expected;
    };
    // A run of unusable bytes becomes one hyphen, and none is kept at the ends. In the fifth case
    // the two UTF-8 bytes, the space and the bracket give a single hyphen, and the closing bracket
    // vanishes: "Caf-2". The prefix is left out only for the exact name "Zolt Bar"; the lower-case
    // spelling still gets it.
    const Case cases[] = {
        {"Zolt Bar", "Zolt-Bar"},
        {"Desk 4", "Zolt-Bar-Desk-4"},
        {"  a  b  ", "Zolt-Bar-a-b"},
        {"!!!", "Zolt-Bar"},
        {"Caf\xc3\xa9 (2)", "Zolt-Bar-Caf-2"},
        {"zolt bar", "Zolt-Bar-zolt-bar"},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.device_name);
        char out[64];
        wifi_host_name_from_device_name(c.device_name, out, sizeof(out));
        EXPECT_STREQ(out, c.expected);
    }
    // The full name would be "Zolt-Bar-Desk". Five characters fit, "Zolt-", and the hyphen left at
    // the cut is removed so that the label stays valid.
    char small[6];
    wifi_host_name_from_device_name("Desk", small, sizeof(small));
    EXPECT_STREQ(small, "Zolt");
}

} // namespace
