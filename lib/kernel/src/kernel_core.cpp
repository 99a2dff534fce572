/* The scheduler, tasks, notifications, interrupts and the clock. */
#include "kernel_internal.h"

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <thread>

namespace kernel_detail {

// Set while this host thread is inside a locked kernel call. kernel_fail() reads it to decide
// whether the lock must be released, so paths that unlock by hand before ending the thread clear
// it first.
thread_local bool t_in_kernel;

namespace {

Kernel g_kernel;
KernelHooks g_hooks;
KernelIrqDispatcher g_dispatcher;
// Interrupt numbers waiting for the irq thread, oldest first, under the kernel lock. A number
// pended twice stands here twice and is dispatched twice.
std::deque<uint32_t> g_pending_irqs;
std::thread g_isr_thread;
std::thread g_clock_thread;
bool g_stop_threads;
// With g_has_init_thread, remembers who called kernel_init(), so that kernel_in_pre_scheduler()
// can tell that thread from others before the scheduler starts.
pthread_t g_init_thread;
bool g_has_init_thread;
// The idle task's Tcb is built here by placement new. kernel_shutdown() runs its destructor, so a
// later kernel_init() can build it again.
KernelStaticTask g_idle_storage;

std::atomic<Tcb*> g_current_hint; /* g_kernel.current, readable without the lock */
thread_local Tcb* t_self;          /* the task this host thread runs, if any */
thread_local bool t_in_isr;
thread_local uint32_t t_isr_number;
thread_local bool t_holds_wake_busy; /* outside waiter woken by the clock */

constexpr unsigned char kStackPaint = 0xA5;
constexpr size_t kMinHostStack = 64 * 1024;
#if defined(ZOLTBAR_SANITIZE)
constexpr size_t kHostStackFactor = 32;
#else
constexpr size_t kHostStackFactor = 8;
#endif

// Makes `next`, which must not be null, the owner of the simulated CPU. The outgoing task is
// charged for its slice; if `next` already is current, its slice simply goes on. The lock must be
// held.
void set_current(Tcb* next) {
    Kernel& k = g_kernel;
    uint64_t now_us = host_now_us();
    if(k.current && k.current != next) {
        k.current->run_time_us += now_us - k.current->run_started_us;
    }
    if(k.current != next) next->run_started_us = now_us;
    k.current = next;
    // Release order pairs with the acquire load in wait_for_cpu(), where the incoming task may be
    // spinning on this value without the lock.
    g_current_hint.store(next, std::memory_order_release);
    // The idle task has no host thread to wake. Reaching it instead means that threads waiting for
    // idleness should look again.
    if(next->is_idle) {
        k.idle_wake.notify_all();
    } else {
        next->cpu.notify_one();
    }
}

// Returns the head of the highest non-empty ready list without removing it, or null when no task
// is ready.
Tcb* highest_ready() {
    for(int p = KERNEL_MAX_PRIORITIES - 1; p >= 0; --p) {
        if(g_kernel.ready_head[p]) return g_kernel.ready_head[p];
    }
    return nullptr;
}

/* The running task gave up the CPU (blocked, yielded, was suspended or deleted). */
void reschedule() {
    // The old current task is not considered here. A caller that wants it to stay runnable puts it
    // into a ready list first, as kernel_task_yield() does.
    Tcb* next = highest_ready();
    if(next) {
        ready_remove(next);
    } else {
        // The idle task is in no ready list, so it is taken without ready_remove().
        next = g_kernel.idle;
    }
    set_current(next);
}

// Tells whether the world is at rest, which is what lets the stepped clock move. A pending
// interrupt counts as work even while it is masked.
bool cpu_is_idle() {
    Kernel& k = g_kernel;
    return k.running && k.current == k.idle && g_pending_irqs.empty() && !k.isr_active &&
           k.world_busy == 0 && highest_ready() == nullptr;
}

void wait_for_cpu(std::unique_lock<std::mutex>& guard, Tcb* self);

// Ends the host thread of a killed task. Once `exited` is set and the lock released, the deleting
// thread may destroy the Tcb, so `self` is not touched after the unlock.
[[noreturn]] void exit_task_thread(std::unique_lock<std::mutex>& guard, Tcb* self) {
    self->exited = true;
    g_kernel.exit_done.notify_all();
    t_self = nullptr;
    t_in_kernel = false;
    guard.unlock();
    pthread_exit(nullptr);
}

/* A hand-over to a sleeping host thread costs a wake-up of the host scheduler; a task that has
 * just given up the CPU usually gets it back within microseconds (a request answered), so it
 * watches for that briefly before it sleeps. */
constexpr auto kHandOverSpin = std::chrono::microseconds(30);

// Returns with the lock held and `self` owning the CPU, or does not return at all if the task was
// killed. It first spins on the hint without the lock, then sleeps on the task's own condition
// variable.
void wait_for_cpu(std::unique_lock<std::mutex>& guard, Tcb* self) {
    if(g_kernel.current != self && !self->killed) {
        guard.unlock();
        auto until = std::chrono::steady_clock::now() + kHandOverSpin;
        // The hint may be out of date by the time the lock is taken again, so it merely ends the
        // spin; g_kernel.current, read under the lock, decides.
        while(g_current_hint.load(std::memory_order_acquire) != self &&
              std::chrono::steady_clock::now() < until) {
            __builtin_ia32_pause();
        }
        guard.lock();
    }
    while(g_kernel.current != self && !self->killed) self->cpu.wait(guard);
    // Tested even when the task owns the CPU, so a killed task does not go back to its own code
    // from here.
    if(self->killed) exit_task_thread(guard, self);
}

} // namespace

/* An interrupt (or the stepped clock) may have handed the CPU to a higher-priority task while
 * this task's host thread was still running its own code. Before the task acts as the running
 * task (blocks, yields, deletes or suspends itself), it waits until the CPU is its own again. */
void claim_cpu(std::unique_lock<std::mutex>& guard, Tcb* self) {
    if(g_kernel.current != self) wait_for_cpu(guard, self);
}

namespace {

// Fills the unused part of this thread's stack with a known byte, so that
// stack_high_water_locked() can later count what was left untouched. If the stack's bounds cannot
// be read, nothing is painted and that function reports the whole nominal stack.
void paint_host_stack(Tcb* self) {
    pthread_attr_t attr;
    if(pthread_getattr_np(pthread_self(), &attr) != 0) return;
    void* addr = nullptr;
    size_t size = 0;
    pthread_attr_getstack(&attr, &addr, &size);
    pthread_attr_destroy(&attr);
    unsigned char* low = static_cast<unsigned char*>(addr);
    unsigned char marker;
    // The address of a local stands in for the stack pointer; the stack grows down from here
    // towards `low`.
    unsigned char* here = &marker;
    // The bytes just below the marker may belong to this function's live frame, and painting them
    // would destroy it.
    constexpr size_t kKeepClear = 2048;
    // Also keeps the subtraction for `count` from going below zero.
    if(here <= low + kKeepClear) return;
    self->host_stack_low = low;
    self->host_stack_size = size;
    /* Paint from the low end up to just below the current frame. */
    volatile unsigned char* p = low;
    // With the marker 60000 bytes above the low end, 60000 - 2048 = 57952 bytes are painted.
    size_t count = static_cast<size_t>(here - low) - kKeepClear;
    for(size_t i = 0; i < count; ++i) p[i] = kStackPaint;
}

// Entry point of a task's host thread. The creating call still holds the lock when this thread
// starts, so the Guard below waits until the Tcb is fully set up and queued.
void* task_thread_main(void* argument) {
    Tcb* self = static_cast<Tcb*>(argument);
    t_self = self;
    {
        // Linux limits a thread name to 15 characters and a terminator and refuses longer ones, so
        // the name is cut to fit.
        char host_name[16];
        std::snprintf(host_name, sizeof(host_name), "%s", self->name);
        pthread_setname_np(pthread_self(), host_name);
    }
    paint_host_stack(self);
    {
        Guard g;
        // A new task stops here until the scheduler first picks it. One that is deleted before
        // that ends its thread here and its function is not run.
        wait_for_cpu(g.lk, self);
        self->started = true;
    }
    // Runs after the Guard's scope has closed, since the task's own kernel calls take the lock
    // themselves.
    self->function(self->argument);
    /* A task function must not return. */
    kernel_fail(__FILE__, __LINE__, "task function returned");
}

void start_host_thread(Tcb* task) {
    // The nominal size is multiplied, raised to the minimum and rounded up to 4096. With factor 8,
    // 2048 bytes give 16384 and so 65536, while 10000 bytes give 80000 and so 81920.
    size_t host_size = task->stack_bytes * kHostStackFactor;
    if(host_size < kMinHostStack) host_size = kMinHostStack;
    host_size = (host_size + 4095) & ~static_cast<size_t>(4095);
    pthread_attr_t attr;
    KERNEL_ASSERT(pthread_attr_init(&attr) == 0);
    KERNEL_ASSERT(pthread_attr_setstacksize(&attr, host_size) == 0);
    // The threads are not joined. Their end is reported through `exited` and exit_done instead.
    KERNEL_ASSERT(pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) == 0);
    int rc = pthread_create(&task->thread, &attr, task_thread_main, task);
    pthread_attr_destroy(&attr);
    KERNEL_ASSERT(rc == 0);
}

// Adds at the front, so walks over all_tasks meet the newest task first.
void link_all(Tcb* task) {
    task->all_next = g_kernel.all_tasks;
    g_kernel.all_tasks = task;
}

void unlink_all(Tcb* task) {
    // `p` points at the link that leads to the task, so the head needs no special case. A task
    // that is not in the list changes nothing.
    for(Tcb** p = &g_kernel.all_tasks; *p; p = &(*p)->all_next) {
        if(*p == task) {
            *p = task->all_next;
            return;
        }
    }
}

// A handle is the address of the Tcb itself; the magic number catches a null handle or storage
// that holds no task.
Tcb* task_from_handle(KernelTaskHandle handle) {
    Tcb* task = reinterpret_cast<Tcb*>(handle);
    KERNEL_ASSERT(task && task->magic == kTaskMagic);
    return task;
}

/* Removes a task from every list; it no longer runs. Lock held. */
void detach_task(Tcb* task) {
    if(task->in_ready) ready_remove(task);
    if(task->waiting_on) wait_remove(task);
    task->deadline = kNoDeadline;
    task->state = TaskState::Deleted;
    // The CPU is not taken away here: if the task is the current one, the caller must still call
    // reschedule().
    unlink_all(task);
}

// Readies the blocked tasks whose deadline has come, including one equal to `now`. It does not
// switch tasks; callers follow it with preempt_if_needed().
void process_timeouts() {
    uint64_t now = now_ticks();
    for(Tcb* t = g_kernel.all_tasks; t; t = t->all_next) {
        if(t->state == TaskState::Blocked && t->deadline != kNoDeadline && t->deadline <= now) {
            // make_ready() leaves this flag alone, so it survives until block_current() turns it
            // into a false result.
            t->timed_out = true;
            make_ready(t);
        }
    }
}

// Returns kNoDeadline when no blocked task has a timeout. Tasks that wait forever hold that same
// value and so do not affect the search.
uint64_t next_task_deadline() {
    uint64_t next = kNoDeadline;
    for(Tcb* t = g_kernel.all_tasks; t; t = t->all_next) {
        if(t->state == TaskState::Blocked && t->deadline < next) next = t->deadline;
    }
    return next;
}

/* Outside sleepers: their deadlines count for the stepped clock. */
struct OutsideSleeper {
    uint64_t deadline;
    // Set by wake_due_sleepers() once it has unlinked the entry and taken a world_busy hold for
    // its owner.
    bool woken;
    OutsideSleeper* next;
};
// The entries live on the stacks of threads inside kernel_outside_wait_until(), so each must be
// unlinked before that call returns. The list is used with the stepped clock, under the lock.
OutsideSleeper* g_sleepers;

/* Stepped clock: due sleepers leave the list and hold the world busy until they wait again. */
void wake_due_sleepers() {
    uint64_t now = now_ticks();
    // After a removal `p` stays where it is, because the link it points at already leads to the
    // next entry.
    for(OutsideSleeper** p = &g_sleepers; *p;) {
        OutsideSleeper* s = *p;
        if(s->deadline <= now) {
            *p = s->next;
            s->woken = true;
            // The hold is taken here and not by the woken thread. Otherwise kernel_clock_advance()
            // could find the world idle and move on before that thread had run.
            g_kernel.world_busy++;
        } else {
            p = &s->next;
        }
    }
    // The condition variable is shared by many waiters, so each one checks its own `woken` flag or
    // deadline after waking.
    g_kernel.clock_wake.notify_all();
}

uint64_t next_sleeper_deadline() {
    uint64_t next = kNoDeadline;
    for(OutsideSleeper* s = g_sleepers; s; s = s->next) {
        if(s->deadline < next) next = s->deadline;
    }
    return next;
}

// Takes pending interrupts one at a time in the order they were pended, so handlers do not nest. A
// handler runs without the kernel lock while isr_active marks it as running.
void isr_thread_main() {
    pthread_setname_np(pthread_self(), "irq");
    t_in_isr = false;
    std::unique_lock<std::mutex> guard(g_kernel.lock);
    for(;;) {
        g_kernel.isr_wake.wait(guard, [] {
            // Comes before the look at the current task, because kernel_shutdown() destroys the
            // Tcbs and sets this flag within one hold of the lock.
            if(g_stop_threads) return true;
            // Masked interrupts stay in the queue. Whoever lifts the last mask signals isr_wake so
            // that this test is made again.
            if(g_pending_irqs.empty() || g_kernel.irq_disabled) return false;
            Tcb* cur = g_kernel.current;
            return !(cur && cur->critical_nesting > 0);
        });
        if(g_stop_threads) return;
        uint32_t irq = g_pending_irqs.front();
        g_pending_irqs.pop_front();
        g_kernel.isr_active = true;
        t_in_isr = true;
        t_isr_number = irq;
        // Copied under the lock, since kernel_irq_set_dispatcher() may replace it while the
        // handler runs.
        KernelIrqDispatcher dispatcher = g_dispatcher;
        // Handlers call kernel functions that take this lock, so it must be free during the
        // dispatch.
        guard.unlock();
        if(dispatcher) dispatcher(irq);
        guard.lock();
        t_in_isr = false;
        t_isr_number = 0;
        g_kernel.isr_active = false;
        // kernel_critical_enter() may be waiting for the handler to end.
        g_kernel.isr_done.notify_all();
        // kernel_notify_from_isr() leaves the switch to this point, so tasks readied by a handler
        // get the CPU once it has finished.
        if(g_kernel.running) preempt_if_needed();
        g_kernel.idle_wake.notify_all();
    }
}

// Serves task timeouts in real mode. It sleeps until the earliest deadline, and block_current()
// wakes it when a new one is set, so the sleep is worked out afresh in each round.
void clock_thread_main() {
    pthread_setname_np(pthread_self(), "clock");
    std::unique_lock<std::mutex> guard(g_kernel.lock);
    while(!g_stop_threads) {
        uint64_t next = next_task_deadline();
        if(next == kNoDeadline) {
            g_kernel.clock_wake.wait(guard);
        } else {
            uint64_t now = now_ticks();
            // A deadline already reached skips the sleep. One tick is a millisecond: with next =
            // 150 and now = 100 the wait is 50 ms.
            if(next > now) {
                g_kernel.clock_wake.wait_for(guard, std::chrono::milliseconds(next - now));
            }
        }
        // After a stop the Tcbs are already destroyed, so process_timeouts() must not be reached.
        if(g_stop_threads) break;
        process_timeouts();
        if(g_kernel.running) preempt_if_needed();
    }
}

// Builds the task that stands for "nothing to run". It has no host thread and stays out of the
// ready lists, but it is in all_tasks and so appears in counts and snapshots.
void create_idle_task() {
    Tcb* idle = new(&g_idle_storage) Tcb();
    idle->magic = kTaskMagic;
    std::snprintf(idle->name, sizeof(idle->name), "%s", "IDLE");
    idle->is_idle = true;
    idle->priority = idle->base_priority = 0;
    idle->state = TaskState::Ready;
    idle->deadline = kNoDeadline;
    idle->notify_waiting = -1;
    idle->stack_bytes = 512;
    if(g_hooks.alloc_task_memory) {
        idle->stack_base = reinterpret_cast<uintptr_t>(g_hooks.alloc_task_memory(idle->stack_bytes));
    }
    idle->started = true;
    link_all(idle);
    g_kernel.idle = idle;
}

} // namespace

