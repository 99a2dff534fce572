/* A stand-in for the power service's side of the storage coupling: the record "power" holds a
 * FakePower, whose channel carries FakePowerEvent. */
#include "fake_power.h"
#include "storage_power_link.h"

MivoPubSub* storage_power_channel(void* power) {
    return static_cast<FakePower*>(power)->pubsub;
}

bool storage_power_event_is_shutdown(const void* event) {
    return static_cast<const FakePowerEvent*>(event)->type == kFakePowerEventShutdown;
}
