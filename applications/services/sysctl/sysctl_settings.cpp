/* The settings file of the system controls. */
#include <cstddef>

#include "mivo/core/check.h"
#include "mivo_hal_nvm.h"
#include "setting_provider/setting_provider.h"
#include "sysctl.h"

namespace {

// Describes the fields of SysctlSettingsV1 to the setting provider, which loads and saves them as
// one record. Each member row ties a key to a field's offset and to the rules of its type, such as
// a check and a default. Load and save use the same description with a provider made for the one
// call, so nothing is kept between calls.
const SettingProviderBoolInterface kCliWifi = {nullptr, false};

bool accesslog_level_valid(const SettingProviderSetting*, int value) {
    return value >= 0 && value <= SYSCTL_ACCESSLOG_LEVEL_MAX;
}
// A level of 4 in the file fails the check and is replaced by the default, 0.
const SettingProviderIntInterface kAccesslogLevel = {accesslog_level_valid, 0};

/* A device whose Debug flag was set by other means keeps debug mode when the file has no valid
 * value for it. */
bool debug_default(void) {
    return mivo_hal_nvm_is_flag_set(MivoHalNvmFlagDebug);
}
const SettingProviderBoolInterface kDebug = {debug_default, false};

// The field is an int32_t but is reached through its offset as an int; with different sizes the
// access would not match the field.
static_assert(sizeof(int32_t) == sizeof(int), "the level is kept in an int setting");

const SettingProviderSetting kMembers[] = {
    {"cli_wifi_enabled", &kCliWifi, nullptr, offsetof(SysctlSettingsV1, cli_wifi_enabled),
        SettingProviderSettingTypeBool},
    {"websrv_accesslog_level", &kAccesslogLevel, nullptr, offsetof(SysctlSettingsV1, websrv_accesslog_level),
        SettingProviderSettingTypeInt},
    {"debug_enabled", &kDebug, nullptr, offsetof(SysctlSettingsV1, debug_enabled), SettingProviderSettingTypeBool},
};
// The count must equal the number of rows in kMembers.
const SettingProviderStructInterface kRecord = {nullptr, kMembers, 3};
const SettingProviderSetting sysctl_settings_v1 = {nullptr, &kRecord, nullptr, 0, SettingProviderSettingTypeStruct};

} // namespace

bool sysctl_settings_load(SysctlSettingsV1* settings) {
    mivo_check(settings != nullptr);
    SettingProvider* provider = setting_provider_alloc(SYSCTL_SETTINGS_PATH, SYSCTL_SETTINGS_VERSION, nullptr, 0);
    const bool ok = setting_provider_load(provider, &sysctl_settings_v1, settings);
    setting_provider_free(provider);
    return ok;
}

bool sysctl_settings_save(SysctlSettingsV1* settings) {
    mivo_check(settings != nullptr);
    SettingProvider* provider = setting_provider_alloc(SYSCTL_SETTINGS_PATH, SYSCTL_SETTINGS_VERSION, nullptr, 0);
    const bool ok = setting_provider_save(provider, &sysctl_settings_v1, settings);
    setting_provider_free(provider);
    return ok;
}
