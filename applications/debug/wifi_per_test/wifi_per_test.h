/* The diagnostic app "WiFi PER Test" (app id "wifi_per_test"): the Wi-Fi packet-error-rate test
 * of the co-processor's own test firmware, set up from a list and run through its shell; each
 * test opens its own shell session and stopping it ends the session. */
#pragma once

#include <cstdint>
#include <string>

int32_t wifi_per_test_app(void* arg);

typedef struct {
    const char* mode_work; /* sent as it is */
    uint8_t mode;          /* 0 Tx, 1 Rx */
    uint8_t channel;
    const char* rate;      /* sent as it is */
    uint8_t tx_power;
} WifiPerCliSettings;

extern const WifiPerCliSettings kWifiPerDefaultSettings;

std::string wifi_per_test_commands(const WifiPerCliSettings* settings);
