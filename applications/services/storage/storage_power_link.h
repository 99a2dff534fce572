/* What the storage service needs of the power service. A firmware without a power service links
 * storage_power_link_pending.cpp; the power service brings its own definitions. */
#pragma once

#include "mivo/core/pubsub.h"

/* The event channel of the record "power". */
MivoPubSub* storage_power_channel(void* power);
/* The power event announces the shutdown. */
bool storage_power_event_is_shutdown(const void* event);
