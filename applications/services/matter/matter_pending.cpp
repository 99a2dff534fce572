/* A firmware without a Matter service: its record never exists, so nobody reaches its channel. */
#include "matter.h"

#include "mivo/core/check.h"

MivoPubSub* matter_get_pubsub(Matter* matter) {
    (void)matter;
    mivo_crash("Matter: no service");
    return nullptr;
}
