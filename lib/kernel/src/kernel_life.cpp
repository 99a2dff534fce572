/* The life of the kernel (hooks, start, shutdown), the calling context, and kernel assertions. */
#include "kernel_i.h"

#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace kernel_detail {

constinit thread_local bool t_in_kernel = {};
constinit thread_local Tcb* t_self = {};
constinit thread_local bool t_in_isr = {};
constinit thread_local uint32_t t_isr_number = {};
constinit thread_local bool t_halt_owner = {};

Kernel g_kernel;

namespace {
KernelHooks g_hooks;
} // namespace

KernelHooks& hooks() {
    return g_hooks;
}

Tcb* current_task_checked(const char* caller) {
    if(t_self == nullptr || t_in_isr) kernel_fail(__FILE__, __LINE__, caller);
    return t_self;
}

[[noreturn]] void kernel_fail(const char* file, int line, const char* expression) {
    if(t_in_kernel) {
        t_in_kernel = false;
        g_kernel.lock.unlock();
    }
    if(g_hooks.assert_failed) g_hooks.assert_failed(file, line, expression);
    std::fprintf(stderr, "kernel assertion failed: %s at %s:%d\n", expression, file, line);
    std::abort();
}

} // namespace kernel_detail

using namespace kernel_detail;

void kernel_set_hooks(const KernelHooks* hooks) {
    g_hooks = hooks ? *hooks : KernelHooks{};
}

void kernel_init(KernelClockMode mode) {
    void* idle_stack = alloc_idle_stack();
    {
        Guard g;
        Kernel& k = kernel();
        KERNEL_ASSERT(!k.initialised);
        k.mode = mode;
        set_host_epoch_now();
        k.stepped_now = 0;
        k.initialised = true;
        k.init_thread = pthread_self();
        k.has_init_thread = true;
        k.stop_threads = false;
        create_idle_task(idle_stack);
    }
    timers_init();
}

static void start_scheduler() {
    {
        Guard g;
        KERNEL_ASSERT(kernel().initialised && !kernel().running);
    }
    timers_start();
    Guard g;
    Kernel& k = kernel();
    start_cpu_thread();
    if(k.mode == KernelClockReal) start_clock_thread();
    set_host_epoch_now();
    k.running = true;
    k.current = nullptr;
    reschedule();
    wake_cpu_thread();
}

void kernel_start(void) {
    start_scheduler();
    Guard g;
    kernel().exit_done.wait(g.lk, [] { return !kernel().running; });
}

void kernel_start_background(void) {
    start_scheduler();
}

void kernel_shutdown(void) {
    Kernel& k = kernel();
    /* The tasks it waits for run on the CPU thread. */
    KERNEL_ASSERT(!on_cpu_thread());
    {
        Guard g;
        if(!k.initialised) return;
        close_light_gate(); /* every task ends at its next kernel call, a light one too */
        for(Tcb* t = k.all_tasks; t; t = t->all_next) {
            if(t->is_idle) continue;
            t->killed = true;
            if(!t->ran) {
                t->exited = true; /* it never ran: nothing to unwind */
                continue;
            }
            t->cpu.notify_all();
            add_dying(t);
        }
        for(;;) {
            bool all_gone = true;
            for(Tcb* t = k.all_tasks; t; t = t->all_next) {
                if(!t->is_idle && !t->exited) all_gone = false;
            }
            if(all_gone) break;
            /* Tasks waiting for a handler or the CPU wake on their own condition; the timed wait
             * catches a thread that reaches the kernel only later. */
            k.isr_done.notify_all();
            k.exit_done.wait_for(g.lk, std::chrono::milliseconds(10));
        }
        for(Tcb* t = k.all_tasks; t;) {
            Tcb* next = t->all_next;
            if(t->fiber && !t->ran) fiber_destroy(t->fiber);
            t->~Tcb();
            t = next;
        }
        k.dying = nullptr;
        k.stop_threads = true;
        k.cpu_wake.notify_all();
        k.clock_thread_wake.notify_all();
        k.clock_wake.notify_all();
    }
    join_cpu_thread();
    join_clock_thread();
    {
        Guard g;
        k.pending_irqs.clear();
        k.sleepers = nullptr;
        bool was_running = k.running;
        k.running = false;
        k.initialised = false;
        k.current = nullptr;
        k.all_tasks = nullptr;
        k.idle = nullptr;
        for(auto& h : k.ready_head) h = nullptr;
        for(auto& t : k.ready_tail) t = nullptr;
        k.ready_levels = 0;
        k.scheduler_suspended = 0;
        k.yield_pending = false;
        k.executing = 0;
        k.critical_switched_out = 0;
        k.irq_disabled = 0;
        k.isr_active = false;
        k.halted = false;
        k.halt_owner = nullptr;
        k.world_busy = 0;
        k.has_init_thread = false;
        k.dispatcher = nullptr;
        timers_reset();
        if(was_running) k.exit_done.notify_all();
        k.outside_generation++;
        k.clock_wake.notify_all();
    }
    t_halt_owner = false;
}

bool kernel_is_initialised(void) {
    Guard g;
    return kernel().initialised;
}

bool kernel_is_running(void) {
    /* The gate is open only while the kernel runs, and it closes before the kernel stops: a task
     * that finds it open for itself has its answer, with nothing to announce (it changes
     * nothing). */
    Tcb* self = t_self;
    if(self && !t_in_isr && !t_halt_owner && g_light_gate.load(std::memory_order_acquire) == self) return true;
    Guard g;
    return kernel().running;
}

KernelClockMode kernel_clock_mode(void) {
    Guard g;
    return kernel().mode;
}

bool kernel_in_isr(void) {
    return t_in_isr;
}

uint32_t kernel_isr_number(void) {
    return t_in_isr ? t_isr_number : 0;
}

bool kernel_in_task(void) {
    return in_task_context();
}

bool kernel_in_pre_scheduler(void) {
    Guard g;
    Kernel& k = kernel();
    return k.initialised && !k.running && k.has_init_thread && pthread_equal(pthread_self(), k.init_thread);
}
