/* Kernel internals shared by the scheduler, the tasks, the interrupts, the clock, the objects and
 * the timer task. Everything in `Kernel` and in every `Tcb` is guarded by `Kernel::lock`, except
 * what a context reads of itself without it: its task (`t_self` and the other thread-locals), its
 * own `Tcb::critical_nesting` (which only the task itself changes: under the lock, or in a light
 * call, see below) and the masks it holds.
 *
 * Every task runs on a fiber of its own (kernel_fiber.h), and every fiber on the one CPU thread
 * (kernel_cpu.cpp): a task switches away only from inside a kernel call, to the CPU thread's loop
 * with the lock let go (the loop goes on with the task that holds the CPU), or straight to that
 * task with the lock handed over when the loop has nothing to do first. A task's thread-locals
 * (`t_self`, `t_halt_owner`, the masks it holds, errno) go with it across the switch.
 *
 * Light calls. The calls a task makes most often and that never block (critical sections, the
 * tick, queries of objects, and the takes, gives, sends, receives, sets and notifications that
 * neither wake nor block a task) skip the lock and the wait for the CPU while the light gate is
 * open for the calling task: it is open only for the task that holds the CPU, only while
 * nothing waits for that task's next kernel call (a pending interrupt, a switch held back by a
 * critical section, a halt, a shutdown), and it closes before another thread looks at or changes
 * kernel state (an outside thread's kernel call, the clock thread, a switch of the running task).
 * So a light call has the objects and the task's own state to itself, as a locked call has. The
 * task announces a light call (`Tcb::in_light`) and then looks at the gate; the other thread
 * closes the gate and then waits until the announcement is withdrawn: one of the two always sees
 * the other, so a light call either backs off to the locked path or is over before the other
 * thread goes on. Only the task's own thread opens the gate, on its way back to task code;
 * interrupt handlers run on that thread between two steps of the tasks, never inside a call. */
#pragma once

#include "kernel/kernel.h"
#include "kernel_fiber.h"
#include "kernel_lock.h"

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>

namespace kernel_detail {

struct Tcb;
struct Mutex;

/* Tasks waiting on one object, highest priority first, FIFO among equals. */
struct WaitList {
    Tcb* head;
    Tcb* tail;
    Mutex* mutex; /* the mutex whose waiters these are: their priority passes to its holder */
};

/* What the scheduler knows of a mutex, for priority inheritance. */
struct Mutex {
    Tcb* holder;
    /* The holder was deleted: it stays the reported holder, but no task (not even a later one
     * at the same address) holds the mutex any more. */
    bool orphaned;
    Mutex* held_next; /* the holder's other mutexes */
    WaitList waiters;
};

/* A mutex taken before the scheduler starts belongs to this marker, never a task. */
inline Tcb* const kPreSchedulerOwner = reinterpret_cast<Tcb*>(uintptr_t{1});

enum class TaskState : uint8_t { Ready, Blocked, Suspended, Deleted };

constexpr uint64_t kNoDeadline = UINT64_MAX;

struct Tcb {
    uint32_t magic;
    char name[KERNEL_TASK_NAME_LEN];
    KernelTaskFunction function;
    void* argument;
    KernelPriority base_priority;
    KernelPriority priority;
    TaskState state;
    bool is_idle;
    bool demoted; /* its priority fell while it held the CPU: it goes behind its equals */

    /* Ready list links (the running task is in no ready list). */
    Tcb* ready_next;
    Tcb* ready_prev;
    bool in_ready;

    /* Object wait list links. */
    WaitList* waiting_on;
    Tcb* wait_next;
    Tcb* wait_prev;

    uint64_t deadline;
    bool timed_out;

    /* The task's life on the CPU thread. */
    Fiber* fiber; /* its stack; NULL for the idle task, which runs no code */
    KernelCondition cpu; /* what a task stopped by a halt waits on */
    bool ran;     /* the CPU thread has switched to its fiber: a kill must unwind it */
    bool started; /* it has got the CPU and runs its function */
    bool killed;
    bool exited;
    Tcb* dying_next; /* killed tasks whose stacks are still to unwind (Kernel::dying) */
    bool executing; /* the task runs task code (it is in no kernel call) */

    void* tls[KERNEL_TLS_SLOTS];
    struct {
        uint32_t value;
        bool pending;
    } notify[KERNEL_NOTIFY_SLOTS];
    int32_t notify_waiting; /* slot waited on, -1 when none */

    /* Event-group wait parameters and result. */
    uint32_t group_bits;
    bool group_all;
    bool group_clear;
    uint32_t group_result;
    bool group_met; /* a setter met the condition and woke the task */

