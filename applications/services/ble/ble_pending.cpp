/* A firmware without a BLE service: its record never exists, so nobody reaches its channel. */
#include "ble.h"

#include "mivo/core/check.h"

MivoPubSub* ble_get_pubsub(Ble* ble) {
    (void)ble;
    mivo_crash("Ble: no service");
    return nullptr;
}
