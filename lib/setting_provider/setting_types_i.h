/* Shared helpers of the setting types. */
#pragma once

#include <cJSON.h>

#include "mivo/core/check.h"
#include "mivo/core/log.h"
#include "setting_provider/setting_provider.h"

#define SETTING_TAG "SettingProvider"

template <typename Interface>
const Interface* setting_interface(const SettingProviderSetting* setting) {
    return static_cast<const Interface*>(setting->interface);
}

/* Puts `item` under `key`: replaces an existing key in its place, else appends. */
void setting_json_set(cJSON* parent, const char* key, cJSON* item);

/* The key's item, or NULL (also for a NULL parent). */
const cJSON* setting_json_get(const cJSON* parent, const char* key);

/* Moves every key of `source` into `target` (replacing equal keys) and deletes `source`. */
void setting_json_merge(cJSON* target, cJSON* source);

/* The name for log lines of settings that may have none. */
const char* setting_display_name(const SettingProviderSetting* setting);

extern const SettingTypeActions setting_actions_bool;
extern const SettingTypeActions setting_actions_int;
extern const SettingTypeActions setting_actions_float;
extern const SettingTypeActions setting_actions_string;
extern const SettingTypeActions setting_actions_custom;
extern const SettingTypeActions setting_actions_enum;
extern const SettingTypeActions setting_actions_union;
extern const SettingTypeActions setting_actions_struct;
extern const SettingTypeActions setting_actions_raw;

/* Enum fields: 1 to 4 bytes, little-endian, zero-extended. */
uint32_t setting_enum_read(const SettingProviderSetting* setting, const void* field);
void setting_enum_write(const SettingProviderSetting* setting, void* field, uint32_t value);
/* Crashes for a malformed enum descriptor (NULL map entries, type size outside 1..4). */
const SettingProviderEnumInterface* setting_enum_interface(const SettingProviderSetting* setting);
