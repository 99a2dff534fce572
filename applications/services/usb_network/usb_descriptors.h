/* The USB descriptors of the device's network function (a CDC-NCM adapter), built as pure
 * functions of the speed and the board's identity, and the answers to its vendor requests. */
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#define USB_NETWORK_VENDOR_ID 0x1209
#define USB_NETWORK_PRODUCT_ID 0x0001
#define USB_NETWORK_DEVICE_DESCRIPTOR_SIZE 18
#define USB_NETWORK_CONFIGURATION_SIZE 94
#define USB_NETWORK_QUALIFIER_SIZE 10
#define USB_NETWORK_BOS_SIZE 64
#define USB_NETWORK_MS_OS_20_SET_SIZE 178
/* Characters of a string descriptor at most. */
#define USB_NETWORK_STRING_MAX_CHARS 32
#define USB_NETWORK_STRING_MAX_SIZE (2 + 2 * USB_NETWORK_STRING_MAX_CHARS)

typedef enum {
    UsbNetworkSpeedFull = 0,
    UsbNetworkSpeedHigh = 1,
} UsbNetworkSpeed;

/* Descriptor types. */
enum : uint8_t {
    UsbDescriptorDevice = 1,
    UsbDescriptorConfiguration = 2,
    UsbDescriptorString = 3,
    UsbDescriptorInterface = 4,
    UsbDescriptorEndpoint = 5,
    UsbDescriptorQualifier = 6,
    UsbDescriptorOtherSpeedConfiguration = 7,
    UsbDescriptorBos = 15,
};

/* Vendor requests of the network function. */
enum : uint8_t {
    UsbNetworkVendorRequestWebUsb = 1,
    UsbNetworkVendorRequestMicrosoft = 2,
};
/* The index of the Microsoft OS 2.0 descriptor set request. */
#define USB_NETWORK_MS_OS_20_DESCRIPTOR_INDEX 7

/* What the strings are made of. */
typedef struct {
    const uint8_t* uid; /* the hardware UID, shown as lower-case hex */
    size_t uid_size;
    const uint8_t* usb_mac; /* the computer's side of the link, 6 bytes, upper-case hex */
} UsbNetworkIdentity;

std::array<uint8_t, USB_NETWORK_DEVICE_DESCRIPTOR_SIZE> usb_network_device_descriptor(void);
/* The configuration at `speed` (type 2). */
std::array<uint8_t, USB_NETWORK_CONFIGURATION_SIZE> usb_network_configuration_descriptor(UsbNetworkSpeed speed);
/* The configuration of the speed the device does not run at, typed "other speed" (7). */
std::array<uint8_t, USB_NETWORK_CONFIGURATION_SIZE> usb_network_other_speed_descriptor(UsbNetworkSpeed speed);
std::array<uint8_t, USB_NETWORK_QUALIFIER_SIZE> usb_network_qualifier_descriptor(void);
std::array<uint8_t, USB_NETWORK_BOS_SIZE> usb_network_bos_descriptor(void);
std::array<uint8_t, USB_NETWORK_MS_OS_20_SET_SIZE> usb_network_ms_os_20_descriptor(void);

/* String `index` into `out`; returns its size in bytes, 0 when the device has no such string. */
size_t usb_network_string_descriptor(uint8_t index, const UsbNetworkIdentity* identity,
    uint8_t out[USB_NETWORK_STRING_MAX_SIZE]);

typedef enum {
    UsbControlStageSetup = 0,
    UsbControlStageData = 1,
    UsbControlStageAck = 2,
} UsbControlStage;

/* A vendor request: false refuses it (a stall). In the setup stage a request that is answered
 * puts its data into `out` (`*out_size` bytes, at most `capacity`). Other stages are accepted. */
bool usb_network_vendor_request(UsbControlStage stage, uint8_t request, uint16_t index, uint8_t* out,
    size_t capacity, size_t* out_size);
