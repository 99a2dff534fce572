/* The timer's files, kept through the typed settings engine (version 1 each): one file per
 * profile slot ("/data/settings_zolt.json", "/data/settings_custom.json") and the saved state
 * ("/data/state.json"). "/data" is the timer service's own folder. */
#pragma once

#include "setting_provider/setting_types.h"
#include "zolt_timer_types.h"

#define ZOLT_TIMER_SETTINGS_VERSION 1
#define ZOLT_TIMER_STATE_PATH "/data/state.json"

/* What a slot's file keeps. */
typedef struct {
    ZoltTimerProfile profile;
    bool is_demo_mode_enabled;
} ZoltTimerSettings;

/* What the saved state keeps. */
typedef struct {
    ZoltTimerSnapshot snapshot;
} ZoltTimerSavedState;

/* Descriptor trees of the two records (nameless top-level structs). */
const SettingProviderSetting* zolt_timer_settings_setting(void);
const SettingProviderSetting* zolt_timer_saved_state_setting(void);

/* pre: id < ZoltTimerProfileIdMax. */
const char* zolt_timer_settings_path(ZoltTimerProfileId id);
/* The slot's built-in defaults. */
void zolt_timer_settings_defaults(ZoltTimerProfileId id, ZoltTimerSettings* settings);
/* A slot without a timer mode, theme or card id is no usable slot: replaces it whole by the
 * slot's defaults and returns true (the caller writes the file). */
bool zolt_timer_settings_apply_slot_rule(ZoltTimerProfileId id, ZoltTimerSettings* settings);
/* A NotStarted snapshot with the zero card id, an empty app configuration and timestamp 0. */
void zolt_timer_saved_state_defaults(ZoltTimerSavedState* state);

/* On the owner's thread (its app id names the "/data" folder). Load fills the record (defaults
 * where needed, the slot rule applied and written back); false when the file could not be used
 * or written. */
bool zolt_timer_settings_load(ZoltTimerProfileId id, ZoltTimerSettings* settings);
bool zolt_timer_settings_save(ZoltTimerProfileId id, const ZoltTimerSettings* settings);
bool zolt_timer_saved_state_load(ZoltTimerSavedState* state);
bool zolt_timer_saved_state_save(const ZoltTimerSavedState* state);
