/*
 * Casts the untyped record to the Wi-Fi service and returns its state.
 */
#include "mqtt_wifi_link.h"

#include "wifi.h"

MivoState* mqtt_wifi_link_state(void* wifi_record) {
    return wifi_get_state(static_cast<Wifi*>(wifi_record));
}
