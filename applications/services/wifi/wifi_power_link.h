/* What the Wi-Fi service needs of the power service. The firmware links wifi_power_link.cpp
 * (the power service's own channel); a test program may define these itself. */
#pragma once

#include "mivo/core/pubsub.h"

#define WIFI_POWER_RECORD "power"

/* The event channel of the record "power". */
MivoPubSub* wifi_power_channel(void* power);
/* The power event announces the shutdown. */
bool wifi_power_event_is_shutdown(const void* event);
