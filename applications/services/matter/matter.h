/* The Matter service's public face. This header so far holds what the services that follow it
 * need: its record and its channel of events; the service itself provides the functions. */
#pragma once

#include <cstdint>

#include "mivo/core/pubsub.h"

#define MATTER_RECORD "matter"

typedef struct Matter Matter;

typedef enum : uint8_t {
    MatterEventTypeCommissioning = 0,
    MatterEventTypeFabricCountChanged = 1,
    MatterEventTypeWillReboot = 2,
} MatterEventType;

/* The message of the channel: the type, then the commissioning status or the fabric count. */
typedef struct {
    MatterEventType type;
    union {
        struct {
            uint8_t status;
        } commissioning;
        uint8_t fabric_count;
    };
} MatterEvent;

/* The channel of MatterEvents; subscribers run on the Matter service's thread. */
MivoPubSub* matter_get_pubsub(Matter* matter);