Kernel& kernel() {
    return g_kernel;
}

// The monotonic clock is not moved by changes to the wall clock, so differences between readings
// are true durations.
uint64_t host_now_us() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

// Gives 64-bit ticks of one millisecond, rounded down: 2500999 microseconds after the epoch is
// tick 2500.
uint64_t now_ticks() {
    if(g_kernel.mode == KernelClockStepped) return g_kernel.stepped_now;
    /* The tick counts from the start of the scheduler, as on the device. */
    if(!g_kernel.running) return 0;
    return (host_now_us() - g_kernel.host_epoch_us) / 1000u;
}

bool in_task_context() {
    return t_self != nullptr && !t_in_isr;
}

// True for threads that are neither a task nor inside an interrupt handler.
bool on_outside_thread() {
    return t_self == nullptr && !t_in_isr;
}

Tcb* current_task_checked(const char* caller) {
    if(t_self == nullptr || t_in_isr) kernel_fail(__FILE__, __LINE__, caller);
    return t_self;
}

[[noreturn]] void kernel_fail(const char* file, int line, const char* expression) {
    // The failure hook may call kernel functions that take the lock, so it must not still be held
    // here.
    if(t_in_kernel) {
        t_in_kernel = false;
        g_kernel.lock.unlock();
    }
    if(g_hooks.assert_failed) g_hooks.assert_failed(file, line, expression);
    std::fprintf(stderr, "kernel assertion failed: %s at %s:%d\n", expression, file, line);
    std::abort();
}

