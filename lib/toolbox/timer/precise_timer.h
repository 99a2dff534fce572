/* A deadline counted in processor cycles, for driver waits of microseconds. It spins: use it
 * only where the condition comes true within a few microseconds. */
#pragma once

#include <cstdint>

typedef struct {
    uint32_t start;   /* cycle count at creation */
    uint32_t timeout; /* cycles */
} PreciseTimer;

typedef bool (*PreciseTimerCondition)(void* context);

/* pre: timeout_us in cycles fits 32 bits (crash otherwise). */
PreciseTimer precise_timer_create(uint32_t timeout_us);
bool precise_timer_is_expired(const PreciseTimer* timer);
/* Polls `condition` and the timer without pause; true when the condition held before expiry. */
bool precise_timer_wait_for(const PreciseTimer* timer, PreciseTimerCondition condition, void* context);
