/* Interrupts and what holds them back: their handlers (run by the CPU thread), critical sections,
 * scheduler suspension, and the halt of everything else for the crash routine. */
#include "kernel_i.h"

#include <pthread.h>

#include <chrono>
#include <thread>

namespace kernel_detail {
constinit thread_local uint32_t t_masks_held = {};
constinit thread_local uint32_t t_masks_generation = {};
} // namespace kernel_detail

using namespace kernel_detail;

namespace {

uint32_t& masks_held_here(Kernel& k) {
    if(t_masks_generation != k.outside_generation) {
        t_masks_generation = k.outside_generation;
        t_masks_held = 0;
    }
    return t_masks_held;
}

/* The crash routine waits this long at most for the other task threads to reach the kernel
 * (a thread stuck in a host call never does). */
constexpr auto kHaltSettle = std::chrono::milliseconds(500);

} // namespace

bool kernel_detail::irq_may_run() {
    Kernel& k = kernel();
    if(k.pending_irqs.empty() || k.irq_disabled != 0 || k.executing != 0 || k.halted || k.isr_active) {
        return false;
    }
    /* No task thread runs task code, so none is in a light call: the nestings are settled. */
    if(k.critical_switched_out != 0) return false;
    return k.current == nullptr || k.current->critical_nesting == 0;
}

void kernel_detail::wake_isr_if_due() {
    if(irq_may_run()) wake_cpu_thread();
}

/* The CPU thread, between two tasks' steps, serves the first pending interrupt on its own stack,
 * as the core does between two instructions: nothing else runs meanwhile. */
void kernel_detail::run_pending_irq(KernelLock& guard) {
    Kernel& k = kernel();
    uint32_t irq = k.pending_irqs.front();
    k.pending_irqs.pop_front();
    k.isr_active = true;
    t_in_isr = true;
    t_isr_number = irq;
    KernelIrqDispatcher dispatcher = k.dispatcher;
    t_in_kernel = false;
    guard.unlock();
    if(dispatcher) dispatcher(irq);
    guard.lock();
    t_in_kernel = true;
    t_in_isr = false;
    t_isr_number = 0;
    k.isr_active = false;
    k.isr_done.notify_all();
    if(k.halted) k.halt_wake.notify_all();
    preempt_if_needed();
    wake_idle_waiters_if_idle();
}

/* A task asks of its own critical sections and masks, which only its own thread changes: no
 * kernel lock, so that code that asks on every call (the log, the IP stack's checks) stays cheap.
 * A task lives within one life of the kernel, so its count needs no generation check. */
bool kernel_irq_masked(void) {
    if(in_task_context()) return t_masks_held > 0 || t_self->critical_nesting > 0;
    Guard g;
    if(masks_held_here(kernel()) > 0) return true;
    return t_self && !t_in_isr && t_self->critical_nesting > 0;
}

/* A task enters with the CPU (the guard waits for it) and with no handler running; from then on
 * no interrupt runs until every task has left its critical sections. Outside threads and the
 * start-up code mask interrupts globally, once no handler runs. */
void kernel_critical_enter(void) {
    if(t_in_isr) return;
    if(Tcb* self = light_begin()) {
        self->critical_nesting++;
        light_done(self);
        return;
    }
    Guard g;
    Kernel& k = kernel();
    if(!t_self) {
        k.isr_done.wait(g.lk, [&k] { return !k.isr_active; });
        k.irq_disabled++;
        masks_held_here(k)++;
        return;
    }
    t_self->critical_nesting++;
}

void kernel_critical_exit(void) {
    if(t_in_isr) return;
    /* With the gate open nothing waits for the outermost exit: no interrupt is pending and no
     * switch is held back. An exit without an enter takes the lock, and fails there. */
    if(Tcb* self = light_begin()) {
        const bool inside = self->critical_nesting > 0;
        if(inside) self->critical_nesting--;
        light_done(self);
        if(inside) return;
    }
    Guard g;
    Kernel& k = kernel();
    if(!t_self) {
        KERNEL_ASSERT(k.irq_disabled > 0);
        if(masks_held_here(k) > 0) masks_held_here(k)--;
        --k.irq_disabled;
        wake_isr_if_due();
        return;
    }
    KERNEL_ASSERT(t_self->critical_nesting > 0);
    if(--t_self->critical_nesting > 0) return;
    wake_isr_if_due();
    if(k.yield_pending && !k.scheduler_suspended) {
        k.yield_pending = false;
        preempt_if_needed();
    }
}

/* In an interrupt nothing else runs on the simulated CPU, so the mask is already in force. */
uint32_t kernel_critical_enter_from_isr(void) {
    return 0;
}

void kernel_critical_exit_from_isr(uint32_t saved) {
    (void)saved;
}

void kernel_irq_disable(void) {
    Guard g;
    kernel().irq_disabled++;
    masks_held_here(kernel())++;
}

void kernel_irq_enable(void) {
    Guard g;
    Kernel& k = kernel();
    if(k.irq_disabled > 0) k.irq_disabled--;
    if(masks_held_here(k) > 0) masks_held_here(k)--;
    wake_isr_if_due();
}

void kernel_scheduler_suspend(void) {
    Guard g;
    kernel().scheduler_suspended++;
}

void kernel_scheduler_resume(void) {
    Guard g;
    Kernel& k = kernel();
    KERNEL_ASSERT(k.scheduler_suspended > 0);
    if(--k.scheduler_suspended == 0 && k.yield_pending) {
        k.yield_pending = false;
        preempt_if_needed();
    }
}

bool kernel_scheduler_is_suspended(void) {
    Guard g;
    return kernel().scheduler_suspended > 0;
}

void kernel_irq_set_dispatcher(KernelIrqDispatcher dispatcher) {
    Guard g;
    kernel().dispatcher = dispatcher;
}

void kernel_irq_pend(uint32_t irq_number) {
    Guard g;
    kernel().pending_irqs.push_back(irq_number);
    /* The running task lets it in at its next kernel call, a light one too. */
    close_light_gate();
    wake_isr_if_due();
}

void kernel_halt_others(void) {
    Kernel& k = kernel();
    /* Not through the guard: the caller must not stop for interrupts or for the CPU. */
    KernelLock guard(k.lock);
    if(!k.initialised || k.halted) return;
    t_in_kernel = true;
    k.halted = true;
    close_light_gate(); /* the others stop at their next kernel call, a light one too */
    t_halt_owner = true;
    Tcb* self = in_task_context() ? t_self : nullptr;
    k.halt_owner = self;
    if(self) {
        if(self->executing) {
            self->executing = false;
            k.executing--;
        }
        /* Preempted while it ran on: it takes the CPU back, the others never run again. */
        if(k.running && k.current != self) give_cpu_to(self);
    }
    k.idle_wake.notify_all();
    auto until = std::chrono::steady_clock::now() + kHaltSettle;
    while((k.executing > 0 || (k.isr_active && !t_in_isr)) && std::chrono::steady_clock::now() < until) {
        k.halt_wake.wait_until(guard, until);
    }
    t_in_kernel = false;
}
