/*
 * The BLE service: the application side of the Bluetooth LE radio on the network co-processor.
 *
 * It asks the co-processor to initialise, advertise (enable), stop (disable) and forget its
 * pairings, pushes the device name, follows the link status the co-processor reports, and
 * mirrors four GATT services (Device Information, Battery, a Nordic-style UART and an HM10-style
 * UART) whose characteristic values are kept in step in both directions over the channel Ble.
 * The "enabled" choice is kept in the service's settings file and restored at start.
 *
 * The command calls block their caller until the co-processor answered, but never longer than
 * kBleApiWaitMs: a silent co-processor gives false. None may be called from the BLE thread (the
 * status channel's subscribers and the UART callbacks run there).
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include "mivo/core/pubsub.h"

#define BLE_RECORD "ble"
#define BLE_SETTINGS_PATH "/data/settings.json"
#define BLE_SETTINGS_VERSION 1

/* The longest a command call waits for the co-processor. */
constexpr uint32_t kBleApiWaitMs = 3000;

typedef enum : uint8_t {
    BleServiceStatusReset = 0,
    BleServiceStatusInitialization = 1,
    BleServiceStatusReady = 2, /* initialised, not advertising */
    BleServiceStatusAdvertising = 3,
    /* A phone is linked, not (yet) over a bonded, encrypted link. */
    BleServiceStatusConnectable = 4,
    /* A paired phone is linked: only now do the tunnel and the stream serve it. */
    BleServiceStatusConnected = 5,
    BleServiceStatusError = 6,
} BleServiceStatus;

/* What the status channel carries (19 bytes). */
typedef struct {
    BleServiceStatus status;
    char remote_device_address[18]; /* the connected peer, NUL-terminated; all zero when none */
} BleState;

typedef enum : uint8_t {
    BleUartChannelNordic = 0,
    BleUartChannelHm10 = 1,
} BleUartChannel;

typedef struct Ble Ble;

/* A characteristic's value changed on the phone's side (BLE thread; data valid during the call). */
typedef void (*BleUpdateCallback)(size_t size, const uint8_t* data, void* context);
/* The co-processor took a value this side wrote (BLE thread). */
typedef void (*BleTxDoneCallback)(void* context);

/* Service entry (thread "BleSrv"); never returns. */
int32_t ble_srv(void* context);

/* GetStatus: the co-processor's view of the link. */
bool ble_get_state(Ble* ble, BleState* state);
/* Enable (advertise) and Disable; each saves the choice when it succeeded. */
bool ble_start(Ble* ble);
bool ble_stop(Ble* ble);
/* Forgets every pairing; false while not initialised or in error. */
bool ble_forget(Ble* ble);

/* The status channel of BleState messages; subscribers run on the BLE thread. */
MivoPubSub* ble_get_pubsub(Ble* ble);

/* Writes the channel's Tx characteristic (at most 237 bytes). False when the previous value is
 * still unacknowledged after 250 ms. */
bool ble_uart_tx_data(Ble* ble, BleUartChannel channel, const uint8_t* data, size_t size);
void ble_uart_set_rx_callback(Ble* ble, BleUartChannel channel, BleUpdateCallback callback, void* context);
void ble_uart_set_tx_done_callback(Ble* ble, BleUartChannel channel, BleTxDoneCallback callback, void* context);
/* "Uart Cnt" of the Nordic UART: the phone's writes, and this side's value. */
void ble_uart_set_session_callback(Ble* ble, BleUpdateCallback callback, void* context);
bool ble_uart_session_set_value(Ble* ble, uint32_t value);
