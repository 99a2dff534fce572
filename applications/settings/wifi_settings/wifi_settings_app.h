/* The settings app "Wifi settings" (app id "wifi_settings"): whether the device is connected, to
 * which network and with which address, and forgetting the saved network. Networks are joined
 * through the HTTP API, which the not-connected screen says in words and by a QR code. */
#pragma once

#include <cstdint>

#define WIFI_SETTINGS_APP_NAME "Wifi settings"
#define WIFI_SETTINGS_APP_ID "wifi_settings"

/* With a SettingsAppDescriptor: fills its menu line and returns. NULL: runs the app. Always 0. */
int32_t wifi_settings_entry(void* arg);
