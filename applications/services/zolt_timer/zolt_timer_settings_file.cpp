/* The timer's files on the card, through the settings engine. */
#include "mivo/core/log.h"
#include "setting_provider/setting_provider.h"
#include "zolt_timer_settings.h"

namespace {

// Moves the timer's two kinds of record between memory and their JSON files. Each call allocates a
// provider for one path and version, does its work and frees it before returning, so nothing is
// held between calls. Loading a profile slot can also write to its file, when the slot rule
// replaces an unusable profile; loading the saved state only reads.
constexpr const char* kTag = "ZoltTimer";

} // namespace

bool zolt_timer_settings_load(ZoltTimerProfileId id, ZoltTimerSettings* settings) {
    SettingProvider* provider = setting_provider_alloc(zolt_timer_settings_path(id), ZOLT_TIMER_SETTINGS_VERSION, nullptr, 0);
    bool ok = setting_provider_load(provider, zolt_timer_settings_setting(), settings);
    if(zolt_timer_settings_apply_slot_rule(id, settings)) {
        MIVO_LOG_I(kTag, "Default %s profile installed", zolt_timer_get_profile_name(id));
        // The save stands before "&& ok" so that it runs even after a failed load. A failed load
        // followed by a good save still returns false, although the record now holds the slot's
        // defaults.
        ok = setting_provider_save(provider, zolt_timer_settings_setting(), settings) && ok;
    }
    setting_provider_free(provider);
    return ok;
}

bool zolt_timer_settings_save(ZoltTimerProfileId id, const ZoltTimerSettings* settings) {
    SettingProvider* provider = setting_provider_alloc(zolt_timer_settings_path(id), ZOLT_TIMER_SETTINGS_VERSION, nullptr, 0);
    const bool ok = setting_provider_save(provider, zolt_timer_settings_setting(), settings);
    setting_provider_free(provider);
    return ok;
}

bool zolt_timer_saved_state_load(ZoltTimerSavedState* state) {
    SettingProvider* provider = setting_provider_alloc(ZOLT_TIMER_STATE_PATH, ZOLT_TIMER_SETTINGS_VERSION, nullptr, 0);
    const bool ok = setting_provider_load(provider, zolt_timer_saved_state_setting(), state);
    setting_provider_free(provider);
    return ok;
}

bool zolt_timer_saved_state_save(const ZoltTimerSavedState* state) {
    SettingProvider* provider = setting_provider_alloc(ZOLT_TIMER_STATE_PATH, ZOLT_TIMER_SETTINGS_VERSION, nullptr, 0);
    const bool ok = setting_provider_save(provider, zolt_timer_saved_state_setting(), state);
    setting_provider_free(provider);
    return ok;
}
