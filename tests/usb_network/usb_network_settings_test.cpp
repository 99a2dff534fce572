/* The addresses of the USB network's settings file. */
#include <gtest/gtest.h>

#include "lwip/ip4_addr.h"
#include "usb_network.h"

namespace {

// Runs a table of texts through usb_network_parse_address and checks both the verdict and the
// address left behind. Leading zeros are read as decimal and allowed up to three digits, so 010
// gives 10, while a fourth digit, a sign, a space or a missing number is refused.
TEST(UsbNetworkSettings, AnAddressIsExactlyFourNumbersEachAtMost255) {
    const struct {
        const char* text;
        bool valid;
        uint8_t bytes[4];
    } cases[] = {
        {"10.0.4.20", true, {10, 0, 4, 20}},
        {"255.255.255.0", true, {255, 255, 255, 0}},
        {"0.0.0.0", true, {0, 0, 0, 0}},
        {"010.000.004.020", true, {10, 0, 4, 20}},
        {"10.0.4.256", false, {}},
        {"10.0.4.20.1", false, {}},
        {"10.0.4", false, {}},
        {"10.0.4.", false, {}},
        {"10..4.20", false, {}},
        {"0010.0.4.20", false, {}},
        {"10.0.4.20 ", false, {}},
        {" 10.0.4.20", false, {}},
        {"-1.0.4.20", false, {}},
        {"+1.0.4.20", false, {}},
        {"a.b.c.d", false, {}},
        {"4294967317.0.4.20", false, {}},
        {"", false, {}},
    };
    for(const auto& c : cases) {
        ip4_addr_t address;
        // A non-zero pattern, so that a refused text which had already stored some of its numbers
        // would show as a changed address.
        address.addr = 0x01020304;
        EXPECT_EQ(usb_network_parse_address(c.text, &address), c.valid) << c.text;
        if(c.valid) {
            ip4_addr_t expected;
            IP4_ADDR(&expected, c.bytes[0], c.bytes[1], c.bytes[2], c.bytes[3]);
            EXPECT_EQ(address.addr, expected.addr) << c.text;
        } else {
            EXPECT_EQ(address.addr, 0x01020304u) << c.text << ": left as it was";
        }
    }
}

} // namespace