// Queues the task behind its equals. The list is chosen by `priority`, so that field must not
// change while the task is queued.
void ready_insert_tail(Tcb* task) {
    KERNEL_ASSERT(!task->in_ready && !task->is_idle);
    KernelPriority p = task->priority;
    task->ready_next = nullptr;
    task->ready_prev = g_kernel.ready_tail[p];
    if(g_kernel.ready_tail[p]) {
        g_kernel.ready_tail[p]->ready_next = task;
    } else {
        g_kernel.ready_head[p] = task;
    }
    g_kernel.ready_tail[p] = task;
    task->in_ready = true;
}

// Used for a preempted task, which thereby goes on before others of its priority.
void ready_insert_front(Tcb* task) {
    KERNEL_ASSERT(!task->in_ready && !task->is_idle);
    KernelPriority p = task->priority;
    task->ready_prev = nullptr;
    task->ready_next = g_kernel.ready_head[p];
    if(g_kernel.ready_head[p]) {
        g_kernel.ready_head[p]->ready_prev = task;
    } else {
        g_kernel.ready_tail[p] = task;
    }
    g_kernel.ready_head[p] = task;
    task->in_ready = true;
}

void ready_remove(Tcb* task) {
    KERNEL_ASSERT(task->in_ready);
    KernelPriority p = task->priority;
    if(task->ready_prev) {
        task->ready_prev->ready_next = task->ready_next;
    } else {
        g_kernel.ready_head[p] = task->ready_next;
    }
    if(task->ready_next) {
        task->ready_next->ready_prev = task->ready_prev;
    } else {
        g_kernel.ready_tail[p] = task->ready_prev;
    }
    task->ready_next = task->ready_prev = nullptr;
    task->in_ready = false;
}

// Keeps the list in falling priority, first come first served among equals. The search runs from
// the tail: in 5, 3, 3 a new 3 goes last, and a new 4 goes between the 5 and the first 3.
void wait_insert(WaitList* list, Tcb* task) {
    KERNEL_ASSERT(task->waiting_on == nullptr);
    Tcb* after = list->tail;
    while(after && after->priority < task->priority) after = after->wait_prev;
    task->wait_prev = after;
    // Without a predecessor the task becomes the new head.
    task->wait_next = after ? after->wait_next : list->head;
    if(task->wait_next) {
        task->wait_next->wait_prev = task;
    } else {
        list->tail = task;
    }
    if(after) {
        after->wait_next = task;
    } else {
        list->head = task;
    }
    task->waiting_on = list;
}

