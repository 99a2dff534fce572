/*
 * Elapsed time is the unsigned difference from the start tick, so counter wrap does no harm: start
 * 4294967290, now 4, elapsed 10.
 */
#include "toolbox/timer/coarse_timer.h"

#include "mivo/core/check.h"
#include "mivo/core/kernel.h"

CoarseTimer coarse_timer_create(uint32_t timeout_ms) {
    return CoarseTimer{mivo_get_tick(), mivo_ms_to_ticks(timeout_ms)};
}

bool coarse_timer_is_expired(const CoarseTimer* timer) {
    mivo_check(timer);
    return mivo_get_tick() - timer->start >= timer->timeout;
}
