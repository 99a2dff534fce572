/* The control endpoint of the USB device on any setup packets and bus events from the computer
 * on the cable. Input: records of [kind] and then, for a setup packet, its 8 bytes as they come
 * on the bus; any other kind is a set of bus events (reset, suspend, resume, detach).
 *
 * Every setup packet gets exactly one answer, a reply or a stall, and a reply is never longer
 * than the host asked for or than the largest descriptor; the network function goes up and down
 * in turn, never twice the same way. */
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "mivo_hal_version.h"
#include "usb_descriptors.h"
#include "usb_network_i.h"

namespace {

const MivoHalUsbSetup* g_setup = nullptr;
int g_answers = 0;
bool g_up = false;

constexpr uint8_t kUid[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
constexpr uint8_t kMac[6] = {0x02, 0x10, 0x20, 0x30, 0x40, 0x50};

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

} // namespace

void mivo_hal_usb_control_reply(const uint8_t* data, size_t length) {
    if(g_setup == nullptr) abort(); /* only while a setup packet is handled */
    constexpr size_t kLargest =
        std::max({size_t(USB_NETWORK_MS_OS_20_SET_SIZE), size_t(USB_NETWORK_STRING_MAX_SIZE),
            size_t(USB_NETWORK_CONFIGURATION_SIZE)});
    if(length > g_setup->length || length > kLargest) abort();
    if(length > 0 && data == nullptr) abort();
    volatile uint8_t sum = 0;
    for(size_t i = 0; i < length; ++i) sum = uint8_t(sum + data[i]); /* every byte is readable */
    g_answers++;
}
void mivo_hal_usb_control_stall(void) {
    if(g_setup == nullptr) abort();
    g_answers++;
}
void usb_network_up(void) {
    if(g_up) abort();
    g_up = true;
}
void usb_network_down(void) {
    if(!g_up) abort();
    g_up = false;
}
const uint8_t* mivo_hal_version_uid(void) { return kUid; }
size_t mivo_hal_version_uid_size(void) { return sizeof(kUid); }
const uint8_t* mivo_hal_version_get_usb_mac(void) { return kMac; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    /* The device's state lives as long as the process, as the bus's does: start each input from
     * a detached cable. */
    usb_device_handle_bus(MivoHalUsbEventDetach);
    size_t at = 0;
    while(at < size) {
        const uint8_t kind = data[at++];
        if(kind & 0x80) {
            usb_device_handle_bus(kind & (MivoHalUsbEventBusReset | MivoHalUsbEventSuspend | MivoHalUsbEventResume |
                                             MivoHalUsbEventDetach));
        } else {
            if(size - at < 8) break;
            const uint8_t* raw = data + at;
            at += 8;
            const MivoHalUsbSetup setup = {raw[0], raw[1], le16(raw + 2), le16(raw + 4), le16(raw + 6)};
            g_setup = &setup;
            g_answers = 0;
            usb_device_handle_setup(&setup);
            g_setup = nullptr;
            if(g_answers != 1) abort();
        }
        if(usb_device_mounted() && !g_up) abort();
    }
    return 0;
}
