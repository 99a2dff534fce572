/* How the MQTT service reaches the Wi-Fi service's state (of WifiInfo) from the record opened as
 * "wifi". A program that defines this function itself (a test with a stand-in record) never
 * pulls in the Wi-Fi service. */
#pragma once

#include "mivo/core/state.h"

MivoState* mqtt_wifi_link_state(void* wifi_record);
