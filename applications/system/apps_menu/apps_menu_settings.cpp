/* The apps menu's settings file: the app last started from the menu. */
#include <cstddef>

#include "apps_menu.h"
#include "mivo/core/check.h"
#include "setting_provider/setting_provider.h"

namespace {

// The size counts the terminating zero, 32 + 1 = 33, and so equals the field's array.
const SettingProviderStringInterface kActive = {nullptr, "", APPS_MENU_ACTIVE_APPLICATION_MAX + 1};
// The offset tells the provider where in AppsMenuSettings the value lives. A new member needs a
// row here and a higher count in kRecord.
const SettingProviderSetting kMembers[] = {
    {"active_application", &kActive, nullptr, offsetof(AppsMenuSettings, active_application),
        SettingProviderSettingTypeString},
};
const SettingProviderStructInterface kRecord = {nullptr, kMembers, 1};
// The root has no name and offset 0: the settings pointer itself is the record.
const SettingProviderSetting kSettings = {nullptr, &kRecord, nullptr, 0, SettingProviderSettingTypeStruct};

} // namespace

// The provider lives for this one call. Load and save must use the same path, version and
// description.
bool apps_menu_settings_load(AppsMenuSettings* settings) {
    mivo_check(settings != nullptr);
    SettingProvider* provider = setting_provider_alloc(APPS_MENU_SETTINGS_PATH, APPS_MENU_SETTINGS_VERSION, nullptr, 0);
    const bool ok = setting_provider_load(provider, &kSettings, settings);
    setting_provider_free(provider);
    return ok;
}

bool apps_menu_settings_save(const AppsMenuSettings* settings) {
    mivo_check(settings != nullptr);
    SettingProvider* provider = setting_provider_alloc(APPS_MENU_SETTINGS_PATH, APPS_MENU_SETTINGS_VERSION, nullptr, 0);
    const bool ok = setting_provider_save(provider, &kSettings, settings);
    setting_provider_free(provider);
    return ok;
}
