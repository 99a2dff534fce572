/* The network function's descriptors byte for byte, and its vendor requests. */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "usb_descriptors.h"

namespace {

// USB descriptors store 16-bit values low byte first: 0x00, 0x02 reads as 0x0200, or 512.
uint16_t le16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}

/* The (length, type) of each descriptor of a chain that starts at `data`. */
std::vector<std::pair<uint8_t, uint8_t>> chain(const uint8_t* data, size_t size) {
    std::vector<std::pair<uint8_t, uint8_t>> items;
    // Each descriptor starts with its own length, which leads to the next one. A length of zero
    // ends the walk, as `at` would otherwise never advance.
    for(size_t at = 0; at < size && data[at] != 0; at += data[at]) items.emplace_back(data[at], data[at + 1]);
    return items;
}

// Keeps the low byte of each UTF-16 unit, which is enough for ASCII text. Terminators are kept as
// NUL characters, so the expected strings must spell them out. An odd last byte is ignored.
std::string utf16_text(const uint8_t* p, size_t bytes) {
    std::string text;
    for(size_t i = 0; i + 1 < bytes; i += 2) text += char(p[i]);
    return text;
}

TEST(UsbDescriptors, DeviceAndQualifier) {
    // The version field 0x0210 is above 2.00, which is what leads a host to ask for the BOS
    // descriptor. Class 0xEF, 2, 1 announces an interface association. The last four bytes are
    // strings 1, 2 and 3 and the single configuration.
    const std::array<uint8_t, 18> device = {18, 1, 0x10, 0x02, 0xEF, 2, 1, 64, USB_NETWORK_VENDOR_ID & 0xFF,
        USB_NETWORK_VENDOR_ID >> 8, USB_NETWORK_PRODUCT_ID & 0xFF, USB_NETWORK_PRODUCT_ID >> 8, 0x01, 0x01, 1, 2, 3, 1};
    EXPECT_EQ(usb_network_device_descriptor(), device);
    // Repeats the version, class and packet size of the device descriptor, then gives one
    // configuration and a reserved zero.
    const std::array<uint8_t, 10> qualifier = {10, 6, 0x10, 0x02, 0xEF, 2, 1, 64, 1, 0};
    EXPECT_EQ(usb_network_qualifier_descriptor(), qualifier);
}

TEST(UsbDescriptors, ConfigurationAtHighSpeed) {
    // The twelve descriptors add up to the total length of 94 in bytes 2 and 3, so adding or
    // resizing one means changing that field too. The bulk endpoints start at offsets 80 and 87,
    // which the next test uses. Power is counted in units of 2 mA, so 250 means 500 mA. Alternate
    // 0 of the data interface has no endpoints; the bulk pair exists only in alternate 1.
    const std::array<uint8_t, 94> expected = {
        9, 2, 94, 0, 2, 1, 0, 0x80, 250,                /* configuration, bus powered, 500 mA */
        8, 0x0B, 0, 2, 0x02, 0x0D, 0, 0,                /* interface association */
        9, 4, 0, 0, 1, 0x02, 0x0D, 0, 4,                /* interface 0, string 4 */
        5, 0x24, 0x00, 0x10, 0x01,                      /* CDC header 1.10 */
        5, 0x24, 0x06, 0, 1,                            /* union */
        13, 0x24, 0x0F, 5, 0, 0, 0, 0, 0xEA, 0x05, 0, 0, 0, /* Ethernet: MAC string 5, 1514 bytes */
        6, 0x24, 0x1A, 0x00, 0x01, 0x01,                /* NCM 1.00 */
        7, 5, 0x81, 3, 64, 0, 10,                       /* notification endpoint */
        9, 4, 1, 0, 0, 0x0A, 0, 1, 0,                   /* data, alternate 0 */
        9, 4, 1, 1, 2, 0x0A, 0, 1, 0,                   /* data, alternate 1 */
        7, 5, 0x82, 2, 0x00, 0x02, 0,                   /* bulk IN, 512 */
        7, 5, 0x02, 2, 0x00, 0x02, 0,                   /* bulk OUT, 512 */
    };
    EXPECT_EQ(usb_network_configuration_descriptor(UsbNetworkSpeedHigh), expected);
}