void wait_remove(Tcb* task) {
    WaitList* list = task->waiting_on;
    if(!list) return;
    if(task->wait_prev) {
        task->wait_prev->wait_next = task->wait_next;
    } else {
        list->head = task->wait_next;
    }
    if(task->wait_next) {
        task->wait_next->wait_prev = task->wait_prev;
    } else {
        list->tail = task->wait_prev;
    }
    task->wait_next = task->wait_prev = nullptr;
    task->waiting_on = nullptr;
}

// Ends whatever wait the task is in and queues it to run. It neither sets `timed_out`, which is up
// to the caller, nor switches tasks.
void make_ready(Tcb* task) {
    if(task->waiting_on) wait_remove(task);
    task->deadline = kNoDeadline;
    task->notify_waiting = -1;
    if(task->state == TaskState::Deleted) return;
    task->state = TaskState::Ready;
    // The current task stays out of the ready lists, and one already queued is not inserted twice.
    if(task != g_kernel.current && !task->in_ready) ready_insert_tail(task);
}

// Wakes the waiter with the highest priority, the longest waiting among equals, and returns it, or
// null for an empty list. Clearing `timed_out` makes its block_current() return true.
Tcb* wake_first(WaitList* list) {
    Tcb* task = list->head;
    if(task) {
        task->timed_out = false;
        make_ready(task);
    }
    return task;
}

bool higher_than_current(const Tcb* task) {
    const Tcb* cur = g_kernel.current;
    return cur == nullptr || task->priority > cur->priority;
}

// Hands the CPU to a ready task of higher priority. The displaced task's host thread is not
// stopped at once; it waits when it next reaches finish_call() or claim_cpu().
void preempt_if_needed() {
    Kernel& k = g_kernel;
    if(!k.running) return;
    Tcb* best = highest_ready();
    if(!best) return;
    Tcb* cur = k.current;
    // Equal priority does not preempt a real task, but the idle task gives way even to a task of
    // priority 0.
    if(cur && !cur->is_idle && best->priority <= cur->priority) return;
    if(k.scheduler_suspended || (cur && cur->critical_nesting > 0)) {
        // The switch is owed: the outermost kernel_critical_exit() or kernel_scheduler_resume()
        // makes it.
        k.yield_pending = true;
        return;
    }
    ready_remove(best);
    // A current task that is no longer Ready, such as a suspended one, must not get back into the
    // ready lists.
    if(cur && !cur->is_idle && cur->state == TaskState::Ready) ready_insert_front(cur);
    set_current(best);
}

// Last step of calls that may have switched tasks: a task that lost the CPU waits here before
// returning to its own code. Outside threads and handlers pass straight through.
void finish_call(std::unique_lock<std::mutex>& guard, Tcb* self) {
    if(!self || t_in_isr) return;
    // While switching is held off, the task must go on to the point where it lifts the
    // restriction.
    if(self->critical_nesting > 0 || g_kernel.scheduler_suspended) return;
    if(g_kernel.current != self) wait_for_cpu(guard, self);
}

uint64_t deadline_after(KernelTick timeout) {
    if(timeout == KERNEL_WAIT_FOREVER) return kNoDeadline;
    // The sum is 64-bit, so it does not wrap with the 32-bit tick: 4294967290 + 10 gives
    // 4294967300.
    return now_ticks() + timeout;
}

// Puts the calling task to sleep until make_ready() or its deadline, and returns false on a
// timeout. `list` may be null for waits that end by time or notification. The caller must be
// outside critical sections, with the scheduler not suspended.
bool block_current(std::unique_lock<std::mutex>& guard, Tcb* self, WaitList* list, uint64_t deadline) {
    Kernel& k = g_kernel;
    claim_cpu(guard, self);
    KERNEL_ASSERT(k.running && k.current == self);
    KERNEL_ASSERT(self->critical_nesting == 0 && k.scheduler_suspended == 0);
    self->state = TaskState::Blocked;
    self->timed_out = false;
    self->deadline = deadline;
    if(list) wait_insert(list, self);
    if(deadline != kNoDeadline) {
        // The clock thread may be asleep until a later deadline and has to work out its sleep
        // again. The stepped clock has no such thread.
        if(k.mode == KernelClockReal) k.clock_wake.notify_all();
    }
    reschedule();
    wait_for_cpu(guard, self);
    return !self->timed_out;
}

} // namespace kernel_detail

using namespace kernel_detail;

/* ---- Life of the kernel ---- */

void kernel_set_hooks(const KernelHooks* hooks) {
    g_hooks = hooks ? *hooks : KernelHooks{};
}

// Prepares the kernel without running anything. The hooks should be set before this, because
// creating the idle task already uses the allocation hook.
void kernel_init(KernelClockMode mode) {
    Guard g;
    KERNEL_ASSERT(!g_kernel.initialised);
    g_kernel.mode = mode;
    g_kernel.host_epoch_us = host_now_us();
    g_kernel.stepped_now = 0;
    g_kernel.initialised = true;
    g_init_thread = pthread_self();
    g_has_init_thread = true;
    g_stop_threads = false;
    create_idle_task();
}

extern void kernel_timers_start();
KernelHooks kernel_hooks_for_timers() {
    return g_hooks;
}
extern void kernel_timers_reset();

static void start_scheduler() {
    {
        Guard g;
        // Checked in a scope of its own, so the lock is free again when kernel_timers_start()
        // runs.
        KERNEL_ASSERT(g_kernel.initialised && !g_kernel.running);
    }
    kernel_timers_start();
    Guard g;
    // The new threads need the lock held here, so they cannot act before the state below is
    // complete.
    g_isr_thread = std::thread(isr_thread_main);
    if(g_kernel.mode == KernelClockReal) g_clock_thread = std::thread(clock_thread_main);
    // Set again so that tick 0 is the start of the scheduler and not the call of kernel_init().
    g_kernel.host_epoch_us = host_now_us();
    g_kernel.running = true;
    // With no current task, set_current() has nobody to charge for the time before the start.
    g_kernel.current = nullptr;
    reschedule();
    g_kernel.isr_wake.notify_all();
}

void kernel_start(void) {
    start_scheduler();
    Guard g;
    // exit_done also signals the end of single tasks, so `running` decides. kernel_shutdown()
    // clears it.
    g_kernel.exit_done.wait(g.lk, [] { return !g_kernel.running; });
}

void kernel_start_background(void) {
    start_scheduler();
}

