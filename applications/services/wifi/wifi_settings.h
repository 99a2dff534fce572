/* The remembered network in the service's settings file. */
#pragma once

#include "setting_provider/setting_types.h"
#include "wifi.h"

typedef struct {
    WifiCredentials credentials;
    WifiIpConfig ip_config;
} WifiSettings;

/* The settings' descriptor tree (for the file and the fuzzer). */
extern const SettingProviderSetting wifi_settings_v1;

/* The calling thread's app file ("wifi" on the service thread). Load gives defaults when the file
 * is missing or invalid. */
bool wifi_settings_load(WifiSettings* settings);
bool wifi_settings_save(const WifiSettings* settings);
bool wifi_settings_reset(WifiSettings* settings);
