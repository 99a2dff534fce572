/* Between the settings engine and its file layer. */
#pragma once

#include "setting_provider/setting_provider.h"

/* Drops the tree in hand and makes {"version": current, "values": {}}. */
void setting_provider_internal_fresh_tree(SettingProvider* provider);
/* True while an operation runs (a migration calling load, save or reset). */
bool setting_provider_internal_is_nested(const SettingProvider* provider);
/* Saves or resets into the running tree, or into a fresh one when none runs. */
bool setting_provider_internal_save_tree(SettingProvider* provider, const SettingProviderSetting* setting, const void* value);
void setting_provider_internal_reset_tree(SettingProvider* provider, const SettingProviderSetting* setting, void* value);
