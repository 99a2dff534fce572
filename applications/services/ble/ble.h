/* The BLE service's public face. This header so far holds what the services that follow it
 * need: its record, its state and its channel; the service itself provides the functions. */
#pragma once

#include <cstdint>

#include "mivo/core/pubsub.h"

#define BLE_RECORD "ble"

typedef enum : uint8_t {
    BleServiceStatusReset = 0,
    BleServiceStatusInitialization = 1,
    BleServiceStatusReady = 2, /* initialised, not advertising */
    BleServiceStatusAdvertising = 3,
    BleServiceStatusConnectable = 4,
    BleServiceStatusConnected = 5,
    BleServiceStatusError = 6,
} BleServiceStatus;

/* What the status channel carries (19 bytes). */
typedef struct {
    BleServiceStatus status;
    char remote_device_address[18]; /* the connected peer, NUL-terminated; all zero when none */
} BleState;

typedef struct Ble Ble;

/* The status channel of BleState messages; subscribers run on the BLE service's thread. */
MivoPubSub* ble_get_pubsub(Ble* ble);
