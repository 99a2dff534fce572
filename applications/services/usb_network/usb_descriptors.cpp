/*
 * Builds the byte images a host reads while enumerating the network adapter, and answers the two
 * vendor requests that the BOS descriptor announces. A small bounds-checked writer fills
 * fixed-size arrays field by field, and each array's size constant is also written into the
 * descriptor, so layout and constant must change together. String indexes tie the pieces together:
 * the device, interface and Ethernet descriptors name numbers that usb_network_string_descriptor
 * resolves. Nothing is kept between calls.
 */
#include "usb_descriptors.h"

#include <cstdio>
#include <cstring>

#include "usb_network.h"

namespace {

// USB 2.1 in binary-coded decimal. Hosts ask for a BOS descriptor only from a version of at least
// 0x0201, so lowering this to 2.00 would hide WebUSB and the Microsoft descriptors.
constexpr uint16_t kBcdUsb = 0x0210;
constexpr uint16_t kDeviceRelease = 0x0101;
// This class, subclass and protocol triple tells the host that interfaces are grouped by an
// interface association descriptor.
constexpr uint8_t kClassMiscellaneous = 0xEF;
constexpr uint8_t kSubclassCommon = 2;
constexpr uint8_t kProtocolInterfaceAssociation = 1;
constexpr uint8_t kControlPacketSize = 64;
constexpr uint8_t kClassCdc = 0x02;
constexpr uint8_t kSubclassNcm = 0x0D;
constexpr uint8_t kClassCdcData = 0x0A;
constexpr uint8_t kProtocolNcmData = 0x01;
constexpr uint8_t kCsInterface = 0x24;
// Bit 7 of an endpoint address is the direction: 0x81 and 0x82 send to the host, 0x02 receives
// from it. Endpoint number 2 is therefore used once each way.
constexpr uint8_t kEndpointNotify = 0x81;
constexpr uint8_t kEndpointIn = 0x82;
constexpr uint8_t kEndpointOut = 0x02;
// 1500 bytes of payload plus the 14-byte Ethernet header.
constexpr uint16_t kMaxSegment = 1514;
constexpr uint8_t kStringInterface = 4;
constexpr uint8_t kStringMac = 5;

/* A little-endian writer over a fixed array. */
template <size_t N> class Writer {
public:
    // Keeps a reference, so the array must outlive the writer.
    explicit Writer(std::array<uint8_t, N>& out) : out_(out) {}
    Writer& u8(uint8_t v) {
        // at() checks the index, so one field too many cannot write past the array. Too few fields
        // go unnoticed here and leave zeros at the end.
        out_.at(at_++) = v;
        return *this;
    }
    // Low byte first: 0x0210 is written as 10 02. u32 builds on this with the low half first.
    Writer& u16(uint16_t v) { return u8(uint8_t(v)).u8(uint8_t(v >> 8)); }
    Writer& u32(uint32_t v) { return u16(uint16_t(v)).u16(uint16_t(v >> 16)); }
    Writer& bytes(const uint8_t* p, size_t n) {
        for(size_t i = 0; i < n; i++) u8(p[i]);
        return *this;
    }
    /* UTF-16 little-endian, no terminator. */
    Writer& utf16(const char* text) {
        // The cast to uint8_t stops a negative char from being sign-extended. Each char becomes
        // one code unit, so the text has to be ASCII.
        for(; *text; text++) u16(uint8_t(*text));
        return *this;
    }
    size_t size() const { return at_; }

private:
    std::array<uint8_t, N>& out_;
    size_t at_ = 0;
};

// The bulk packet sizes USB 2.0 prescribes for high speed and the largest one allowed at full
// speed.
uint16_t bulk_size(UsbNetworkSpeed speed) {
    return speed == UsbNetworkSpeedHigh ? 512 : 64;
}

// The lengths that open the descriptors add up to the total: 9 + 8 + 9 + 5 + 5 + 13 + 6 + 7 + 9 +
// 9 + 7 + 7 = 94. Adding or removing one means changing USB_NETWORK_CONFIGURATION_SIZE. Between
// the two speeds only the bulk packet sizes differ, and the type byte follows the caller.
std::array<uint8_t, USB_NETWORK_CONFIGURATION_SIZE> configuration(UsbNetworkSpeed speed, uint8_t type) {
    std::array<uint8_t, USB_NETWORK_CONFIGURATION_SIZE> out{};
    Writer w(out);
    /* Configuration: two interfaces, bus powered, 500 mA. */
    w.u8(9).u8(type).u16(USB_NETWORK_CONFIGURATION_SIZE).u8(2).u8(1).u8(0).u8(0x80).u8(500 / 2);
    /* Interface association: interfaces 0 and 1, CDC NCM. */
    w.u8(8).u8(0x0B).u8(0).u8(2).u8(kClassCdc).u8(kSubclassNcm).u8(0).u8(0);
    /* Interface 0: the communication interface, one notification endpoint. */
    w.u8(9).u8(UsbDescriptorInterface).u8(0).u8(0).u8(1).u8(kClassCdc).u8(kSubclassNcm).u8(0).u8(kStringInterface);
    /* CDC header 1.10, union (control 0, data 1). */
    w.u8(5).u8(kCsInterface).u8(0x00).u16(0x0110);
    w.u8(5).u8(kCsInterface).u8(0x06).u8(0).u8(1);
    /* Ethernet networking: MAC string, no statistics, 1514-byte segments, no multicast filters,
     * no power filters. */
    w.u8(13).u8(kCsInterface).u8(0x0F).u8(kStringMac).u32(0).u16(kMaxSegment).u16(0).u8(0);
    /* NCM 1.00, capabilities: packet filter requests. */
    w.u8(6).u8(kCsInterface).u8(0x1A).u16(0x0100).u8(0x01);
    // An interrupt endpoint. The interval 10 depends on the speed: 10 ms at full speed, but 2^9
    // microframes of 125 us, or 64 ms, at high speed.
    w.u8(7).u8(UsbDescriptorEndpoint).u8(kEndpointNotify).u8(0x03).u16(64).u8(10);
    /* Interface 1: data, alternate 0 idle, alternate 1 with the two bulk endpoints. */
    w.u8(9).u8(UsbDescriptorInterface).u8(1).u8(0).u8(0).u8(kClassCdcData).u8(0).u8(kProtocolNcmData).u8(0);
    // In alternate 0 the interface has no endpoints; CDC data interfaces carry traffic only once
    // the host selects this one.
    w.u8(9).u8(UsbDescriptorInterface).u8(1).u8(1).u8(2).u8(kClassCdcData).u8(0).u8(kProtocolNcmData).u8(0);
    w.u8(7).u8(UsbDescriptorEndpoint).u8(kEndpointIn).u8(0x02).u16(bulk_size(speed)).u8(0);
    w.u8(7).u8(UsbDescriptorEndpoint).u8(kEndpointOut).u8(0x02).u16(bulk_size(speed)).u8(0);
    return out;
}

/* Platform capability identifiers, as the descriptors carry them (GUID byte order). */
constexpr uint8_t kWebUsbUuid[16] = {0x38, 0xB6, 0x08, 0x34, 0xA9, 0x09, 0xA0, 0x47, 0x8B, 0xFD, 0xA0, 0x76, 0x88,
    0x15, 0xB6, 0x65};
constexpr uint8_t kMsOs20Uuid[16] = {0xDF, 0x60, 0xDD, 0xD8, 0x89, 0x45, 0xC7, 0x4C, 0x9C, 0xD2, 0x65, 0x9D, 0x9E,
    0x64, 0x8A, 0x9F};
/* Windows 8.1 and later. */
constexpr uint32_t kWindowsVersion = 0x06030000;
constexpr char kInterfaceGuid[] = "{12345678-0D08-43FD-8B3E-127CA8AFFF9D}";
constexpr char kInterfaceGuidsName[] = "DeviceInterfaceGUIDs";

/* A string descriptor from ASCII text, cut at the maximum length. */
size_t text_string(const char* text, uint8_t* out) {
    // The length byte counts the two header bytes and two per character: "Network Interface" has
    // 17 characters and gives 36. At the 32-character cap it is 66, so it fits both the byte and
    // USB_NETWORK_STRING_MAX_SIZE.
    size_t n = std::strlen(text);
    if(n > USB_NETWORK_STRING_MAX_CHARS) n = USB_NETWORK_STRING_MAX_CHARS;
    out[0] = uint8_t(2 + 2 * n);
    out[1] = UsbDescriptorString;
    for(size_t i = 0; i < n; i++) {
        out[2 + 2 * i] = uint8_t(text[i]);
        out[3 + 2 * i] = 0;
    }
    return 2 + 2 * n;
}

// Writes the high digit first, two per byte, and stops before a pair would pass 32 characters;
// bytes after the 16th are therefore dropped. A 6-byte MAC gives 12 characters and a 26-byte
// descriptor.
size_t hex_string(const uint8_t* bytes, size_t size, const char* digits, uint8_t* out) {
    char text[2 * USB_NETWORK_STRING_MAX_CHARS + 1] = {};
    size_t n = 0;
    for(size_t i = 0; i < size && n + 2 <= USB_NETWORK_STRING_MAX_CHARS; i++) {
        text[n++] = digits[bytes[i] >> 4];
        text[n++] = digits[bytes[i] & 0xF];
    }
    text[n] = '\0';
    return text_string(text, out);
}

} // namespace

