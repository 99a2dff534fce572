/* The BLE service as the BLE settings app sees it: the link state (copied under a lock, since the
 * BLE thread updates it while the app thread reads it), the device name, the 300 s pairing window,
 * and starting, stopping and forgetting. */
#pragma once

#include <cstdint>

#include "ble.h"
#include "mivo/core/string.h"

typedef enum : uint8_t {
    BleModelStateEventBleChanged = 0,
    BleModelStateEventNameChanged = 1,
    BleModelStateEventPairingTimeout = 2,
} BleModelStateEvent;

/* Runs on the BLE thread, the device-name thread or the timer task: it only posts. */
typedef void (*BleModelStateCallback)(BleModelStateEvent event, void* context);

typedef struct BleModel BleModel;

#define BLE_MODEL_PAIRING_TICKS 300000u

/* Opens "device_name" and "ble", reads the state once and follows both channels. */
BleModel* ble_model_alloc(void);
void ble_model_free(BleModel* model);

/* NULL clears; returns once no earlier callback is still running. */
void ble_model_set_state_callback(BleModel* model, BleModelStateCallback callback, void* context);
BleState ble_model_get_state(BleModel* model);
/* A phone is linked: Connectable or Connected. */
bool ble_model_is_device_paired(BleModel* model);
/* The state could be read when the model was made, or a report has come since. */
bool ble_model_ready(BleModel* model);
void ble_model_get_name(BleModel* model, MivoString* out);

/* Advertises and opens the pairing window; the window opens only when the service agreed. */
bool ble_model_start(BleModel* model);
/* Stops advertising and closes the window. */
bool ble_model_stop(BleModel* model);
bool ble_model_forget(BleModel* model);

/* The menu icon names (no folder) for a status. */
const char* ble_model_front_icon(BleServiceStatus status);
const char* ble_model_back_icon(BleServiceStatus status);
