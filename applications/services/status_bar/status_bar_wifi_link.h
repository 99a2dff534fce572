/* What the status bar needs of the Wi-Fi service, which defines these beside its entry: the bar
 * knows the service's record only as a pointer, so it builds without the service's headers. */
#pragma once

#include <cstdint>

#include "mivo/core/state.h"

#define STATUS_BAR_WIFI_RECORD "wifi"

/* The Wi-Fi service's values of its connection state. */
enum : uint8_t {
    StatusBarWifiStateUnknown = 0,
    StatusBarWifiStateDisconnected = 1,
    StatusBarWifiStateConnected = 2,
    StatusBarWifiStateConnecting = 3,
    StatusBarWifiStateDisconnecting = 4,
    StatusBarWifiStateReconnecting = 5,
};

/* The observable connection information of the record "wifi". */
MivoState* status_bar_wifi_state(void* wifi);
/* The connection state of one value of that state. */
uint8_t status_bar_wifi_state_of(const void* info);
