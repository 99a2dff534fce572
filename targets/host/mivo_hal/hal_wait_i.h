/* Waiting on a hardware flag. The simulated peripherals run on host threads, so a short spin
 * that lets the host schedule them usually sees the flag; after that a task sleeps a tick between
 * polls, so the simulated CPU is free and stepped time can move. */
#pragma once

#include <sched.h>

#include <cstdint>

#include "kernel/kernel.h"
#include "mivo/core/base.h"

template <class Ready>
bool hal_wait_until(Ready ready, uint32_t timeout_ms) {
    constexpr int kSpins = 1000;
    /* Most flags are up at the first look (a byte to the back display's controller waits on one
     * each): the clock is read only when the wait is real. */
    if(ready()) return true;
    const KernelTick start = kernel_tick();
    for(int spin = 0;; spin++) {
        if(ready()) return true;
        if(timeout_ms != MivoWaitForever && kernel_tick() - start >= timeout_ms) return false;
        if(spin < kSpins || !kernel_in_task() || !kernel_is_running()) {
            sched_yield();
        } else {
            kernel_task_delay(1);
        }
    }
}
