/* A deadline counted in kernel ticks (1 ms): cheap, for waits of milliseconds and more. */
#pragma once

#include <cstdint>

typedef struct {
    uint32_t start;   /* tick at creation */
    uint32_t timeout; /* ticks */
} CoarseTimer;

CoarseTimer coarse_timer_create(uint32_t timeout_ms);
/* Tick now - start >= timeout (wrap-safe). */
bool coarse_timer_is_expired(const CoarseTimer* timer);
