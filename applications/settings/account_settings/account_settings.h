/* The settings app "Account settings" (app id "account_settings"): links the device to a cloud
 * account with a PIN typed on the account web site, and unlinks it. The linking itself is the
 * MQTT service's. */
#pragma once

#include <cstdint>

#define ACCOUNT_SETTINGS_APP_NAME "Account settings"
#define ACCOUNT_SETTINGS_APP_ID "account_settings"
/* The cloud account web site the linking screen names. */
#define ACCOUNT_SETTINGS_SITE "account.zoltbar.example"

/* With a SettingsAppDescriptor: fills its menu line and returns. NULL: runs the app. Always 0. */
int32_t account_settings_entry(void* arg);