// Kills the tasks, waits for their threads, stops the service threads and then resets the state.
// It must not be called by a task, since it waits for all non-idle tasks to exit and the caller
// would be among them.
void kernel_shutdown(void) {
    std::thread isr;
    std::thread clock;
    {
        Guard g;
        if(!g_kernel.initialised) return;
        for(Tcb* t = g_kernel.all_tasks; t; t = t->all_next) {
            if(t->is_idle) continue;
            t->killed = true;
            // Wakes tasks that sleep in wait_for_cpu(), where they see `killed` and end their
            // threads.
            t->cpu.notify_all();
        }
        for(;;) {
            bool all_gone = true;
            for(Tcb* t = g_kernel.all_tasks; t; t = t->all_next) {
                if(!t->is_idle && !t->exited) all_gone = false;
            }
            if(all_gone) break;
            g_kernel.exit_done.wait_for(g.lk, std::chrono::milliseconds(10));
        }
        for(Tcb* t = g_kernel.all_tasks; t;) {
            // Read before the destructor runs, since the Tcb may not be used afterwards.
            Tcb* next = t->all_next;
            t->~Tcb();
            t = next;
        }
        g_stop_threads = true;
        g_kernel.isr_wake.notify_all();
        g_kernel.clock_wake.notify_all();
        // Moved to locals so that the joins can happen without the lock, which both threads need
        // in order to see the stop flag.
        isr = std::move(g_isr_thread);
        clock = std::move(g_clock_thread);
    }
    if(isr.joinable()) isr.join();
    if(clock.joinable()) clock.join();
    {
        Guard g;
        g_pending_irqs.clear();
        g_sleepers = nullptr;
        bool was_running = g_kernel.running;
        g_kernel.running = false;
        g_kernel.initialised = false;
        g_kernel.current = nullptr;
        g_kernel.all_tasks = nullptr;
        g_kernel.idle = nullptr;
        for(auto& h : g_kernel.ready_head) h = nullptr;
        for(auto& t : g_kernel.ready_tail) t = nullptr;
        g_kernel.scheduler_suspended = 0;
        g_kernel.yield_pending = false;
        g_kernel.irq_disabled = 0;
        g_kernel.isr_active = false;
        g_kernel.world_busy = 0;
        g_has_init_thread = false;
        g_dispatcher = nullptr;
        kernel_timers_reset();
        if(was_running) g_kernel.exit_done.notify_all();
        // Outside waiters see the changed generation and return false. Their entries are already
        // gone, since the sleeper list was emptied above.
        g_kernel.outside_generation++;
        g_kernel.clock_wake.notify_all();
    }
}

bool kernel_is_initialised(void) {
    Guard g;
    return g_kernel.initialised;
}

bool kernel_is_running(void) {
    Guard g;
    return g_kernel.running;
}

KernelClockMode kernel_clock_mode(void) {
    return g_kernel.mode;
}

/* ---- Context ---- */

bool kernel_in_isr(void) {
    return t_in_isr;
}

uint32_t kernel_isr_number(void) {
    // Interrupt 0 gives the same answer as no interrupt; kernel_in_isr() tells them apart.
    return t_in_isr ? t_isr_number : 0;
}

bool kernel_in_task(void) {
    return in_task_context();
}

bool kernel_in_pre_scheduler(void) {
    Guard g;
    return g_kernel.initialised && !g_kernel.running && g_has_init_thread &&
           pthread_equal(pthread_self(), g_init_thread);
}

bool kernel_irq_masked(void) {
    Guard g;
    if(g_kernel.irq_disabled) return true;
    return t_self && t_self->critical_nesting > 0;
}

/* ---- Critical sections ---- */

void kernel_critical_enter(void) {
    if(t_in_isr) return;
    Guard g;
    // A thread that is no task has no nesting count of its own, so it uses the global interrupt
    // mask.
    if(!t_self) {
        g_kernel.irq_disabled++;
        return;
    }
    // Waits out a handler that is already running. The count is raised before the lock is released
    // again, so no handler slips in between.
    g_kernel.isr_done.wait(g.lk, [] { return !g_kernel.isr_active; });
    t_self->critical_nesting++;
}

