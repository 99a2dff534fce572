/* The Wi-Fi service's coupling with the power service: it disconnects on Shutdown. */
#include "mivo/core/check.h"
#include "power.h"
#include "wifi_power_link.h"

MivoPubSub* wifi_power_channel(void* power) {
    return power_get_pubsub(static_cast<Power*>(power));
}

bool wifi_power_event_is_shutdown(const void* event) {
    mivo_check(event != nullptr);
    return static_cast<const PowerEvent*>(event)->type == PowerEventShutdown;
}
