/* A test record of the Wi-Fi service, behind the record name "wifi": its state (published like
 * the service's WifiInfo), wifi_get_info, and disconnect and forget answered from results the
 * test sets. For tests of what follows the Wi-Fi service without the co-processor.
 *
 * create() makes the record (in a body); set_info() publishes on the calling thread, which stands
 * for the Wi-Fi thread. */
#pragma once

#include <cstdint>

#include "wifi.h"

namespace fake_wifi_service {

void create(void);
/* Publishes the new info to the subscribers (in a body). */
void set_info(const WifiInfo& info);
/* A connected info with this network and IPv4 address bytes. */
WifiInfo connected(const char* ssid, uint8_t a, uint8_t b, uint8_t c, uint8_t d);
WifiInfo in_state(WifiState state);

void set_disconnect_result(WifiStatus status);
void set_forget_result(WifiStatus status);
/* wifi_disconnect and wifi_forget calls so far. */
uint32_t disconnects(void);
uint32_t forgets(void);

} // namespace fake_wifi_service
