/* The CPU thread: the one host thread every task runs on, each on a fiber of its own, and that
 * serves every interrupt.
 *
 * The thread's loop runs the task that holds the CPU until that task, inside a kernel call, finds
 * the CPU is no longer its own (it blocked, yielded, was preempted or killed) or an interrupt due:
 * the task then switches back to the loop, which serves pending interrupts on its own stack, then
 * goes on with whatever holds the CPU now. Killed tasks that have run unwind first, so that a
 * deletion or a shutdown waits only for their destructors. While the idle task holds the CPU and
 * no interrupt is due the thread sleeps; whoever pends an interrupt or hands the CPU to a task
 * wakes it. When the loop would have nothing to do but go on with another task that has run
 * before, the task switches straight to it and hands it the kernel lock it holds. A hand-over
 * between two tasks is thus one switch of registers on one host thread (two through the loop),
 * and an interrupt from a simulated device one host wake-up at most. */
#include "kernel_i.h"

#include <pthread.h>

#include <cerrno>
#include <thread>

namespace kernel_detail {

namespace {

std::thread g_cpu_thread;
Fiber* g_loop;          /* the CPU thread's own context: its loop */
Fiber* g_finished;      /* a fiber that has ended, freed by the loop once it is off its stack */
thread_local Fiber* t_fiber; /* the fiber the CPU thread runs, NULL in its loop and elsewhere */
thread_local bool t_cpu_thread;

constexpr size_t kMinHostStack = 64 * 1024;
#if defined(ZOLTBAR_SANITIZE)
constexpr size_t kHostStackFactor = 32;
#else
constexpr size_t kHostStackFactor = 8;
#endif

/* What runs next on the CPU thread: a killed task that must unwind, else the task holding the
 * CPU (the idle task runs nothing). */
Tcb* task_to_run() {
    Kernel& k = kernel();
    if(k.dying) return k.dying;
    if(k.stop_threads) return nullptr;
    Tcb* current = k.current;
    /* A killed task runs only from the list above: once it has unwound, its fiber is gone. */
    if(k.running && current && current->fiber && !current->killed && current->state != TaskState::Deleted) {
        return current;
    }
    return nullptr;
}

/* The fiber that switches to another task with the lock held hands the lock over with it. */
bool g_lock_handed_over;

/* Lock held, in `self`'s kernel call: the task to switch to directly, when the loop has nothing
 * to do first (no interrupt to serve, no killed task to unwind) and the task that holds the CPU
 * is another that has run before, so that it waits in run_elsewhere for the lock it gets. */
Tcb* next_without_loop(const Tcb* self) {
    Kernel& k = kernel();
    if(k.dying || irq_may_run()) return nullptr;
    Tcb* next = task_to_run();
    return next && next != self && next->ran ? next : nullptr;
}

void cpu_thread_main() {
    pthread_setname_np(pthread_self(), "cpu");
    t_cpu_thread = true;
    g_loop = fiber_of_this_thread();
    Kernel& k = kernel();
    KernelLock guard(k.lock);
    for(;;) {
        if(irq_may_run()) {
            run_pending_irq(guard);
            continue;
        }
        Tcb* next = task_to_run();
        if(next == nullptr) {
            if(k.stop_threads) break;
            k.cpu_thread_sleeping = true;
            k.cpu_wake.wait(guard);
            k.cpu_thread_sleeping = false;
            continue;
        }
        Fiber* fiber = next->fiber;
        next->ran = true;
        t_fiber = fiber;
        guard.unlock();
        fiber_switch(g_loop, fiber);
        guard.lock();
        t_fiber = nullptr;
        if(g_finished) {
            fiber_destroy(g_finished);
            g_finished = nullptr;
        }
    }
    guard.unlock();
    fiber_forget_this_thread();
    g_loop = nullptr;
    t_cpu_thread = false;
}

/* The base of every task's fiber. The task's thread-locals start clean; a kill unwinds the stack
 * down to here. */
void task_fiber_main(void* argument) {
    Tcb* self = static_cast<Tcb*>(argument);
    Fiber* fiber = self->fiber; /* the task's control block may be gone once it has exited */
    t_self = self;
    t_halt_owner = false;
    t_masks_held = 0;
    t_masks_generation = kernel().outside_generation;
    errno = 0;
    try {
        {
            Guard g; /* waits for the CPU */
            self->started = true;
        }
        self->function(self->argument);
        /* A task function must not return. */
        kernel_fail(__FILE__, __LINE__, "task function returned");
    } catch(const TaskExit& exit) {
        Kernel& k = kernel();
        std::lock_guard<KernelMutex> guard(k.lock);
        if(exit.killed) {
            /* Unwound: whoever deleted the task, or the shutdown, may now destroy it. */
            exit.killed->exited = true;
            k.exit_done.notify_all();
        }
        /* The destructors were the CPU's work: idle, and interrupts, only once they are done. */
        if(--k.executing == 0) {
            wake_isr_if_due();
            wake_idle_waiters_if_idle();
        }
    }
    end_fiber(fiber);
}

} // namespace

void start_cpu_thread() {
    g_cpu_thread = std::thread(cpu_thread_main);
}

void join_cpu_thread() {
    std::thread cpu = std::move(g_cpu_thread);
    if(cpu.joinable()) cpu.join();
}

bool on_cpu_thread() {
    return t_cpu_thread;
}

void run_elsewhere(KernelLock& guard) {
    Fiber* self_fiber = t_fiber;
    KERNEL_ASSERT(t_cpu_thread && self_fiber != nullptr);
    /* What the host keeps per thread is the task's own: it leaves with the task. */
    Tcb* const self = t_self;
    const bool halt_owner = t_halt_owner;
    const uint32_t masks_held = t_masks_held;
    const uint32_t masks_generation = t_masks_generation;
    const int error = errno;
    /* The loop, and the handlers it runs, are no task's context. */
    t_self = nullptr;
    t_halt_owner = false;
    t_masks_held = 0;
    t_in_kernel = false;
    KernelMutex& lock = *guard.release();
    if(Tcb* next = next_without_loop(self)) {
        /* Nothing for the loop to do: the task that holds the CPU now goes on at once, with the
         * lock this one held (it is suspended in here and takes the lock over below). */
        t_fiber = next->fiber;
        g_lock_handed_over = true;
        fiber_switch(self_fiber, next->fiber);
    } else {
        lock.unlock();
        fiber_switch(self_fiber, g_loop);
    }
    if(g_lock_handed_over) {
        g_lock_handed_over = false;
    } else {
        lock.lock();
    }
    guard = KernelLock(lock, std::adopt_lock);
    t_in_kernel = true;
    t_fiber = self_fiber;
    t_self = self;
    t_halt_owner = halt_owner;
    t_masks_held = masks_held;
    t_masks_generation = masks_generation;
    errno = error;
}

void wake_cpu_thread() {
    Kernel& k = kernel();
    if(k.cpu_thread_sleeping) k.cpu_wake.notify_one();
}

void add_dying(Tcb* task) {
    Kernel& k = kernel();
    Tcb** tail = &k.dying;
    while(*tail) {
        if(*tail == task) return;
        tail = &(*tail)->dying_next;
    }
    task->dying_next = nullptr;
    *tail = task;
    wake_cpu_thread();
}

void create_task_fiber(Tcb* task) {
    size_t host_size = task->stack_bytes * kHostStackFactor;
    if(host_size < kMinHostStack) host_size = kMinHostStack;
    task->fiber = fiber_create(host_size, kStackPaint, task_fiber_main, task);
    task->host_stack_low = fiber_stack_low(task->fiber);
    task->host_stack_size = fiber_stack_size(task->fiber);
}

void end_fiber(Fiber* fiber) {
    {
        std::lock_guard<KernelMutex> guard(kernel().lock);
        g_finished = fiber;
    }
    fiber_exit_to(fiber, g_loop);
}

/* Unwinds from the killed task's current kernel call; the stack's destructors run as outside
 * code (t_self is gone), so a kernel call among them neither blocks nor exits again. */
[[noreturn]] void exit_task_thread(KernelLock& guard, Tcb* self) {
    Kernel& k = kernel();
    for(Tcb** p = &k.dying; *p; p = &(*p)->dying_next) {
        if(*p == self) {
            *p = self->dying_next;
            break;
        }
    }
    self->dying_next = nullptr;
    k.executing++; /* its destructors run as task code does, until the fiber's base */
    t_self = nullptr;
    t_in_kernel = false;
    guard.unlock();
    throw TaskExit{self};
}

} // namespace kernel_detail