TEST(UsbDescriptors, FullSpeedAndOtherSpeedDifferOnlyInBulkSizeAndType) {
    const auto high = usb_network_configuration_descriptor(UsbNetworkSpeedHigh);
    const auto full = usb_network_configuration_descriptor(UsbNetworkSpeedFull);
    // An other-speed descriptor has type 7 and describes the speed not in use: asked at high speed
    // it gives the 64-byte bulk size of full speed, and the reverse gives 512.
    const struct {
        const char* name;
        std::array<uint8_t, 94> descriptor;
        uint8_t type;
        uint16_t bulk;
    } cases[] = {
        {"full speed", full, 2, 64},
        {"other speed of high", usb_network_other_speed_descriptor(UsbNetworkSpeedHigh), 7, 64},
        {"other speed of full", usb_network_other_speed_descriptor(UsbNetworkSpeedFull), 7, 512},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.descriptor[1], c.type);
        EXPECT_EQ(le16(&c.descriptor[2]), 94);
        // The packet size is at offset 4 of an endpoint descriptor.
        EXPECT_EQ(le16(&c.descriptor[80 + 4]), c.bulk) << "bulk IN";
        EXPECT_EQ(le16(&c.descriptor[87 + 4]), c.bulk) << "bulk OUT";
        /* Everything else is the high-speed configuration's. */
        for(size_t i = 0; i < 94; i++) {
            // The bytes allowed to differ: the type at 1 and the two packet sizes at 84 to 85 and
            // 91 to 92.
            if(i == 1 || i == 84 || i == 85 || i == 91 || i == 92) continue;
            EXPECT_EQ(c.descriptor[i], high[i]) << "byte " << i;
        }
    }
    /* The chain of descriptors fills the total length exactly. */
    size_t total = 0;
    // A wrong length would send the walk to a wrong place or end it early, and the sum would miss
    // 94.
    for(auto [length, type] : chain(high.data(), high.size())) total += length;
    EXPECT_EQ(total, 94u);
}

TEST(UsbDescriptors, BosNamesBothPlatformsAndTheDescriptorSetSize) {
    const auto bos = usb_network_bos_descriptor();
    EXPECT_EQ(bos[0], 5);
    EXPECT_EQ(bos[1], 15);
    // 5 + 24 + 28 + 7 = 64. The same lengths give the offsets used below: WebUSB at 5, Microsoft
    // at 29 and the USB 2.0 extension at 57.
    EXPECT_EQ(le16(&bos[2]), 64);
    EXPECT_EQ(bos[4], 3);
    const std::vector<std::pair<uint8_t, uint8_t>> items = {{5, 15}, {24, 0x10}, {28, 0x10}, {7, 0x10}};
    EXPECT_EQ(chain(bos.data(), bos.size()), items);
    /* WebUSB: version 1.00, vendor code 1, landing page 1. */
    const uint8_t webusb_uuid[16] = {0x38, 0xB6, 0x08, 0x34, 0xA9, 0x09, 0xA0, 0x47, 0x8B, 0xFD, 0xA0, 0x76, 0x88,
        0x15, 0xB6, 0x65};
    // Capability type 5 is a platform capability, which the UUID after it identifies.
    EXPECT_EQ(bos[5 + 2], 0x05);
    EXPECT_EQ(std::memcmp(&bos[5 + 4], webusb_uuid, 16), 0);
    EXPECT_EQ(le16(&bos[5 + 20]), 0x0100);
    EXPECT_EQ(bos[5 + 22], 1);
    EXPECT_EQ(bos[5 + 23], 1);
    /* Microsoft OS 2.0: Windows 8.1, 178 bytes, vendor code 2. */
    const uint8_t* ms = &bos[29];
    // The Windows version is stored low byte first. The cast makes the shift of the top byte
    // unsigned, so it cannot reach the sign bit of an int.
    EXPECT_EQ(ms[20] | ms[21] << 8 | ms[22] << 16 | uint32_t(ms[23]) << 24, 0x06030000u);
    // Has to equal the real size of the set, which the next test checks from the inside, since the
    // host uses it as the length to request.
    EXPECT_EQ(le16(&ms[24]), 178);
    EXPECT_EQ(ms[26], 2);
    /* USB 2.0 extension without link power management. */
    const std::array<uint8_t, 7> extension = {7, 0x10, 0x02, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(&bos[57], extension.data(), 7), 0);
}

