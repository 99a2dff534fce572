/* The USB network's settings file: the interface's address, netmask and gateway. */
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "lwip/def.h"
#include "mivo/core/check.h"
#include "setting_provider/setting_provider.h"
#include "usb_network.h"

namespace {

bool serialize_address(const SettingProviderSetting*, const void* value, MivoString* out) {
    const uint8_t* bytes = static_cast<const uint8_t*>(value);
    mivo_string_printf(out, "%hhu.%hhu.%hhu.%hhu", bytes[0], bytes[1], bytes[2], bytes[3]);
    return true;
}

// Passes the parser's verdict on, so that a text it rejects counts as invalid.
bool deserialize_address(const SettingProviderSetting*, const char* text, void* value) {
    return usb_network_parse_address(text, static_cast<ip4_addr_t*>(value));
}

/* The defaults, first byte = first dotted number. */
const uint8_t kDefaultAddress[4] = {10, 0, 4, 20};
const uint8_t kDefaultNetmask[4] = {255, 255, 255, 0};
// All zeros means no gateway.
const uint8_t kDefaultGateway[4] = {0, 0, 0, 0};

const SettingProviderCustomInterface kAddress = {nullptr, serialize_address, deserialize_address, kDefaultAddress, 4};
const SettingProviderCustomInterface kNetmask = {nullptr, serialize_address, deserialize_address, kDefaultNetmask, 4};
const SettingProviderCustomInterface kGateway = {nullptr, serialize_address, deserialize_address, kDefaultGateway, 4};

// Offsets here count from UsbNetworkIpConfig, and the one in kRootMembers from UsbNetworkSettings.
// The member count in kIpConfig must follow this table when an entry is added.
const SettingProviderSetting kIpConfigMembers[] = {
    {"address", &kAddress, nullptr, offsetof(UsbNetworkIpConfig, address), SettingProviderSettingTypeCustom},
    {"netmask", &kNetmask, nullptr, offsetof(UsbNetworkIpConfig, netmask), SettingProviderSettingTypeCustom},
    {"gateway", &kGateway, nullptr, offsetof(UsbNetworkIpConfig, gateway), SettingProviderSettingTypeCustom},
};
const SettingProviderStructInterface kIpConfig = {nullptr, kIpConfigMembers, 3};
const SettingProviderSetting kRootMembers[] = {
    {"ip_config", &kIpConfig, nullptr, offsetof(UsbNetworkSettings, ip_config), SettingProviderSettingTypeStruct},
};
const SettingProviderStructInterface kRoot = {nullptr, kRootMembers, 1};
// The nameless root stands for the whole file, so the address is found under "ip_config", then
// "address".
const SettingProviderSetting kSettings = {nullptr, &kRoot, nullptr, 0, SettingProviderSettingTypeStruct};

} // namespace

// Reads the text in one pass and writes the result only once all of it has passed, so a rejected
// text leaves the address untouched.
bool usb_network_parse_address(const char* text, ip4_addr_t* address) {
    mivo_check(text != nullptr && address != nullptr);
    uint8_t bytes[4];
    const char* at = text;
    for(int field = 0; field < 4; field++) {
        // The first field has no dot before it, and the short circuit keeps the pointer still
        // there. A text that ends early, like "10.0.4", fails here on its terminator.
        if(field > 0 && *at++ != '.') return false;
        unsigned value = 0;
        int digits = 0;
        while(*at >= '0' && *at <= '9') {
            value = value * 10 + unsigned(*at++ - '0');
            // Stopping at the fourth digit keeps the value under 10000, so it cannot overflow.
            // Leading zeros are accepted and read as decimal: "010" is 10.
            if(++digits > 3) return false;
        }
        // No digits catches an empty field, as in "10..4.20"; the range check catches "256".
        if(digits == 0 || value > 255) return false;
        bytes[field] = uint8_t(value);
    }
    /* A fifth field, or anything after the fourth, makes the text invalid. */
    if(*at != '\0') return false;
    // Bytes are stored in the order read, which is the network order the stack expects.
    std::memcpy(&address->addr, bytes, 4);
    return true;
}

void usb_network_settings_load(UsbNetworkSettings* settings) {
    mivo_check(settings != nullptr);
    SettingProvider* provider =
        setting_provider_alloc(USB_NETWORK_SETTINGS_PATH, USB_NETWORK_SETTINGS_VERSION, nullptr, 0);
    /* A missing or damaged file leaves the defaults in place. */
    setting_provider_load(provider, &kSettings, settings);
    setting_provider_free(provider);
}