// The last four bytes are the string indexes for maker, product and serial number, then the number
// of configurations. The indexes must match the cases in usb_network_string_descriptor.
std::array<uint8_t, USB_NETWORK_DEVICE_DESCRIPTOR_SIZE> usb_network_device_descriptor(void) {
    std::array<uint8_t, USB_NETWORK_DEVICE_DESCRIPTOR_SIZE> out{};
    Writer(out)
        .u8(USB_NETWORK_DEVICE_DESCRIPTOR_SIZE)
        .u8(UsbDescriptorDevice)
        .u16(kBcdUsb)
        .u8(kClassMiscellaneous)
        .u8(kSubclassCommon)
        .u8(kProtocolInterfaceAssociation)
        .u8(kControlPacketSize)
        .u16(USB_NETWORK_VENDOR_ID)
        .u16(USB_NETWORK_PRODUCT_ID)
        .u16(kDeviceRelease)
        .u8(1)
        .u8(2)
        .u8(3)
        .u8(1);
    return out;
}

std::array<uint8_t, USB_NETWORK_CONFIGURATION_SIZE> usb_network_configuration_descriptor(UsbNetworkSpeed speed) {
    return configuration(speed, UsbDescriptorConfiguration);
}

// Takes the current speed and describes the opposite one: a device running at high speed returns
// 64-byte bulk endpoints here.
std::array<uint8_t, USB_NETWORK_CONFIGURATION_SIZE> usb_network_other_speed_descriptor(UsbNetworkSpeed speed) {
    UsbNetworkSpeed other = speed == UsbNetworkSpeedHigh ? UsbNetworkSpeedFull : UsbNetworkSpeedHigh;
    return configuration(other, UsbDescriptorOtherSpeedConfiguration);
}

