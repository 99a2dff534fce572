/* The device side of the USB bus in place of a device stack: the control endpoint's standard and
 * vendor requests, and the bus events that mount and unmount the network function. */
#include <algorithm>
#include <cstring>

#include "mivo/core/log.h"
#include "mivo_hal_version.h"
#include "usb_descriptors.h"
#include "usb_network_i.h"

namespace {

// Bits 5 and 6 of the request type select the kind: 0xC0 masks to 0x40, vendor, and 0x80 to 0,
// standard.
constexpr uint8_t kRequestTypeMask = 0x60;
constexpr uint8_t kRequestTypeStandard = 0x00;
constexpr uint8_t kRequestTypeVendor = 0x40;
constexpr uint8_t kGetStatus = 0;
constexpr uint8_t kClearFeature = 1;
constexpr uint8_t kSetFeature = 3;
constexpr uint8_t kSetAddress = 5;
constexpr uint8_t kGetDescriptor = 6;
constexpr uint8_t kGetConfiguration = 8;
constexpr uint8_t kSetConfiguration = 9;
constexpr uint8_t kGetInterface = 10;
constexpr uint8_t kSetInterface = 11;
/* The controller runs at high speed. */
constexpr UsbNetworkSpeed kSpeed = UsbNetworkSpeedHigh;

// mounted stays true during suspend, so the network is up exactly while mounted is true and
// suspended is false. Every change of these flags has to keep usb_network_up and usb_network_down
// paired.
bool mounted = false;
bool suspended = false;
uint8_t configuration = 0;

void reply(const MivoHalUsbSetup* setup, const uint8_t* data, size_t size) {
    // A host may ask for less than there is and must not be sent more. Hosts often read the first
    // 9 bytes of the 94-byte configuration to learn its total length, and this then sends 9.
    mivo_hal_usb_control_reply(data, std::min<size_t>(size, setup->length));
}

template <size_t N> void reply(const MivoHalUsbSetup* setup, const std::array<uint8_t, N>& data) {
    reply(setup, data.data(), data.size());
}

void mount(void) {
    // Selecting the same configuration twice must not bring the network up twice.
    if(mounted) return;
    mounted = true;
    suspended = false;
    MIVO_LOG_I(USB_GLUE_TAG, "Mounted");
    usb_network_up();
}

void unmount(void) {
    // Cleared ahead of the guard, so a bus reset leaves it at 0 in each case.
    configuration = 0;
    if(!mounted) return;
    mounted = false;
    MIVO_LOG_I(USB_GLUE_TAG, "Unmounted");
    // Suspending already took the network down, so a second call is skipped.
    if(!suspended) usb_network_down();
    suspended = false;
}

bool get_descriptor(const MivoHalUsbSetup* setup) {
    // The value carries the type in its high byte and the index in its low byte: 0x0302 asks for
    // string 2.
    const uint8_t type = uint8_t(setup->value >> 8);
    const uint8_t index = uint8_t(setup->value);
    switch(type) {
    case UsbDescriptorDevice: reply(setup, usb_network_device_descriptor()); return true;
    case UsbDescriptorConfiguration:
        if(index != 0) return false;
        reply(setup, usb_network_configuration_descriptor(kSpeed));
        return true;
    case UsbDescriptorOtherSpeedConfiguration:
        if(index != 0) return false;
        reply(setup, usb_network_other_speed_descriptor(kSpeed));
        return true;
    case UsbDescriptorQualifier: reply(setup, usb_network_qualifier_descriptor()); return true;
    case UsbDescriptorBos: reply(setup, usb_network_bos_descriptor()); return true;
    case UsbDescriptorString: {
        uint8_t text[USB_NETWORK_STRING_MAX_SIZE];
        const UsbNetworkIdentity identity = {
            mivo_hal_version_uid(), mivo_hal_version_uid_size(), mivo_hal_version_get_usb_mac()};
        size_t size = usb_network_string_descriptor(index, &identity, text);
        // A string the device does not have is refused, which ends in a stall.
        if(size == 0) return false;
        reply(setup, text, size);
        return true;
    }
    default: return false;
    }
}

bool standard_request(const MivoHalUsbSetup* setup) {
    switch(setup->request) {
    case kGetDescriptor: return get_descriptor(setup);
    case kSetAddress:
    case kSetInterface:
    case kClearFeature:
    // These requests are acknowledged with an empty reply and nothing is recorded here.
    case kSetFeature: reply(setup, nullptr, 0); return true;
    case kGetStatus: {
        const uint8_t status[2] = {0, 0};
        reply(setup, status, sizeof(status));
        return true;
    }
    case kGetConfiguration: reply(setup, &configuration, 1); return true;
    case kGetInterface: {
        // Derived from the mount state, because SetInterface stores no alternate.
        const uint8_t alternate = mounted ? 1 : 0;
        reply(setup, &alternate, 1);
        return true;
    }
    case kSetConfiguration:
        // Value 1 is the only configuration and 0 deselects it; anything else is refused.
        if(setup->value > 1) return false;
        // The reply goes out before mount or unmount, so the host does not wait for the network to
        // start or stop.
        reply(setup, nullptr, 0);
        if(setup->value == 1) {
            configuration = 1;
            mount();
        } else {
            unmount();
        }
        return true;
    default: return false;
    }
}

} // namespace

bool usb_device_mounted(void) {
    return mounted && !suspended;
}

// The handlers return true only after replying or with data to send, and false without having
// replied. Each setup packet thus ends in either a reply or the single stall below, never both.
void usb_device_handle_setup(const MivoHalUsbSetup* setup) {
    bool handled = false;
    switch(setup->request_type & kRequestTypeMask) {
    case kRequestTypeStandard: handled = standard_request(setup); break;
    case kRequestTypeVendor: {
        // Sized for the Microsoft set, which at 178 bytes is larger than the landing page answer
        // of at most 3 + 63.
        uint8_t data[USB_NETWORK_MS_OS_20_SET_SIZE];
        size_t size = 0;
        handled = usb_network_vendor_request(UsbControlStageSetup, setup->request, setup->index, data, sizeof(data), &size);
        if(handled) reply(setup, data, size);
        break;
    }
    default: break;
    }
    if(!handled) mivo_hal_usb_control_stall();
}

void usb_device_handle_bus(uint32_t events) {
    // Reset and detach come first: if suspend or resume is flagged in the same word, the mounted
    // tests below then fail and the network stays down.
    if(events & (MivoHalUsbEventBusReset | MivoHalUsbEventDetach)) unmount();
    if((events & MivoHalUsbEventSuspend) && mounted && !suspended) {
        suspended = true;
        MIVO_LOG_I(USB_GLUE_TAG, "Suspended");
        usb_network_down();
    }
    // Suspend is handled before resume, so when both are flagged on a mounted device the network
    // goes down and comes up again.
    if((events & MivoHalUsbEventResume) && mounted && suspended) {
        suspended = false;
        MIVO_LOG_I(USB_GLUE_TAG, "Resumed");
        usb_network_up();
    }
}
