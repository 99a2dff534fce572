/* A firmware without a Wi-Fi service: nothing to follow. */
#include "status_bar_wifi_link.h"

MivoState* status_bar_wifi_state(void* wifi) {
    (void)wifi;
    return nullptr;
}

uint8_t status_bar_wifi_state_of(const void* info) {
    (void)info;
    return StatusBarWifiStateUnknown;
}
