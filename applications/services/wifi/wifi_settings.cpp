/* The settings file: {"credentials": {...}, "ip_config": {...}} with the passphrase sealed. */
#include "wifi_settings.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "mivo/core/check.h"
#include "setting_provider/setting_provider.h"
#include "toolbox/sealed/device_seal.h"

namespace {

/* ---- credentials ---- */

const SettingProviderStringInterface kSsid = {nullptr, "", WIFI_SSID_SIZE};

// A text with no terminator within WIFI_PASSPHRASE_SIZE bytes is refused. strnlen stops at that
// bound, so even an unterminated field is not read past its end.
bool passphrase_valid(const SettingProviderSetting*, const void* value) {
    return strnlen(static_cast<const char*>(value), WIFI_PASSPHRASE_SIZE) < WIFI_PASSPHRASE_SIZE;
}

/* One purpose text for every form the passphrase was ever sealed in: it names the key. */
constexpr char kPassphrasePurpose[] = "wifi passphrase v1";

// The buffer is sized for the longest text the field can hold, WIFI_PASSPHRASE_SIZE - 1
// characters, so the length limit and the buffer must change together. When sealing fails, `out`
// is left untouched and the failure goes back to the provider.
bool passphrase_serialize(const SettingProviderSetting*, const void* value, MivoString* out) {
    char sealed[device_seal_size(WIFI_PASSPHRASE_SIZE - 1)];
    if(!device_seal_text(kPassphrasePurpose, static_cast<const char*>(value), WIFI_PASSPHRASE_SIZE - 1, sealed,
           sizeof(sealed))) {
        return false;
    }
    mivo_string_set_str(out, sealed);
    return true;
}

// Must use the same purpose text and length limit as passphrase_serialize, or values saved earlier
// no longer open. The limit leaves out the terminator, while the last argument is the whole output
// buffer with it.
bool passphrase_deserialize(const SettingProviderSetting*, const char* text, void* value) {
    return device_seal_open(kPassphrasePurpose, text, WIFI_PASSPHRASE_SIZE - 1, static_cast<char*>(value),
        WIFI_PASSPHRASE_SIZE);
}

// A full-size array instead of a short literal, because its sizeof goes into the descriptor below
// next to the pointer.
const char kNoPassphrase[WIFI_PASSPHRASE_SIZE] = {};
const SettingProviderCustomInterface kPassphrase = {passphrase_valid, passphrase_serialize, passphrase_deserialize,
    kNoPassphrase, sizeof(kNoPassphrase)};

// The words used for the security mode in the file. The count in kSecurity is written by hand: a
// ninth name needs the 8 there raised as well.
const char* const kSecurityNames[] = {"open", "wpa", "wpa2", "wep", "wpa_wpa2_mixed", "wpa3", "wpa3_transition",
    "unsupported"};
const uint8_t kSecurityDefault = WifiSecurityModeOpen;
const SettingProviderEnumInterface kSecurity = {kSecurityNames, 8, 1, &kSecurityDefault};

// Offsets here count from the start of WifiCredentials, not of WifiSettings; the parent's entry in
// kRootMembers holds the rest of the way.
const SettingProviderSetting kCredentialMembers[] = {
    {"ssid", &kSsid, nullptr, offsetof(WifiCredentials, ssid), SettingProviderSettingTypeString},
    {"passphrase", &kPassphrase, nullptr, offsetof(WifiCredentials, passphrase), SettingProviderSettingTypeCustom},
    {"security", &kSecurity, nullptr, offsetof(WifiCredentials, security_mode), SettingProviderSettingTypeEnum},
};
const SettingProviderStructInterface kCredentials = {nullptr, kCredentialMembers, 3};

/* ---- ip_config ---- */

const char* const kManagementNames[] = {"static", "dhcp"};
// With the two defaults of this section and the zero addresses below, a missing file means "dhcp",
// "v4" and no fixed address.
const uint8_t kManagementDefault = WifiIpManagementDynamic;
const SettingProviderEnumInterface kManagement = {kManagementNames, 2, 1, &kManagementDefault};

const char* const kTypeNames[] = {"v4", "v6"};
const uint8_t kTypeDefault = WifiIpTypeV4;
const SettingProviderEnumInterface kType = {kTypeNames, 2, 1, &kTypeDefault};

bool ipv4_serialize(const SettingProviderSetting*, const void* value, MivoString* out) {
    char text[16];
    wifi_format_ipv4(static_cast<const WifiIpv4*>(value), text, sizeof(text));
    mivo_string_set_str(out, text);
    return true;
}

// The parser's verdict is passed on, so a malformed address counts as a failed member instead of a
// zero address.
bool ipv4_deserialize(const SettingProviderSetting*, const char* text, void* value) {
    return wifi_parse_ipv4(text, static_cast<WifiIpv4*>(value));
}

const WifiIpv4 kNoAddress = {};
// The first slot, where kPassphrase has its validity check, is null: parsing is the one test an
// address gets here.
const SettingProviderCustomInterface kIpv4Address = {nullptr, ipv4_serialize, ipv4_deserialize, &kNoAddress,
    sizeof(kNoAddress)};

const SettingProviderSetting kIpv4Members[] = {
    {"address", &kIpv4Address, nullptr, offsetof(WifiIpv4Settings, address), SettingProviderSettingTypeCustom},
    {"mask", &kIpv4Address, nullptr, offsetof(WifiIpv4Settings, mask), SettingProviderSettingTypeCustom},
    {"gateway", &kIpv4Address, nullptr, offsetof(WifiIpv4Settings, gateway), SettingProviderSettingTypeCustom},
};
const SettingProviderStructInterface kIpv4 = {nullptr, kIpv4Members, 3};

/* IPv6 is never configured: the file says so, and whatever it holds is ignored. */
bool ipv6_serialize(const SettingProviderSetting*, const void*, MivoString* out) {
    mivo_string_set_str(out, "not implemented");
    return true;
}

// Succeeds whatever the text is. The saved "not implemented" is no address, and refusing it would
// make the service's own file fail to load.
bool ipv6_deserialize(const SettingProviderSetting*, const char*, void* value) {
    std::memset(value, 0, sizeof(WifiIpv6));
    return true;
}

const WifiIpv6 kNoIpv6 = {};
const SettingProviderCustomInterface kIpv6Address = {nullptr, ipv6_serialize, ipv6_deserialize, &kNoIpv6,
    sizeof(kNoIpv6)};

const SettingProviderSetting kIpv6Members[] = {
    {"local", &kIpv6Address, nullptr, offsetof(WifiIpv6Settings, local), SettingProviderSettingTypeCustom},
    {"global", &kIpv6Address, nullptr, offsetof(WifiIpv6Settings, global), SettingProviderSettingTypeCustom},
    {"gateway", &kIpv6Address, nullptr, offsetof(WifiIpv6Settings, gateway), SettingProviderSettingTypeCustom},
};
const SettingProviderStructInterface kIpv6 = {nullptr, kIpv6Members, 3};

// The tables nest, and the offsets add up along the path. For "ip_config", "ipv4", "mask" they are
// offsetof(WifiSettings, ip_config), offsetof(WifiIpConfig, ip4) and offsetof(WifiIpv4Settings,
// mask). An entry's type tag must match the interface it points to, since the pointer alone does
// not tell.
const SettingProviderSetting kIpConfigMembers[] = {
    {"management", &kManagement, nullptr, offsetof(WifiIpConfig, mgmt), SettingProviderSettingTypeEnum},
    {"type", &kType, nullptr, offsetof(WifiIpConfig, type), SettingProviderSettingTypeEnum},
    {"ipv4", &kIpv4, nullptr, offsetof(WifiIpConfig, ip4), SettingProviderSettingTypeStruct},
    {"ipv6", &kIpv6, nullptr, offsetof(WifiIpConfig, ip6), SettingProviderSettingTypeStruct},
};
const SettingProviderStructInterface kIpConfig = {nullptr, kIpConfigMembers, 4};

const SettingProviderSetting kRootMembers[] = {
    {"credentials", &kCredentials, nullptr, offsetof(WifiSettings, credentials), SettingProviderSettingTypeStruct},
    {"ip_config", &kIpConfig, nullptr, offsetof(WifiSettings, ip_config), SettingProviderSettingTypeStruct},
};
const SettingProviderStructInterface kRoot = {nullptr, kRootMembers, 2};

// Each operation gets a provider of its own, bound to the settings path and version. The result is
// kept in a local so that the provider is freed on success and failure alike.
template <typename Operation>
bool with_provider(Operation operation) {
    SettingProvider* provider = setting_provider_alloc(WIFI_SETTINGS_PATH, WIFI_SETTINGS_VERSION, nullptr, 0);
    const bool ok = operation(provider);
    setting_provider_free(provider);
    return ok;
}

} // namespace

const SettingProviderSetting wifi_settings_v1 = {nullptr, &kRoot, nullptr, 0, SettingProviderSettingTypeStruct};

// `settings` is captured by reference, which is fine because the lambda runs before with_provider
// returns.
bool wifi_settings_load(WifiSettings* settings) {
    mivo_check(settings != nullptr);
    return with_provider([&](SettingProvider* p) { return setting_provider_load(p, &wifi_settings_v1, settings); });
}

bool wifi_settings_save(const WifiSettings* settings) {
    mivo_check(settings != nullptr);
    return with_provider([&](SettingProvider* p) { return setting_provider_save(p, &wifi_settings_v1, settings); });
}

bool wifi_settings_reset(WifiSettings* settings) {
    return with_provider([&](SettingProvider* p) { return setting_provider_reset(p, &wifi_settings_v1, settings); });
}
