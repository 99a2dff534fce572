/* The diagnostic app "Ble PER Test" (app id "ble_per_test"): the BLE packet-error-rate test of
 * the co-processor's own test firmware, set up from a list and run through its shell. Leaving
 * the app reboots the device (the test firmware leaves the radio in its test state). */
#pragma once

#include <cstdint>
#include <string>

int32_t ble_per_test_app(void* arg);

/* The settings, one byte each, as sent. */
typedef struct {
    uint8_t mode_work;
    uint8_t mode;
    uint8_t channel;
    uint8_t rate;
    uint8_t payload_len;
    uint8_t payload_type;
    uint8_t hopping;
    uint8_t tx_power;
} BlePerCliSettings;

extern const BlePerCliSettings kBlePerDefaultSettings;

/* The block that sets the test up and starts it. */
std::string ble_per_test_commands(const BlePerCliSettings* settings);
