/* The settings app "System Settings" (app id "system_settings"): shut down, restart, live battery
 * and USB readings, developer mode and factory reset. */
#pragma once

#include <cstdint>

#define SYSTEM_SETTINGS_APP_NAME "System Settings"
#define SYSTEM_SETTINGS_APP_ID "system_settings"

/* With a SettingsAppDescriptor: fills its menu line and returns. NULL: runs the app. Always 0. */
int32_t system_settings_entry(void* arg);