// Tells the host what the device descriptor would say at the other speed. The class triple and
// control packet size are the same at both; the last two bytes are one configuration and a
// reserved zero.
std::array<uint8_t, USB_NETWORK_QUALIFIER_SIZE> usb_network_qualifier_descriptor(void) {
    std::array<uint8_t, USB_NETWORK_QUALIFIER_SIZE> out{};
    Writer(out)
        .u8(USB_NETWORK_QUALIFIER_SIZE)
        .u8(UsbDescriptorQualifier)
        .u16(kBcdUsb)
        .u8(kClassMiscellaneous)
        .u8(kSubclassCommon)
        .u8(kProtocolInterfaceAssociation)
        .u8(kControlPacketSize)
        .u8(1)
        .u8(0);
    return out;
}

std::array<uint8_t, USB_NETWORK_BOS_SIZE> usb_network_bos_descriptor(void) {
    std::array<uint8_t, USB_NETWORK_BOS_SIZE> out{};
    Writer w(out);
    // The header counts three capabilities, and the total is 5 + 24 + 28 + 7 = 64 bytes.
    w.u8(5).u8(UsbDescriptorBos).u16(USB_NETWORK_BOS_SIZE).u8(3);
    /* WebUSB 1.00: vendor code 1, landing page 1. */
    w.u8(24).u8(0x10).u8(0x05).u8(0).bytes(kWebUsbUuid, 16).u16(0x0100).u8(UsbNetworkVendorRequestWebUsb).u8(1);
    /* Microsoft OS 2.0: the descriptor set's size, vendor code 2, no alternate enumeration. */
    w.u8(28).u8(0x10).u8(0x05).u8(0).bytes(kMsOs20Uuid, 16).u32(kWindowsVersion);
    // Windows uses this size and vendor code to request the descriptor set, so the size must equal
    // what usb_network_ms_os_20_descriptor returns.
    w.u16(USB_NETWORK_MS_OS_20_SET_SIZE).u8(UsbNetworkVendorRequestMicrosoft).u8(0);
    /* USB 2.0 extension, no link power management. */
    w.u8(7).u8(0x10).u8(0x02).u32(0);
    return out;
}

