/* The settings app "Ble settings" (app id "ble_settings", menu title "Bluetooth"): pairing mode for
 * a phone, with the device's name on screen, and forgetting the pairing. */
#pragma once

#include <cstdint>

#define BLE_SETTINGS_APP_NAME "Ble settings"
#define BLE_SETTINGS_APP_ID "ble_settings"
#define BLE_SETTINGS_IMAGES "/ext/apps_assets/ble_settings/images/"
#define BLE_SETTINGS_PAIRING_ANIMATION "/ext/apps_assets/ble_settings/animations/ble_pairing_8x8.anim"

/* With a SettingsAppDescriptor: fills its menu line and returns. NULL: runs the app. Always 0. */
int32_t ble_settings_entry(void* arg);