void kernel_critical_exit(void) {
    if(t_in_isr) return;
    Guard g;
    if(!t_self) {
        KERNEL_ASSERT(g_kernel.irq_disabled > 0);
        g_kernel.irq_disabled--;
        if(g_kernel.irq_disabled == 0) g_kernel.isr_wake.notify_all();
        return;
    }
    KERNEL_ASSERT(t_self->critical_nesting > 0);
    if(--t_self->critical_nesting == 0) {
        g_kernel.isr_wake.notify_all();
        // If the scheduler is still suspended, the flag is left for kernel_scheduler_resume() to
        // act on.
        if(g_kernel.yield_pending && !g_kernel.scheduler_suspended) {
            g_kernel.yield_pending = false;
            preempt_if_needed();
            finish_call(g.lk, t_self);
        }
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
    g_kernel.irq_disabled++;
}

void kernel_irq_enable(void) {
    Guard g;
    // A surplus enable is ignored, whereas kernel_critical_exit() asserts on one.
    if(g_kernel.irq_disabled > 0) g_kernel.irq_disabled--;
    if(g_kernel.irq_disabled == 0) g_kernel.isr_wake.notify_all();
}

void kernel_scheduler_suspend(void) {
    Guard g;
    // Calls nest. Interrupts still run, but preempt_if_needed() merely notes the switches they ask
    // for.
    g_kernel.scheduler_suspended++;
}

void kernel_scheduler_resume(void) {
    Guard g;
    KERNEL_ASSERT(g_kernel.scheduler_suspended > 0);
    if(--g_kernel.scheduler_suspended == 0 && g_kernel.yield_pending) {
        g_kernel.yield_pending = false;
        preempt_if_needed();
        if(in_task_context()) finish_call(g.lk, t_self);
    }
}

bool kernel_scheduler_is_suspended(void) {
    Guard g;
    return g_kernel.scheduler_suspended > 0;
}

void kernel_irq_set_dispatcher(KernelIrqDispatcher dispatcher) {
    Guard g;
    g_dispatcher = dispatcher;
}

void kernel_irq_pend(uint32_t irq_number) {
    Guard g;
    g_pending_irqs.push_back(irq_number);
    g_kernel.isr_wake.notify_all();
}

/* ---- Tasks ---- */

KernelTaskHandle kernel_task_create_static(KernelTaskFunction function, const char* name,
    uint32_t stack_depth_words, void* argument, KernelPriority priority, void* stack_buffer,
    KernelStaticTask* task_storage) {
    static_assert(sizeof(Tcb) <= sizeof(KernelStaticTask), "KernelStaticTask too small");
    KERNEL_ASSERT(function && task_storage && priority < KERNEL_MAX_PRIORITIES);
    KERNEL_ASSERT(!t_in_isr);
    Guard g;
    KERNEL_ASSERT(g_kernel.initialised);
    // The Tcb lives in the caller's storage, which must last until the task has been deleted.
    Tcb* task = new(task_storage) Tcb();
    task->magic = kTaskMagic;
    std::snprintf(task->name, sizeof(task->name), "%s", name ? name : "");
    task->function = function;
    task->argument = argument;
    task->priority = task->base_priority = priority;
    task->state = TaskState::Ready;
    task->deadline = kNoDeadline;
    task->notify_waiting = -1;
    // Recorded for status reports; the task's code runs on its host thread's own stack.
    task->stack_base = reinterpret_cast<uintptr_t>(stack_buffer);
    // A stack word is four bytes, so 256 words are 1024 bytes.
    task->stack_bytes = stack_depth_words * 4u;
    link_all(task);
    start_host_thread(task);
    ready_insert_tail(task);
    // Before the start, tasks just queue up, and start_scheduler() picks the highest of them.
    if(g_kernel.running) {
        preempt_if_needed();
        if(in_task_context()) finish_call(g.lk, t_self);
    }
    return reinterpret_cast<KernelTaskHandle>(task);
}

void kernel_task_delete(KernelTaskHandle handle) {
    Guard g;
    Tcb* self = t_self;
    Tcb* task = handle ? task_from_handle(handle) : current_task_checked("kernel_task_delete(NULL)");
    if(task == self && in_task_context()) {
        // Without this, the reschedule() below would take the CPU from whichever task holds it
        // now.
        claim_cpu(g.lk, self);
        detach_task(task);
        reschedule();
        // The destructor is called by hand because the storage belongs to the task's creator.
        task->~Tcb();
        t_self = nullptr;
        t_in_kernel = false;
        g.lk.unlock();
        pthread_exit(nullptr);
    }
    KERNEL_ASSERT(task != g_kernel.current || t_in_isr == false);
    detach_task(task);
    task->killed = true;
    task->cpu.notify_all();
    if(g_kernel.current == task) reschedule();
    // The target's thread still uses its Tcb until it has set `exited`, so the destructor has to
    // wait for it.
    g_kernel.exit_done.wait(g.lk, [task] { return task->exited; });
    task->~Tcb();
    if(in_task_context()) finish_call(g.lk, self);
}

void kernel_task_suspend(KernelTaskHandle handle) {
    Guard g;
    Tcb* self = t_self;
    Tcb* task = handle ? task_from_handle(handle) : current_task_checked("kernel_task_suspend(NULL)");
    if(task == self && in_task_context()) claim_cpu(g.lk, self);
    if(task->in_ready) ready_remove(task);
    if(task->waiting_on) wait_remove(task);
    // Drops any timeout, so the clock does not ready the task while it is suspended.
    task->deadline = kNoDeadline;
    task->state = TaskState::Suspended;
    if(task == g_kernel.current && in_task_context() && task == self) {
        reschedule();
        wait_for_cpu(g.lk, self);
        return;
    }
    if(task == g_kernel.current) reschedule();
    if(in_task_context()) finish_call(g.lk, self);
}

void kernel_task_resume(KernelTaskHandle handle) {
    Guard g;
    Tcb* task = task_from_handle(handle);
    // Suspensions are not counted: one resume ends them however many there were, and resuming any
    // other task does nothing.
    if(task->state != TaskState::Suspended) return;
    task->state = TaskState::Ready;
    ready_insert_tail(task);
    preempt_if_needed();
    if(in_task_context()) finish_call(g.lk, t_self);
}

void kernel_task_delay(KernelTick ticks) {
    Tcb* self = current_task_checked("kernel_task_delay outside a task");
    Guard g;
    claim_cpu(g.lk, self);
    // A delay of zero goes behind the ready tasks of the same priority and takes no time on the
    // clock.
    if(ticks == 0) {
        ready_insert_tail(self);
        reschedule();
        wait_for_cpu(g.lk, self);
        return;
    }
    block_current(g.lk, self, nullptr, now_ticks() + ticks);
}

void kernel_task_yield(void) {
    Tcb* self = current_task_checked("kernel_task_yield outside a task");
    Guard g;
    claim_cpu(g.lk, self);
    // With no other task ready, the caller keeps the CPU and skips the hand-over.
    if(highest_ready() == nullptr) return;
    ready_insert_tail(self);
    reschedule();
    wait_for_cpu(g.lk, self);
}

KernelTaskHandle kernel_task_current(void) {
    Guard g;
    // Inside a handler this is the interrupted task. An outside thread gets null from the line
    // below.
    if(t_in_isr) return reinterpret_cast<KernelTaskHandle>(g_kernel.current);
    return reinterpret_cast<KernelTaskHandle>(t_self);
}

const char* kernel_task_name(KernelTaskHandle handle) {
    Guard g;
    return task_from_handle(handle)->name;
}

KernelPriority kernel_task_priority_get(KernelTaskHandle handle) {
    Guard g;
    Tcb* task = handle ? task_from_handle(handle) : current_task_checked("priority_get(NULL)");
    return task->priority;
}

void kernel_task_priority_set(KernelTaskHandle handle, KernelPriority priority) {
    KERNEL_ASSERT(priority < KERNEL_MAX_PRIORITIES);
    Guard g;
    Tcb* task = handle ? task_from_handle(handle) : current_task_checked("priority_set(NULL)");
    if(task == t_self && in_task_context()) claim_cpu(g.lk, t_self);
    // The task runs above its base priority because of a mutex it holds.
    bool inherited = task->mutexes_held > 0 && task->priority > task->base_priority;
    task->base_priority = priority;
    // A lent priority is not lowered here. With base 2 lent 5, setting 3 changes just the base,
    // while setting 7 raises both.
    if(inherited && priority < task->priority) return;
    bool was_ready = task->in_ready;
    // Must come before the change, because the ready lists are found by the task's priority.
    if(was_ready) ready_remove(task);
    task->priority = priority;
    if(was_ready) ready_insert_tail(task);
    if(task->waiting_on) {
        WaitList* list = task->waiting_on;
        // Taking it out and inserting it again moves the task to the place its new priority
        // deserves.
        wait_remove(task);
        wait_insert(list, task);
    }
    if(task == g_kernel.current) {
        Tcb* best = highest_ready();
        if(best && best->priority > task->priority) {
            if(g_kernel.scheduler_suspended || task->critical_nesting > 0) {
                g_kernel.yield_pending = true;
            } else {
                // The lowered task joins the ready lists first, so that it stays runnable when
                // reschedule() picks the better one.
                ready_insert_tail(task);
                reschedule();
            }
        }
    } else {
        preempt_if_needed();
    }
    if(in_task_context()) finish_call(g.lk, t_self);
}

KernelTaskState kernel_task_state(KernelTaskHandle handle) {
    Guard g;
    Tcb* task = reinterpret_cast<Tcb*>(handle);
    if(!task || task->magic != kTaskMagic) return KernelTaskStateInvalid;
    // Comes before the switch because the running task's own state is Ready.
    if(task == g_kernel.current) return KernelTaskStateRunning;
    switch(task->state) {
    case TaskState::Ready: return KernelTaskStateReady;
    case TaskState::Blocked: return KernelTaskStateBlocked;
    case TaskState::Suspended: return KernelTaskStateSuspended;
    case TaskState::Deleted: return KernelTaskStateDeleted;
    }
    return KernelTaskStateInvalid;
}

void* kernel_task_tls_get(KernelTaskHandle handle, uint32_t index) {
    KERNEL_ASSERT(index < KERNEL_TLS_SLOTS);
    Guard g;
    Tcb* task = handle ? task_from_handle(handle) : t_self;
    return task ? task->tls[index] : nullptr;
}

void kernel_task_tls_set(KernelTaskHandle handle, uint32_t index, void* value) {
    KERNEL_ASSERT(index < KERNEL_TLS_SLOTS);
    Guard g;
    Tcb* task = handle ? task_from_handle(handle) : current_task_checked("tls_set(NULL)");
    task->tls[index] = value;
}

static uint32_t stack_high_water_locked(const Tcb* task) {
    if(!task->host_stack_low || task->host_stack_size == 0) return task->stack_bytes;
    size_t untouched = 0;
    // The stack is used from the top down, so the unbroken run of paint at the low end is what was
    // not reached. With 32768 of 65536 host bytes untouched, a nominal 2048 gives 1024.
    while(untouched < task->host_stack_size && task->host_stack_low[untouched] == kStackPaint) {
        ++untouched;
    }
    /* Scale host bytes to the task's nominal stack. */
    uint64_t scaled = static_cast<uint64_t>(untouched) * task->stack_bytes / task->host_stack_size;
    return static_cast<uint32_t>(scaled) & ~3u;
}

uint32_t kernel_task_stack_high_water(KernelTaskHandle handle) {
    Guard g;
    Tcb* task = handle ? task_from_handle(handle) : t_self;
    if(!task) return 0;
    return stack_high_water_locked(task);
}

bool kernel_task_is_idle(KernelTaskHandle handle) {
    Tcb* task = reinterpret_cast<Tcb*>(handle);
    return task && task->magic == kTaskMagic && task->is_idle;
}

uint32_t kernel_task_count(void) {
    Guard g;
    uint32_t n = 0;
    for(Tcb* t = g_kernel.all_tasks; t; t = t->all_next) ++n;
    return n;
}

uint32_t kernel_task_snapshot(KernelTaskStatus* out, uint32_t capacity, uint32_t* total_run_time) {
    Guard g;
    uint64_t now_us = host_now_us();
    uint32_t n = 0;
    // Stops silently when `out` is full; the return value is the number of entries written.
    for(Tcb* t = g_kernel.all_tasks; t && n < capacity; t = t->all_next) {
        KernelTaskStatus& s = out[n++];
        s.handle = reinterpret_cast<KernelTaskHandle>(t);
        s.name = t->name;
        s.current_priority = t->priority;
        s.base_priority = t->base_priority;
        if(t == g_kernel.current) {
            s.state = KernelTaskStateRunning;
        } else if(t->state == TaskState::Ready) {
            s.state = KernelTaskStateReady;
        } else if(t->state == TaskState::Blocked) {
            s.state = KernelTaskStateBlocked;
        } else if(t->state == TaskState::Suspended) {
            s.state = KernelTaskStateSuspended;
        } else {
            s.state = KernelTaskStateDeleted;
        }
        uint64_t run = t->run_time_us;
        // The running task's present slice is not yet in run_time_us, so it is added here.
        if(t == g_kernel.current) run += now_us - t->run_started_us;
        // Microseconds in 32 bits wrap after about 71 minutes.
        s.run_time_counter = static_cast<uint32_t>(run);
        s.stack_base = t->stack_base;
        s.stack_size_bytes = t->stack_bytes;
        s.stack_high_water = stack_high_water_locked(t);
    }
    if(total_run_time) {
        *total_run_time = g_kernel.running ? static_cast<uint32_t>(now_us - g_kernel.host_epoch_us) : 0;
    }
    return n;
}

/* ---- Notifications ---- */

static bool apply_notify(Tcb* task, uint32_t index, uint32_t value, KernelNotifyAction action,
    uint32_t* previous) {
    KERNEL_ASSERT(index < KERNEL_NOTIFY_SLOTS);
    auto& slot = task->notify[index];
    if(previous) *previous = slot.value;
    switch(action) {
    case KernelNotifyNoAction: break;
    case KernelNotifySetBits: slot.value |= value; break;
    case KernelNotifyIncrement: slot.value++; break;
    case KernelNotifyOverwrite: slot.value = value; break;
    }
    // Set for KernelNotifyNoAction too, so a bare notification also ends a wait.
    slot.pending = true;
    // A task blocked on another slot or on something else is left alone; it finds the pending mark
    // when it next waits on this slot.
    if(task->state == TaskState::Blocked && task->notify_waiting == static_cast<int32_t>(index)) {
        task->timed_out = false;
        make_ready(task);
        return true;
    }
    return false;
}

void kernel_notify(KernelTaskHandle handle, uint32_t index, uint32_t value, KernelNotifyAction action,
    uint32_t* previous) {
    Guard g;
    Tcb* task = task_from_handle(handle);
    if(apply_notify(task, index, value, action, previous)) {
        preempt_if_needed();
    }
    if(in_task_context()) finish_call(g.lk, t_self);
}

void kernel_notify_from_isr(KernelTaskHandle handle, uint32_t index, uint32_t value,
    KernelNotifyAction action, uint32_t* previous, bool* higher_priority_woken) {
    Guard g;
    Tcb* task = task_from_handle(handle);
    bool woke = apply_notify(task, index, value, action, previous);
    // Set to true but not cleared, so one flag can gather the results of several calls. The caller
    // must initialise it.
    if(higher_priority_woken && woke && higher_than_current(task)) *higher_priority_woken = true;
    if(!t_in_isr && woke) preempt_if_needed();
}

bool kernel_notify_wait(uint32_t index, uint32_t clear_on_entry, uint32_t clear_on_exit,
    uint32_t* value, KernelTick timeout) {
    KERNEL_ASSERT(index < KERNEL_NOTIFY_SLOTS);
    Tcb* self = current_task_checked("kernel_notify_wait outside a task");
    Guard g;
    auto& slot = self->notify[index];
    // An earlier notification is taken at once, and clear_on_entry is then not applied.
    if(!slot.pending) {
        slot.value &= ~clear_on_entry;
        if(timeout != 0) {
            // Set before blocking, because apply_notify() wakes the task by comparing this number
            // with its slot.
            self->notify_waiting = static_cast<int32_t>(index);
            block_current(g.lk, self, nullptr, deadline_after(timeout));
            self->notify_waiting = -1;
        }
    }
    if(value) *value = slot.value;
    // The pending mark decides, not the result of block_current(). On a timeout the caller still
    // receives the slot's value.
    if(!slot.pending) return false;
    // Applied after the value was handed out: a slot value of 5 with clear_on_exit 1 returns 5 and
    // leaves 4.
    slot.value &= ~clear_on_exit;
    slot.pending = false;
    return true;
}

void kernel_notify_clear(KernelTaskHandle handle, uint32_t index) {
    KERNEL_ASSERT(index < KERNEL_NOTIFY_SLOTS);
    Guard g;
    Tcb* task = handle ? task_from_handle(handle) : current_task_checked("notify_clear(NULL)");
    // The slot's value is kept; kernel_notify_clear_bits() does the reverse and leaves the pending
    // mark.
    task->notify[index].pending = false;
}

uint32_t kernel_notify_clear_bits(KernelTaskHandle handle, uint32_t index, uint32_t bits) {
    KERNEL_ASSERT(index < KERNEL_NOTIFY_SLOTS);
    Guard g;
    Tcb* task = handle ? task_from_handle(handle) : current_task_checked("notify_clear_bits(NULL)");
    uint32_t before = task->notify[index].value;
    task->notify[index].value &= ~bits;
    return before;
}

/* ---- Clock ---- */

KernelTick kernel_tick(void) {
    Guard g;
    return static_cast<KernelTick>(now_ticks());
}

uint64_t kernel_host_us(void) {
    return host_now_us() - g_kernel.host_epoch_us;
}

void kernel_busy_wait_us(uint64_t us) {
    // Stepped time does not pass by itself, so there is nothing to wait for.
    if(g_kernel.mode == KernelClockStepped) return;
    timespec ts{static_cast<time_t>(us / 1000000u), static_cast<long>((us % 1000000u) * 1000u)};
    // An interrupted sleep writes the remaining time back into `ts`, so the loop sleeps just for
    // the rest.
    while(nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

void kernel_wait_idle(void) {
    // A task that waited here would itself keep the CPU from becoming idle.
    KERNEL_ASSERT(on_outside_thread());
    Guard g;
    g_kernel.idle_wake.wait(g.lk, [] { return !g_kernel.running || cpu_is_idle(); });
}

void kernel_clock_advance(KernelTick ticks) {
    KERNEL_ASSERT(on_outside_thread());
    Guard g;
    KERNEL_ASSERT(g_kernel.mode == KernelClockStepped);
    // The clock jumps from deadline to deadline and lets the world come to rest after each. From
    // 100 with 50 ticks and deadlines 120 and 150, it stops at 120 and at 150, then returns.
    uint64_t target = g_kernel.stepped_now + ticks;
    for(;;) {
        g_kernel.idle_wake.wait(g.lk, [] { return !g_kernel.running || cpu_is_idle(); });
        if(!g_kernel.running) return;
        uint64_t next = next_task_deadline();
        uint64_t sleeper = next_sleeper_deadline();
        if(sleeper < next) next = sleeper;
        // A deadline equal to the target is still served before the call returns.
        if(next > target) {
            g_kernel.stepped_now = target;
            return;
        }
        // A deadline already in the past is served without turning the clock back.
        if(next > g_kernel.stepped_now) g_kernel.stepped_now = next;
        process_timeouts();
        wake_due_sleepers();
        preempt_if_needed();
    }
}

void kernel_world_busy_begin(void) {
    Guard g;
    g_kernel.world_busy++;
}

void kernel_world_busy_end(void) {
    Guard g;
    KERNEL_ASSERT(g_kernel.world_busy > 0);
    if(--g_kernel.world_busy == 0) g_kernel.idle_wake.notify_all();
}

// Gives back the hold that wake_due_sleepers() took for this thread. Without a hold it does
// nothing, so repeated calls do no harm.
static void drop_wake_hold() {
    if(t_holds_wake_busy) {
        t_holds_wake_busy = false;
        if(--g_kernel.world_busy == 0) g_kernel.idle_wake.notify_all();
    }
}

bool kernel_outside_wait_until(KernelTick tick) {
    KERNEL_ASSERT(on_outside_thread());
    Guard g;
    // Coming back to wait means the thread has finished the work of its last wake-up, so the clock
    // may move again.
    drop_wake_hold();
    uint32_t generation = g_kernel.outside_generation;
    /* Ticks are 32-bit: take the nearest future reading of `tick`. */
    uint64_t now = now_ticks();
    // Takes the upper half from the present time. With now 0xFFFFFFF0 and tick 0x10 the result
    // lies more than half the range back, so it becomes 0x100000010, 32 ticks ahead. With now 1000
    // and tick 900 it counts as past.
    uint64_t deadline = (now & ~0xFFFFFFFFull) | tick;
    if(deadline < now && now - deadline > 0x80000000ull) deadline += 0x100000000ull;
    if(deadline <= now) return true;
    OutsideSleeper me{deadline, false, nullptr};
    bool stepped = g_kernel.mode == KernelClockStepped;
    if(stepped) {
        me.next = g_sleepers;
        g_sleepers = &me;
    }
    bool early = false;
    for(;;) {
        // Looked at before the generation, so a thread that was both due and woken early still
        // takes over its busy hold below.
        if(me.woken || (!stepped && now_ticks() >= deadline)) break;
        if(g_kernel.outside_generation != generation) {
            early = true;
            break;
        }
        if(stepped) {
            g_kernel.clock_wake.wait(g.lk);
        } else {
            g_kernel.clock_wake.wait_for(g.lk, std::chrono::milliseconds(deadline - now_ticks()));
        }
    }
    if(me.woken) {
        // The hold lasts until this thread waits again or calls kernel_outside_done().
        t_holds_wake_busy = true;
    } else if(stepped) {
        // Woken early, the entry is still linked and must go, because `me` ends with this call.
        for(OutsideSleeper** p = &g_sleepers; *p; p = &(*p)->next) {
            if(*p == &me) {
                *p = me.next;
                break;
            }
        }
    }
    return !early;
}

void kernel_outside_done(void) {
    Guard g;
    drop_wake_hold();
}

uint32_t kernel_outside_sleeper_count(void) {
    Guard g;
    uint32_t n = 0;
    for(OutsideSleeper* s = g_sleepers; s; s = s->next) ++n;
    return n;
}

void kernel_outside_wake_all(void) {
    Guard g;
    // The count makes the wake-up last: a waiter compares it with the value it read on entry, so
    // it cannot mistake this for a chance wake-up.
    g_kernel.outside_generation++;
    g_kernel.clock_wake.notify_all();
}
