#include "mivo/core/timer.h"

#include <cstdlib>

#include "kernel/kernel.h"
#include "mivo/core/check.h"
#include "mivo/core/kernel.h"

namespace {

constexpr uint32_t kFlushDoneBit = 1u << 0;
// Kernel timers need a period before they are started; start sets the real one.
constexpr KernelTick kInitialPeriod = 1;

} // namespace

struct MivoTimer {
    KernelStaticTimer container;
    MivoTimerCallback cb_func;
    void* cb_context;
};

static KernelTimerHandle timer_handle(MivoTimer* timer) {
    return reinterpret_cast<KernelTimerHandle>(&timer->container);
}

static bool timer_on_timer_task(void) {
    return kernel_in_task() && kernel_task_current() == kernel_timer_task();
}

/* The timer task cannot wait for room in its own command queue: it is the one that empties it. */
static KernelTick timer_command_wait(void) {
    return timer_on_timer_task() ? 0 : KERNEL_WAIT_FOREVER;
}

static void timer_check_context(void) {
    mivo_check(!mivo_kernel_is_irq_or_masked());
}

static void timer_trampoline(KernelTimerHandle handle) {
    auto* timer = static_cast<MivoTimer*>(kernel_timer_get_id(handle));
    if(timer == nullptr) return;
    timer->cb_func(timer->cb_context);
}

MivoTimer* mivo_timer_alloc(MivoTimerCallback callback, MivoTimerType type, void* context) {
    timer_check_context();
    mivo_check(callback);
    mivo_check(type == MivoTimerTypeOnce || type == MivoTimerTypePeriodic);

    auto* timer = static_cast<MivoTimer*>(calloc(1, sizeof(MivoTimer)));
    mivo_check(timer);
    timer->cb_func = callback;
    timer->cb_context = context;

    KernelTimerHandle handle = kernel_timer_create_static(
        nullptr, kInitialPeriod, type == MivoTimerTypePeriodic, timer, timer_trampoline, &timer->container);
    mivo_check(handle == timer_handle(timer));
    return timer;
}

void mivo_timer_free(MivoTimer* timer) {
    timer_check_context();
    mivo_check(timer);
    // Freeing waits for the timer task to let go of the timer: it cannot wait for itself.
    mivo_check(!timer_on_timer_task());

    mivo_check(kernel_timer_delete(timer_handle(timer), KERNEL_WAIT_FOREVER));
    mivo_timer_flush();
    free(timer);
}

MivoStatus mivo_timer_start(MivoTimer* timer, uint32_t ticks) {
    timer_check_context();
    mivo_check(timer);
    mivo_check(ticks != MivoWaitForever);
    mivo_check(ticks > 0);

    // A new period (re)starts the timer, counted from now.
    if(!kernel_timer_change_period(timer_handle(timer), ticks, timer_command_wait())) {
        return MivoStatusErrorResource;
    }
    return MivoStatusOk;
}

MivoStatus mivo_timer_stop(MivoTimer* timer) {
    timer_check_context();
    mivo_check(timer);
    if(!kernel_timer_stop(timer_handle(timer), timer_command_wait())) return MivoStatusErrorResource;
    return MivoStatusOk;
}

static void timer_flush_done(void* context, uint32_t parameter) {
    kernel_event_group_set(static_cast<KernelEventGroupHandle>(context), parameter);
}

void mivo_timer_flush(void) {
    timer_check_context();
    mivo_check(!timer_on_timer_task());

    KernelStaticEventGroup storage;
    KernelEventGroupHandle done = kernel_event_group_create_static(&storage);
    mivo_check(done);
    // The call runs after every command queued before it: the queue is served in order.
    mivo_check(kernel_timer_pend_call(timer_flush_done, done, kFlushDoneBit, KERNEL_WAIT_FOREVER));
    const uint32_t seen = kernel_event_group_wait(done, kFlushDoneBit, true, true, KERNEL_WAIT_FOREVER);
    mivo_check(seen == kFlushDoneBit);
    kernel_event_group_delete(done);
}