TEST(UsbDescriptors, MicrosoftSetAsksForTheNcmDriverAndTheInterfaceGuid) {
    // The lengths are nested, each including its own header: the function subset is 8 + 20 + 132 =
    // 160, the configuration subset 8 + 160 = 168, and the whole set 10 + 168 = 178. A change to
    // the property's size has to be carried through all of them.
    const auto set = usb_network_ms_os_20_descriptor();
    /* Header, configuration subset, function subset for interface 0, each with its length. */
    EXPECT_EQ(le16(&set[0]), 10);
    EXPECT_EQ(le16(&set[2]), 0);
    EXPECT_EQ(le16(&set[8]), 178);
    EXPECT_EQ(le16(&set[10]), 8);
    EXPECT_EQ(le16(&set[12]), 1);
    EXPECT_EQ(le16(&set[16]), 168);
    EXPECT_EQ(le16(&set[18]), 8);
    EXPECT_EQ(le16(&set[20]), 2);
    EXPECT_EQ(set[22], 0) << "first interface";
    EXPECT_EQ(le16(&set[24]), 160);
    EXPECT_EQ(le16(&set[26]), 20);
    EXPECT_EQ(le16(&set[28]), 3);
    // Two fields of eight bytes, the compatible ID and the sub-compatible ID, padded with zeros.
    // Comparing all 16 checks the padding as well.
    EXPECT_EQ(std::memcmp(&set[30], "WINNCM\0\0\0\0\0\0\0\0\0\0", 16), 0);
    /* Registry property: REG_MULTI_SZ "DeviceInterfaceGUIDs". */
    const uint8_t* property = &set[46];
    // 10 bytes of fixed fields, 42 of name and 80 of data make 132.
    EXPECT_EQ(le16(&property[0]), 132);
    EXPECT_EQ(le16(&property[2]), 4);
    EXPECT_EQ(le16(&property[4]), 7);
    const uint16_t name_size = le16(&property[6]);
    // 20 characters and a terminator, two bytes each. The data size follows the name, at 8 + 42 =
    // 50, and the data itself starts at 52.
    EXPECT_EQ(name_size, 42);
    EXPECT_EQ(utf16_text(&property[8], name_size), std::string("DeviceInterfaceGUIDs") + '\0');
    const uint16_t data_size = le16(&property[8 + name_size]);
    EXPECT_EQ(data_size, 80);
    // A REG_MULTI_SZ value ends with two terminators, one for the string and one for the list: (38
    // + 2) * 2 = 80 bytes.
    EXPECT_EQ(utf16_text(&property[10 + name_size], data_size),
        std::string("{12345678-0D08-43FD-8B3E-127CA8AFFF9D}") + '\0' + '\0');
}

