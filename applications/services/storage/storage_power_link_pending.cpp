/* A firmware without a power service: the record "power" never appears, so the storage service
 * waits for it for ever and these are never reached. A record "power" without the power
 * service's own link is a build mistake. */
#include "mivo/core/check.h"
#include "storage_power_link.h"

MivoPubSub* storage_power_channel(void* power) {
    (void)power;
    mivo_crash("record power without the power service");
}

bool storage_power_event_is_shutdown(const void* event) {
    (void)event;
    mivo_crash("record power without the power service");
}
