/* The clock's settings file. */
#include <cstddef>

#include "clock.h"
#include "mivo/core/check.h"
#include "setting_provider/setting_provider.h"

namespace {

const SettingProviderBoolInterface kTrue = {nullptr, true};
const SettingProviderBoolInterface kFalse = {nullptr, false};
// Each row ties a name in the file to the offset of a bool in ClockSettings. A new setting needs a
// row here and a higher count in kRecord; a row with the wrong offset would read and write another
// field.
const SettingProviderSetting kMembers[] = {
    {"show_date", &kTrue, nullptr, offsetof(ClockSettings, show_date), SettingProviderSettingTypeBool},
    {"show_seconds", &kFalse, nullptr, offsetof(ClockSettings, show_seconds), SettingProviderSettingTypeBool},
    {"blink_colons", &kTrue, nullptr, offsetof(ClockSettings, blink_colons), SettingProviderSettingTypeBool},
};
const SettingProviderStructInterface kRecord = {nullptr, kMembers, 3};
// The root entry: no name and offset 0, because the record is the whole ClockSettings that load
// and save pass in.
const SettingProviderSetting kSettings = {nullptr, &kRecord, nullptr, 0, SettingProviderSettingTypeStruct};

} // namespace

// Uses a provider just for this call. A null target stops at the check; the result tells whether
// the load succeeded.
bool clock_settings_load(ClockSettings* settings) {
    mivo_check(settings != nullptr);
    SettingProvider* provider = setting_provider_alloc(CLOCK_SETTINGS_PATH, CLOCK_SETTINGS_VERSION, nullptr, 0);
    const bool ok = setting_provider_load(provider, &kSettings, settings);
    setting_provider_free(provider);
    return ok;
}

bool clock_settings_save(const ClockSettings* settings) {
    mivo_check(settings != nullptr);
    SettingProvider* provider = setting_provider_alloc(CLOCK_SETTINGS_PATH, CLOCK_SETTINGS_VERSION, nullptr, 0);
    const bool ok = setting_provider_save(provider, &kSettings, settings);
    setting_provider_free(provider);
    return ok;
}
