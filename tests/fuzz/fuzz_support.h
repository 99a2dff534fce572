/* What every fuzz target needs of the runtime: a kernel in stepped time that never runs, so
 * the code under test runs on the calling thread and its log lines go nowhere. */
#pragma once

#include "kernel/kernel.h"
#include "mivo/core/log.h"
#include "mivo/core/thread.h"

inline void fuzz_runtime_init() {
    kernel_init(KernelClockStepped);
    mivo_thread_init();
    mivo_log_init();
}
