/* The settings app "Firmware Settings" (app id "firmware_settings"): checks the update server for
 * a newer firmware, offers to install it, and edits the automatic-update settings. The update
 * work is the updater service's. */
#pragma once

#include <cstdint>

#define FIRMWARE_SETTINGS_APP_NAME "Firmware Settings"
#define FIRMWARE_SETTINGS_APP_ID "firmware_settings"

/* A failed check is tried again after this long, doubling each time, until the check has run
 * for FIRMWARE_SETTINGS_CHECK_LIMIT_MS. */
#define FIRMWARE_SETTINGS_RETRY_FIRST_MS 500u
#define FIRMWARE_SETTINGS_CHECK_LIMIT_MS 10000u

/* With a SettingsAppDescriptor: fills its menu line and returns. NULL: runs the app. Always 0. */
int32_t firmware_settings_entry(void* arg);