std::array<uint8_t, USB_NETWORK_MS_OS_20_SET_SIZE> usb_network_ms_os_20_descriptor(void) {
    constexpr uint16_t kSetHeader = 10, kConfigurationHeader = 8, kFunctionHeader = 8, kCompatibleId = 20;
    // sizeof counts the terminator: 21 characters, so 42 bytes in UTF-16.
    constexpr uint16_t kNameSize = 2 * sizeof(kInterfaceGuidsName);
    /* The value is a list of strings: the GUID, its terminator and the list's. */
    constexpr uint16_t kDataSize = 2 * (sizeof(kInterfaceGuid) + 1);
    // 10 + 42 + 80 = 132, where 80 is the 38-character GUID plus two terminators at two bytes
    // each. The whole set is then 10 + 8 + 8 + 20 + 132 = 178, which the assertion below enforces.
    constexpr uint16_t kProperty = 10 + kNameSize + kDataSize;
    static_assert(kSetHeader + kConfigurationHeader + kFunctionHeader + kCompatibleId + kProperty ==
                  USB_NETWORK_MS_OS_20_SET_SIZE);
    std::array<uint8_t, USB_NETWORK_MS_OS_20_SET_SIZE> out{};
    Writer w(out);
    w.u16(kSetHeader).u16(0x00).u32(kWindowsVersion).u16(USB_NETWORK_MS_OS_20_SET_SIZE);
    // Each header's length covers itself and all that is nested in it: 178 for the set, 168 for
    // the configuration, 160 for the function.
    w.u16(kConfigurationHeader).u16(0x01).u8(0).u8(0).u16(USB_NETWORK_MS_OS_20_SET_SIZE - kSetHeader);
    w.u16(kFunctionHeader).u16(0x02).u8(0).u8(0)
        .u16(USB_NETWORK_MS_OS_20_SET_SIZE - kSetHeader - kConfigurationHeader);
    // The compatible ID that makes Windows load its own NCM driver without an INF file. The
    // remaining ten bytes are zero, including the 8-byte sub-compatible ID.
    const uint8_t compatible[16] = {'W', 'I', 'N', 'N', 'C', 'M'};
    w.u16(kCompatibleId).u16(0x03).bytes(compatible, 16);
    /* Registry property, REG_MULTI_SZ. */
    w.u16(kProperty).u16(0x04).u16(0x07).u16(kNameSize).utf16(kInterfaceGuidsName).u16(0);
    // The first zero ends the GUID, the second ends the list.
    w.u16(kDataSize).utf16(kInterfaceGuid).u16(0).u16(0);
    return out;
}

// Only indexes 3 and 5 read the identity. The other strings are fixed, and an unknown index leaves
// the buffer untouched.
size_t usb_network_string_descriptor(uint8_t index, const UsbNetworkIdentity* identity,
    uint8_t out[USB_NETWORK_STRING_MAX_SIZE]) {
    switch(index) {
    case 0:
        /* Languages: English (United States). */
        out[0] = 4;
        out[1] = UsbDescriptorString;
        out[2] = 0x09;
        out[3] = 0x04;
        return 4;
    case 1: return text_string("Varlo OXKA", out);
    case 2: return text_string("Zolt Bar USB Ethernet", out);
    case 3: return hex_string(identity->uid, identity->uid_size, "0123456789abcdef", out);
    case 4: return text_string("Network Interface", out);
    case 5: return hex_string(identity->usb_mac, 6, "0123456789ABCDEF", out);
    default: return 0;
    }
}

bool usb_network_vendor_request(UsbControlStage stage, uint8_t request, uint16_t index, uint8_t* out,
    size_t capacity, size_t* out_size) {
    // Later stages return before out_size is set, so its value means something only after the
    // setup stage.
    if(stage != UsbControlStageSetup) return true;
    *out_size = 0;
    if(request == UsbNetworkVendorRequestWebUsb) {
        /* The landing page: "http://" + the device's mDNS name. */
        char url[64];
        size_t n = size_t(std::snprintf(url, sizeof(url), "%s.local", USB_NETWORK_MDNS_HOSTNAME));
        // Three bytes precede the text: total length, descriptor type and URL scheme.
        if(3 + n > capacity) return false;
        out[0] = uint8_t(3 + n);
        out[1] = 3;
        out[2] = 0; /* http:// */
        std::memcpy(out + 3, url, n);
        *out_size = 3 + n;
        return true;
    }
    // Both request code and index must match; any other vendor request falls through to the
    // refusal at the end.
    if(request == UsbNetworkVendorRequestMicrosoft && index == USB_NETWORK_MS_OS_20_DESCRIPTOR_INDEX) {
        auto set = usb_network_ms_os_20_descriptor();
        if(set.size() > capacity) return false;
        std::memcpy(out, set.data(), set.size());
        *out_size = set.size();
        return true;
    }
    return false;
}
