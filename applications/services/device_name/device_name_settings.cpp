/* The settings file of the device name: {"name": text}, validated by the name rules. */
#include <cstddef>

#include "device_name.h"
#include "mivo/core/check.h"
#include "setting_provider/setting_provider.h"

namespace {

// The same check that device_name_set applies, so a name edited in the file meets the same rules
// as one set at run time.
bool name_valid(const SettingProviderSetting*, const char* value) {
    return device_name_validate(value) == DeviceNameErrorNone;
}
// The size counts the terminator: 20 bytes of name make 21, the size of the field in
// DeviceNameSettings.
const SettingProviderStringInterface kName = {name_valid, DEVICE_NAME_DEFAULT, DEVICE_NAME_LENGTH_MAX + 1};

const SettingProviderSetting kMembers[] = {
    {"name", &kName, nullptr, offsetof(DeviceNameSettings, name), SettingProviderSettingTypeString},
};
// The 1 is the number of rows in kMembers and must grow with it.
const SettingProviderStructInterface kRecord = {nullptr, kMembers, 1};
// The root has no key and offset 0, so member offsets count from the start of the caller's
// DeviceNameSettings.
const SettingProviderSetting kSettings = {nullptr, &kRecord, nullptr, 0, SettingProviderSettingTypeStruct};

} // namespace

bool device_name_settings_load(DeviceNameSettings* settings) {
    mivo_check(settings != nullptr);
    SettingProvider* provider =
        setting_provider_alloc(DEVICE_NAME_SETTINGS_PATH, DEVICE_NAME_SETTINGS_VERSION, nullptr, 0);
    const bool ok = setting_provider_load(provider, &kSettings, settings);
    setting_provider_free(provider);
    return ok;
}

// Uses the same path, version and description as the load, so the two must change together.
bool device_name_settings_save(const DeviceNameSettings* settings) {
    mivo_check(settings != nullptr);
    SettingProvider* provider =
        setting_provider_alloc(DEVICE_NAME_SETTINGS_PATH, DEVICE_NAME_SETTINGS_VERSION, nullptr, 0);
    const bool ok = setting_provider_save(provider, &kSettings, settings);
    setting_provider_free(provider);
    return ok;
}
