/* The information list: sent once per boot, when the device has opened its SlInfo channel. */
#include <cstring>

#include "coprocessor/bootloader.h"
#include "coprocessor/coprocessor_i.h"

namespace coprocessor {

namespace {

constexpr size_t kTextField = 129; /* NUL-terminated */
constexpr size_t kInfoFrameSize = 2 * kTextField + 1;

} // namespace

std::vector<std::pair<std::string, std::string>> info_items() {
    /* Made-up but well-formed values: a locally administered MAC prefix; the radio stack's
     * version in the form a radio image's header gives (chip and ROM in hex, then major, minor,
     * security, patch, customer, build). A radio stack installed through the bootloader reports
     * its own version from then on. The security values are what the chip's flash holds. */
    const SimCoprocessorFlash flash = sim_coprocessor_flash();
    std::vector<std::pair<std::string, std::string>> items = {
        {"sl_nwp_firmware", flash.nwp_version.empty() ? std::string(kSimCoprocessorNwpVersion) : flash.nwp_version},
        {"sl_wifi_mac", "02:5a:42:00:00:01"},
        {"sl_ble_mac", "02:5a:42:00:00:02"},
    };
    for(size_t i = 0; i < flash.security.size(); i++) {
        if(!flash.security[i].empty()) items.emplace_back(kSimCoprocessorSecurityKeys[i], flash.security[i]);
    }
    return items;
}

void info_send_list() {
    Core& c = core();
    auto items = info_items();
    bool send_last = !c.faults[SimCoprocessorFaultInfoWithoutLast];
    for(size_t i = 0; i < items.size(); i++) {
        uint8_t frame[kInfoFrameSize] = {};
        strncpy(reinterpret_cast<char*>(frame), items[i].first.c_str(), kTextField - 1);
        strncpy(reinterpret_cast<char*>(frame + kTextField), items[i].second.c_str(), kTextField - 1);
        frame[kInfoFrameSize - 1] = (send_last && i + 1 == items.size()) ? 1 : 0;
        send_frame_locked(ChannelSlInfo, frame);
    }
}

} // namespace coprocessor

std::vector<std::pair<std::string, std::string>> sim_coprocessor_info(void) {
    return coprocessor::info_items();
}