TEST(UsbDescriptors, Strings) {
    // The UID becomes the serial number in lower-case hex, the MAC address string 5 in upper case.
    // Both keep their leading zeros.
    const uint8_t uid[12] = {0x00, 0x1f, 0xa0, 0xb1, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0xc9};
    const uint8_t mac[6] = {0x02, 0x5a, 0x4c, 0x00, 0xab, 0xcd};
    const UsbNetworkIdentity identity = {uid, sizeof(uid), mac};
    const struct {
        uint8_t index;
        std::string text; /* empty: no such string */
    } cases[] = {
        {1, "Varlo OXKA"},
        {2, "Zolt Bar USB Ethernet"},
        {3, "001fa0b122334455667788c9"},
        {4, "Network Interface"},
        {5, "025A4C00ABCD"},
        {6, ""},
        {0xEE, ""},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(int(c.index));
        uint8_t out[USB_NETWORK_STRING_MAX_SIZE] = {};
        const size_t size = usb_network_string_descriptor(c.index, &identity, out);
        const std::string& expected = c.text;
        if(expected.empty()) {
            EXPECT_EQ(size, 0u);
            continue;
        }
        // Two header bytes and two per character, without a terminator: the 12 digits of the MAC
        // give 26. The assertion stops the test before a wrong size is used to read the text.
        ASSERT_EQ(size, 2 + 2 * expected.size());
        EXPECT_EQ(out[0], size);
        EXPECT_EQ(out[1], 3);
        EXPECT_EQ(utf16_text(out + 2, size - 2), expected);
    }
    uint8_t languages[USB_NETWORK_STRING_MAX_SIZE] = {};
    // String 0 is no text but the list of languages, with the single entry 0x0409, US English.
    ASSERT_EQ(usb_network_string_descriptor(0, &identity, languages), 4u);
    EXPECT_EQ(std::memcmp(languages, "\x04\x03\x09\x04", 4), 0);
    /* A UID longer than the string can hold is cut at 32 characters. */
    const uint8_t long_uid[20] = {};
    const UsbNetworkIdentity long_identity = {long_uid, sizeof(long_uid), mac};
    // 20 bytes would need 40 hex digits. The cut leaves 32, the first 16 bytes, in a descriptor of
    // 66 bytes.
    EXPECT_EQ(usb_network_string_descriptor(3, &long_identity, languages), 2u + 2 * 32);
}

TEST(UsbDescriptors, VendorRequests) {
    // The first byte is the total length, 3 + 13 = 16, then come the URL type 3 and scheme 0 for
    // http. The explicit count of 3 is needed because the prefix contains a NUL, where a plain
    // literal would end.
    const std::string landing = std::string("\x10\x03\x00", 3) + "zoltbar.local";
    const auto set = usb_network_ms_os_20_descriptor();
    // Requests 1 and 2 are the vendor codes announced in the BOS descriptor; index 2 asks for the
    // WebUSB URL and index 7 for the Microsoft set. Request 3 is refused at the setup stage but
    // accepted at the data stage, since the decision falls at setup and the later stages are
    // expected to pass without data.
    const struct {
        const char* name;
        UsbControlStage stage;
        uint8_t request;
        uint16_t index;
        bool accepted;
        std::string data;
    } cases[] = {
        {"WebUSB landing page", UsbControlStageSetup, 1, 2, true, landing},
        {"Microsoft OS 2.0 set", UsbControlStageSetup, 2, 7, true, std::string(set.begin(), set.end())},
        {"Microsoft request, other index", UsbControlStageSetup, 2, 4, false, ""},
        {"unknown request", UsbControlStageSetup, 3, 0, false, ""},
        {"data stage", UsbControlStageData, 3, 0, true, ""},
        {"status stage", UsbControlStageAck, 9, 0, true, ""},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t out[256] = {};
        size_t size = 0;
        EXPECT_EQ(usb_network_vendor_request(c.stage, c.request, c.index, out, sizeof(out), &size), c.accepted);
        // `size` starts at zero, so the cases without data also check that the call leaves it
        // there.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), size), c.data);
    }
    // The set needs 178 bytes. With 100 the request has to be refused, not answered with a
    // shortened set.
    uint8_t small[100];
    size_t size = 0;
    EXPECT_FALSE(usb_network_vendor_request(UsbControlStageSetup, 2, 7, small, sizeof(small), &size))
        << "a buffer too small for the set";
}

} // namespace