    Mutex* held; /* mutexes held, linked through held_next */
    /* Changed only by the task's own thread (under the lock or in a light call), so that thread
     * reads it without; another reads it under the lock once the task is in no light call. */
    uint32_t critical_nesting;
    /* The task's thread is inside a light call (see the top of this file). */
    std::atomic<bool> in_light{false};

    /* Time held on the CPU, in the run clock's counts. */
    uint64_t run_time;
    uint64_t run_started;

    uintptr_t stack_base;
    uint32_t stack_bytes;
    unsigned char* host_stack_low;
    size_t host_stack_size;

    Tcb* all_next;
};

constexpr uint32_t kTaskMagic = 0x7a4b5443u;
/* What a task's stack holds where it was never used: its high-water mark reads it back. */
constexpr unsigned char kStackPaint = 0xA5;

/* Outside threads sleeping on the stepped clock. */
struct OutsideSleeper {
    uint64_t deadline;
    bool woken;
    OutsideSleeper* next;
};

/* The one kernel. */
struct Kernel {
    KernelMutex lock;
    bool initialised;
    bool running;
    KernelClockMode mode;
    /* Written under the lock while no task runs task code; a task's light tick reads it. */
    std::atomic<uint64_t> stepped_now;
    pthread_t init_thread;
    bool has_init_thread;
    bool stop_threads; /* the interrupt and clock threads end */

    Tcb* current;
    Tcb* ready_head[KERNEL_MAX_PRIORITIES];
    Tcb* ready_tail[KERNEL_MAX_PRIORITIES];
    uint32_t ready_levels; /* bit p: ready_head[p] is not empty */
    Tcb* all_tasks;
    Tcb* idle;

    uint32_t scheduler_suspended;
    bool yield_pending;
    uint32_t executing; /* task threads running task code */
    /* Tasks switched out inside a critical section (the running task's own nesting counts for
     * itself): interrupts stay held back until they leave it. */
    uint32_t critical_switched_out;

    /* Interrupts. */
    std::deque<uint32_t> pending_irqs;
    KernelIrqDispatcher dispatcher;
    /* Global masks (kernel_irq_disable, outside threads' critical sections): they hold back every
     * interrupt. Whether a caller is masked is its own count (kernel_irq_masked). */
    uint32_t irq_disabled;
    bool isr_active;

    /* The crash routine runs alone from here on. */
    bool halted;
    Tcb* halt_owner; /* the task that halted the others, if a task did */

    /* Every waiter sleeps on a condition of its own kind and is woken only when its condition
     * may now hold (see the wake_* helpers): a kernel call wakes nobody who would only go back
     * to sleep. */
    KernelCondition isr_done;  /* outside threads waiting for a handler to end */
    KernelCondition idle_wake; /* outside waiters of idleness */
    KernelCondition clock_wake; /* outside threads sleeping on the clock */
    /* The real-time clock thread, and the deadline it sleeps until (kNoDeadline: none): only a
     * task deadline earlier than that one wakes it. */
    KernelCondition clock_thread_wake;
    uint64_t clock_thread_deadline;
    KernelCondition exit_done;
    KernelCondition halt_wake; /* the crash routine waiting for the others to stop */

    /* The CPU thread sleeps on cpu_wake while no task is to run on it. */
    KernelCondition cpu_wake;
    bool cpu_thread_sleeping;
    Tcb* dying; /* killed tasks that have run and must still unwind, run before anything else */

