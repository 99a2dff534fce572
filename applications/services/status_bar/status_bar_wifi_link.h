/* What the status bar needs of the Wi-Fi service. A firmware without a Wi-Fi service links
 * status_bar_wifi_link_pending.cpp; the Wi-Fi service brings its own definitions. */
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

/* The observable connection information of the record "wifi"; NULL when the firmware has no
 * Wi-Fi service. */
MivoState* status_bar_wifi_state(void* wifi);
/* The connection state of one value of that state. */
uint8_t status_bar_wifi_state_of(const void* info);
