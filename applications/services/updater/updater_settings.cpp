/*
 * Describes UpdaterSettings to the setting provider as a table of key, default, permitted range
 * and offset, and loads and saves the record through it. Loading fills in the defaults before the
 * provider runs. The defaults therefore stand both in the table and in updater_settings_default,
 * and the two must be changed together.
 */
#include "updater_settings.h"

#include <cstddef>
#include <cstring>

#include "setting_provider/setting_provider.h"

namespace {

// Both ends are permitted. The limits are template arguments because the table needs a plain
// function pointer for each range.
template <int Min, int Max>
bool in_range(const SettingProviderSetting*, int value) {
    return value >= Min && value <= Max;
}

// 513 here and 33 below are the sizes of the arrays in UpdaterSettings and must change with them.
const SettingProviderStringInterface kUrl = {nullptr, UPDATER_CHECK_URL_DEFAULT, 513};
const SettingProviderStringInterface kChannel = {nullptr, "release", 33};
// 1 to 20 minutes, by default 10.
const SettingProviderIntInterface kStartup = {in_range<60000, 1200000>, 600000};
// 1 to 20 hours, by default 5.
const SettingProviderIntInterface kInterval = {in_range<3600000, 72000000>, 18000000};
const SettingProviderBoolInterface kEnabled = {nullptr, true};
// Minutes of the day, up to 1439 for 23:59; the default window runs from 120 (02:00) to 300
// (05:00).
const SettingProviderIntInterface kStart = {in_range<0, 1439>, 120};
const SettingProviderIntInterface kEnd = {in_range<0, 1439>, 300};
// 1 to 60 minutes, by default 5.
const SettingProviderIntInterface kDelay = {in_range<60000, 3600000>, 300000};

const SettingProviderSetting kMembers[] = {
    {"check_url", &kUrl, nullptr, offsetof(UpdaterSettings, check_url), SettingProviderSettingTypeString},
    {"check_channel_id", &kChannel, nullptr, offsetof(UpdaterSettings, check_channel_id),
        SettingProviderSettingTypeString},
    {"check_startup_interval", &kStartup, nullptr, offsetof(UpdaterSettings, check_startup_interval),
        SettingProviderSettingTypeInt},
    {"check_interval", &kInterval, nullptr, offsetof(UpdaterSettings, check_interval), SettingProviderSettingTypeInt},
    {"autoupdate_enabled", &kEnabled, nullptr, offsetof(UpdaterSettings, autoupdate_enabled),
        SettingProviderSettingTypeBool},
    {"autoupdate_interval_start", &kStart, nullptr, offsetof(UpdaterSettings, autoupdate_interval_start),
        SettingProviderSettingTypeInt},
    {"autoupdate_interval_end", &kEnd, nullptr, offsetof(UpdaterSettings, autoupdate_interval_end),
        SettingProviderSettingTypeInt},
    {"autoupdate_attempt_delay", &kDelay, nullptr, offsetof(UpdaterSettings, autoupdate_attempt_delay),
        SettingProviderSettingTypeInt},
};
const SettingProviderStructInterface kRecord = {nullptr, kMembers, sizeof(kMembers) / sizeof(kMembers[0])};
// The root has no key and offset 0, so the members' offsets count from the start of
// UpdaterSettings.
const SettingProviderSetting kSettings = {nullptr, &kRecord, nullptr, 0, SettingProviderSettingTypeStruct};

} // namespace

void updater_settings_default(UpdaterSettings* s) {
    *s = UpdaterSettings{};
    // Copied without a length check, so the default must fit into 512 characters and the
    // terminator.
    strcpy(s->check_url, UPDATER_CHECK_URL_DEFAULT);
    strcpy(s->check_channel_id, "release");
    s->check_startup_interval = 600000;
    s->check_interval = 18000000;
    s->autoupdate_enabled = true;
    s->autoupdate_interval_start = 120;
    s->autoupdate_interval_end = 300;
    s->autoupdate_attempt_delay = 300000;
}

bool updater_settings_load(UpdaterSettings* settings) {
    updater_settings_default(settings);
    SettingProvider* provider = setting_provider_alloc(UPDATER_SETTINGS_PATH, UPDATER_SETTINGS_VERSION, nullptr, 0);
    const bool ok = setting_provider_load(provider, &kSettings, settings);
    setting_provider_free(provider);
    return ok;
}

bool updater_settings_save(const UpdaterSettings* settings) {
    // Uses the same path, version and table as loading, so that a saved record can be read back.
    SettingProvider* provider = setting_provider_alloc(UPDATER_SETTINGS_PATH, UPDATER_SETTINGS_VERSION, nullptr, 0);
    const bool ok = setting_provider_save(provider, &kSettings, settings);
    setting_provider_free(provider);
    return ok;
}

const char* updater_settings_directory_url(const UpdaterSettings* settings) {
    // The default is exchanged for the built-in address only here, and the stored setting keeps
    // its text. Any other text is returned as a pointer into `settings`, valid only as long as
    // that struct lives unchanged.
    return strcmp(settings->check_url, UPDATER_CHECK_URL_DEFAULT) == 0 ? UPDATER_BUILTIN_DIRECTORY_URL :
                                                                        settings->check_url;
}
