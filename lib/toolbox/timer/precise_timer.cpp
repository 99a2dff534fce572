/*
 * Times short waits by unsigned difference from a starting cycle count, which stays right across
 * one wrap of the 32-bit counter.
 */
#include "toolbox/timer/precise_timer.h"

#include "mivo/core/check.h"
#include "mivo_hal_cortex.h"

PreciseTimer precise_timer_create(uint32_t timeout_us) {
    // Multiplied in 64 bits so the check sees the true product: at 100 cycles per microsecond,
    // 42949672 passes and 42949673 is refused.
    const uint64_t cycles = uint64_t(timeout_us) * mivo_hal_cpu_get_cycles_per_us();
    mivo_check(cycles <= UINT32_MAX);
    return PreciseTimer{mivo_hal_cpu_get_cycle_count(), uint32_t(cycles)};
}

bool precise_timer_is_expired(const PreciseTimer* timer) {
    mivo_check(timer);
    return mivo_hal_cpu_get_cycle_count() - timer->start >= timer->timeout;
}

bool precise_timer_wait_for(const PreciseTimer* timer, PreciseTimerCondition condition, void* context) {
    mivo_check(timer && condition);
    while(true) {
        // Tested before the clock, so even a zero timeout polls the condition once.
        if(condition(context)) return true;
        if(precise_timer_is_expired(timer)) return false;
    }
}
