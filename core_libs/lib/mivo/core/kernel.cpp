#include "mivo/core/kernel.h"

#include "kernel/kernel.h"
#include "mivo/core/check.h"
#include "mivo_hal_cortex.h"

namespace {

constexpr uint32_t kTickFrequencyHz = 1000;
constexpr uint32_t kMicrosecondsPerMillisecond = 1000;

} // namespace

bool mivo_kernel_is_irq_or_masked(void) {
    if(kernel_in_isr()) return true;
    /* A task runs only while the kernel does; its own mask is read without a kernel call. */
    if(kernel_in_task()) return kernel_irq_masked();
    if(!kernel_is_running()) return false;
    return kernel_irq_masked();
}

bool mivo_kernel_is_running(void) {
    return kernel_is_running();
}

uint32_t mivo_kernel_get_tick_frequency(void) {
    return kTickFrequencyHz;
}

uint32_t mivo_ms_to_ticks(uint32_t milliseconds) {
    static_assert(kTickFrequencyHz == 1000, "one tick is one millisecond");
    return milliseconds;
}

uint32_t mivo_get_tick(void) {
    return kernel_tick();
}

uint64_t mivo_get_tick64(void) {
    return kernel_tick64();
}

void mivo_delay_tick(uint32_t ticks) {
    mivo_check(!mivo_kernel_is_irq_or_masked());
    mivo_check(kernel_in_task());
    mivo_check(!kernel_task_is_idle(kernel_task_current()));
    if(ticks == 0) {
        kernel_task_yield();
    } else {
        kernel_task_delay(ticks);
    }
}

void mivo_delay_ms(uint32_t milliseconds) {
    if(mivo_kernel_is_running() && kernel_in_task() && !mivo_kernel_is_irq_or_masked()) {
        // The current tick is already partly over: one tick more guarantees the full span.
        uint32_t ticks = mivo_ms_to_ticks(milliseconds);
        if(ticks != 0 && ticks < MivoWaitForever - 1) ticks += 1;
        mivo_delay_tick(ticks);
    } else {
        // Without the scheduler the wait is counted in cycles; a span whose microseconds do not
        // fit 32 bits would wrap into a much shorter wait.
        mivo_check(milliseconds <= UINT32_MAX / kMicrosecondsPerMillisecond);
        mivo_delay_us(milliseconds * kMicrosecondsPerMillisecond);
    }
}

void mivo_delay_us(uint32_t microseconds) {
    const uint64_t cycles = uint64_t(microseconds) * mivo_hal_cpu_get_cycles_per_us();
    mivo_check(cycles <= UINT32_MAX);
    kernel_busy_wait_us(microseconds);
}

__MivoCriticalInfo __mivo_critical_enter(void) {
    __MivoCriticalInfo info = {};
    info.from_isr = kernel_in_isr();
    /* A task runs only while the kernel does: the common case asks no more. */
    info.kernel_running = !info.from_isr && (kernel_in_task() || kernel_is_running());
    if(info.from_isr) {
        info.isrm = kernel_critical_enter_from_isr();
    } else if(info.kernel_running) {
        kernel_critical_enter();
    } else {
        kernel_irq_disable();
    }
    return info;
}

void __mivo_critical_exit(__MivoCriticalInfo info) {
    if(info.from_isr) {
        kernel_critical_exit_from_isr(info.isrm);
    } else if(info.kernel_running) {
        kernel_critical_exit();
    } else {
        kernel_irq_enable();
    }
}