    uint32_t world_busy;
    uint32_t outside_generation;
    OutsideSleeper* sleepers;
};

/* The one kernel (kernel_life.cpp); every kernel call asks for it many times. */
extern Kernel g_kernel;
inline Kernel& kernel() {
    return g_kernel;
}
KernelHooks& hooks();

/* The task this host thread runs, if any; set for the thread's life. */
extern constinit thread_local Tcb* t_self;
extern constinit thread_local bool t_in_isr;
extern constinit thread_local uint32_t t_isr_number;
/* Set while this host thread holds the kernel lock, so a failing assertion can let go of it. */
extern constinit thread_local bool t_in_kernel;
/* This thread halted the others: it goes on as the only context that runs. */
extern constinit thread_local bool t_halt_owner;
/* The global masks this context holds (an outside thread, the start-up code, the crash path, a
 * task). They hold back interrupts for everyone, but only the context that set them runs masked:
 * a task that runs meanwhile is not inside anything, and its waits must still block. Counted for
 * one life of the kernel: a reset drops what a thread still held. */
extern constinit thread_local uint32_t t_masks_held;
extern constinit thread_local uint32_t t_masks_generation;

uint64_t host_now_us();
uint64_t host_epoch_us();
/* Lock held: the epoch of the tick and of the run clock is now. */
void set_host_epoch_now();
/* What the tasks' run times are counted in (see kernel_clock.cpp). */
uint64_t run_clock_now();
/* Lock held: the run clock's counts since the epoch against the host's microseconds. */
struct RunClockScale {
    uint64_t counts;
    uint64_t us;
    uint64_t to_us(uint64_t run_counts) const;
};
RunClockScale run_clock_scale();
uint64_t now_ticks();
uint64_t deadline_after(KernelTick timeout);

Tcb* current_task_checked(const char* caller);
Tcb* task_from_handle(KernelTaskHandle handle);
inline bool in_task_context() {
    return t_self != nullptr && !t_in_isr;
}
inline bool on_outside_thread() {
    return t_self == nullptr && !t_in_isr;
}

/* ---- The scheduler (lock held) ---- */
void ready_insert_tail(Tcb* task);
void ready_remove(Tcb* task);
Tcb* highest_ready();
/* Wait lists; a mutex's list passes its waiters' priority to the holder. */
void wait_insert(WaitList* list, Tcb* task);
void wait_remove(Tcb* task);
void make_ready(Tcb* task);
/* Wakes the first waiter. Returns it, or NULL. */
Tcb* wake_first(WaitList* list);
/* The running task gave up the CPU (blocked, yielded, was suspended or deleted). */
void reschedule();
/* After readying tasks or changing priorities: hand the CPU to a higher-priority ready task
 * when the running one allows it, else note the switch for later. */
void preempt_if_needed();
bool higher_than_current(const Tcb* task);
/* The task takes the CPU at once, whatever runs (the crash routine's task). */
void give_cpu_to(Tcb* task);
/* A task's priority follows its base and the waiters of the mutexes it holds. */
void update_inherited_priority(Tcb* task);
void set_base_priority(Tcb* task, KernelPriority priority);
/* Blocks the calling task on `list` (may be NULL) until woken or `deadline` passes.
 * Returns false on timeout. */
bool block_current(KernelLock& guard, Tcb* self, WaitList* list, uint64_t deadline);
/* Waits until the CPU is the task's own (or the task was deleted: then its stack unwinds). */
void wait_for_cpu(KernelLock& guard, Tcb* self);
/* The killed task's stack unwinds from here (destructors run, as a thread's do when it exits),
 * and its fiber ends; `exited` is set once it has unwound. */
[[noreturn]] void exit_task_thread(KernelLock& guard, Tcb* self);
/* What ends a task's stack; the task's fiber catches it at its base. A killed task reports its
 * exit only there, once its destructors have run; a task that deleted itself is gone already. */
struct TaskExit {
    Tcb* killed;
};

/* ---- The CPU thread (kernel_cpu.cpp) ---- */
void start_cpu_thread(); /* lock held */
void join_cpu_thread();  /* the lock is not held */
/* The calling host thread is the CPU thread (in a task, or in a killed task's unwinding). */
bool on_cpu_thread();
/* Lock held, on the CPU thread: the calling fiber lets the CPU thread run what is due and goes on
 * when it is next switched to (the lock held again: taken anew, or handed over by the fiber that
 * switched to it). */
void run_elsewhere(KernelLock& guard);
/* Lock held: wakes the CPU thread if it sleeps (a task now holds the CPU, or one must unwind). */
void wake_cpu_thread();
/* Lock held: a killed task that has run is to unwind on the CPU thread. */
void add_dying(Tcb* task);
/* The fiber `task` runs on, with its stack painted for the high-water mark. */
void create_task_fiber(Tcb* task);
/* The killed task's fiber, done unwinding, ends: the CPU thread frees it. */
[[noreturn]] void end_fiber(Fiber* fiber);

/* A task enters and leaves the kernel: see task_enter in kernel_scheduler.cpp. */
void task_enter(KernelLock& guard, Tcb* self);
void task_leave(KernelLock& guard, Tcb* self);

/* ---- The light gate (see the top of this file) ---- */
/* The task the gate is open for, or NULL. */
extern std::atomic<Tcb*> g_light_gate;
/* Lock held: the running task's next kernel call must take the lock. */
inline void close_light_gate() {
    g_light_gate.store(nullptr, std::memory_order_seq_cst);
}
/* Lock held: closes the gate and waits until `task` is in no light call, so that its nesting and
 * its mutexes stay as they are read. Nothing to wait for on the task's own thread. */
void settle_light_calls(Tcb* task);

/* The calling task when it may make a light call now, announced: end it with light_done(). NULL
 * when it must take the lock. */
inline Tcb* light_begin() {
    Tcb* self = t_self;
    if(self == nullptr || t_in_isr || t_halt_owner) return nullptr;
    self->in_light.store(true, std::memory_order_seq_cst);
    if(g_light_gate.load(std::memory_order_seq_cst) == self) return self;
    self->in_light.store(false, std::memory_order_release);
    return nullptr;
}
inline void light_done(Tcb* self) {
    self->in_light.store(false, std::memory_order_release);
}
/* Runs `call(self)` as a light call when the gate is open for the calling task. `call` returns
 * true when it did the whole kernel call, false when the call needs the lock after all: it would
 * wake or block a task, or the handle is not what it should be (the locked path fails on that). */
template <typename Call>
inline bool light_call(Call&& call) {
    Tcb* self = light_begin();
    if(self == nullptr) return false;
    const bool done = call(self);
    light_done(self);
    return done;
}

/* ---- Interrupts (lock held) ---- */
/* An interrupt is pending and nothing holds it back: no mask, no task inside a critical
 * section, no task thread running task code, no crash. */
bool irq_may_run();
/* Wakes the CPU thread when an interrupt may now run. */
void wake_isr_if_due();
/* Lock held, on the CPU thread, irq_may_run(): serves the first pending interrupt. */
void run_pending_irq(KernelLock& guard);

/* ---- Clock (lock held) ---- */
bool cpu_is_idle();
/* Wakes the outside waiters of idleness when the CPU is now idle (or the kernel stopped). */
void wake_idle_waiters_if_idle();
/* A task now waits until `deadline` on the real-time clock: the clock thread wakes when that
 * falls due before the deadline it sleeps until. */
void note_task_deadline(uint64_t deadline);
void process_timeouts();
void start_clock_thread();
void join_clock_thread(); /* the lock is not held */

/* ---- Tasks ---- */
/* The idle task's stack comes from the firmware heap, whose lock is taken before the kernel's
 * (an allocation asks the kernel which task traces it): it is allocated before kernel_init takes
 * the kernel lock, and handed in. */
void* alloc_idle_stack();
void create_idle_task(void* stack);

/* ---- Blocking objects ---- */
/* The caller of a blocking call: a task, or NULL (an interrupt, an outside thread, the start-up
 * code before the scheduler), which never blocks. */
inline Tcb* blocking_caller() {
    return in_task_context() ? t_self : nullptr;
}
/* Waits with a deadline: 0 = no wait, kNoDeadline = forever. */
inline uint64_t deadline_for(Tcb* self, KernelTick timeout) {
    if(!self || timeout == 0) return 0;
    return deadline_after(timeout);
}
inline bool can_block(Tcb* self, uint64_t deadline) {
    if(!self || deadline == 0) return false;
    return now_ticks() < deadline;
}
/* Wakes the first waiter; a task caller hands over the CPU if it woke a higher priority, an
 * interrupt reports it. */
inline void wake_and_preempt(WaitList* list, bool* higher_woken) {
    Tcb* woken = wake_first(list);
    if(!woken) return;
    if(higher_woken && higher_than_current(woken)) *higher_woken = true;
    if(!t_in_isr) preempt_if_needed();
}

/* ---- Timer task ---- */
void timers_init();
void timers_start();
void timers_reset();

[[noreturn]] void kernel_fail(const char* file, int line, const char* expression);

/* The calling task when it follows the one-CPU rules in the kernel; NULL for interrupts, outside
 * threads and the context that halted the others. */
inline Tcb* protocol_task() {
    return t_in_isr || t_halt_owner ? nullptr : t_self;
}

/* The kernel lock, taken by every kernel call. A task's host thread waits here until the CPU is
 * its own, and on the way out until it may run task code again. */
struct Guard {
    KernelLock lk;
    Tcb* task;
    Guard() : lk(kernel().lock), task(protocol_task()) {
        t_in_kernel = true;
        if(task) {
            task_enter(lk, task);
        } else if(!t_in_isr) {
            /* An outside thread may look at the running task's mutexes (a holder, a deletion, a
             * priority): no light call may change them meanwhile. A handler runs only while no
             * task runs task code, so it finds them settled. */
            settle_light_calls(kernel().current);
        }
    }
    /* May end the thread (a deleted task): the unwinding passes through here. */
    ~Guard() noexcept(false) {
        if(!lk.owns_lock()) return;
        if(task && t_self == task) task_leave(lk, task);
        t_in_kernel = false;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
};

} // namespace kernel_detail

#define KERNEL_ASSERT(x) \
    do { if(!(x)) ::kernel_detail::kernel_fail(__FILE__, __LINE__, #x); } while(0)
