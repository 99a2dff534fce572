/* The service's settings file: {"enabled": bool}, false by default. */
#include <cstddef>

#include "setting_provider/setting_provider.h"
#include "setting_provider/setting_types.h"
#include "ble_i.h"

namespace {

// The struct the provider fills and reads; kMembers reaches the field by its offsetof, so a new
// field needs an entry there too.
typedef struct {
    bool enabled;
} BleSettings;

const SettingProviderBoolInterface kEnabled = {nullptr, false};
const SettingProviderSetting kMembers[] = {
    {"enabled", &kEnabled, nullptr, offsetof(BleSettings, enabled), SettingProviderSettingTypeBool},
};
// The 1 counts the entries of kMembers and must grow with them.
const SettingProviderStructInterface kRoot = {nullptr, kMembers, 1};
const SettingProviderSetting kSettings = {nullptr, &kRoot, nullptr, 0, SettingProviderSettingTypeStruct};

} // namespace

// Writes *enabled even when the load fails, so the caller's earlier value is not kept.
bool ble_settings_load_enabled(bool* enabled) {
    // Zeroed first: a load that leaves the struct untouched yields false.
    BleSettings settings = {};
    SettingProvider* provider = setting_provider_alloc(BLE_SETTINGS_PATH, BLE_SETTINGS_VERSION, nullptr, 0);
    const bool ok = setting_provider_load(provider, &kSettings, &settings);
    setting_provider_free(provider);
    *enabled = settings.enabled;
    return ok;
}

// Shares kSettings, path and version with the load, so the two must change together.
bool ble_settings_save_enabled(bool enabled) {
    const BleSettings settings = {enabled};
    SettingProvider* provider = setting_provider_alloc(BLE_SETTINGS_PATH, BLE_SETTINGS_VERSION, nullptr, 0);
    const bool ok = setting_provider_save(provider, &kSettings, &settings);
    setting_provider_free(provider);
    return ok;
}
