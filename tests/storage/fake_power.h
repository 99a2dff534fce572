#pragma once

#include <cstdint>

#include "mivo/core/pubsub.h"

struct FakePower {
    MivoPubSub* pubsub;
};

struct FakePowerEvent {
    uint8_t type;
};

/* The power service's event numbers that matter here. */
constexpr uint8_t kFakePowerEventChargingStateUpdate = 8;
constexpr uint8_t kFakePowerEventShutdown = 11;
