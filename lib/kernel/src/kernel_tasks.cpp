/* Tasks: their fibers and stacks, creation and deletion, suspension, delays, priorities,
 * thread-local slots and the run-time figures. */
#include "kernel_i.h"

#include <cstdio>
#include <new>

using namespace kernel_detail;

namespace {

KernelStaticTask g_idle_storage;
// Serves both as the size asked of the hook and as the size reported for the idle task, so the two
// agree.
constexpr uint32_t kIdleStackBytes = 512;

// Inserts at the head, so walks of the list meet the newest task first.
void link_all(Tcb* task) {
    task->all_next = kernel().all_tasks;
    kernel().all_tasks = task;
}

void unlink_all(Tcb* task) {
    // p points at the link itself, so removing the first task needs no special case.
    for(Tcb** p = &kernel().all_tasks; *p; p = &(*p)->all_next) {
        if(*p == task) {
            *p = task->all_next;
            return;
        }
    }
}

/* Removes a task from every list; it no longer runs. */
void detach_task(Tcb* task) {
    Kernel& k = kernel();
    /* Switched out inside a critical section, it held interrupts back: it never leaves it now. */
    if(task != k.current && task->critical_nesting > 0 && task->state != TaskState::Deleted) {
        KERNEL_ASSERT(k.critical_switched_out > 0);
        k.critical_switched_out--;
    }
    if(task->in_ready) ready_remove(task);
    if(task->waiting_on) wait_remove(task);
    task->deadline = kNoDeadline;
    // Set before the caller reschedules: set_current then does not count a deleted task's critical
    // nesting as switched out.
    task->state = TaskState::Deleted;
    // Orphaned mutexes are passed over by real_holder, so later waiters no longer raise the
    // priority of a task that is gone. The next link is read before it is cleared.
    for(Mutex* m = task->held; m;) {
        Mutex* next = m->held_next;
        m->orphaned = true;
        m->held_next = nullptr;
        m = next;
    }
    task->held = nullptr;
    unlink_all(task);
}

// Counts painted bytes up from the low end, the part of the stack reached last. With 20000 of
// 65536 host bytes untouched and a nominal 2048, the result is 625, rounded down to 624. A task
// without a recorded host stack reports its whole nominal size.
uint32_t stack_high_water_locked(const Tcb* task) {
    if(!task->host_stack_low || task->host_stack_size == 0) return task->stack_bytes;
    size_t untouched = 0;
    while(untouched < task->host_stack_size && task->host_stack_low[untouched] == kStackPaint) {
        ++untouched;
    }
    /* Scale host bytes to the task's nominal stack. */
    uint64_t scaled = static_cast<uint64_t>(untouched) * task->stack_bytes / task->host_stack_size;
    return static_cast<uint32_t>(scaled) & ~3u;
}

KernelTaskState public_state(const Tcb* task) {
    // Running is not a stored state: the task on the CPU is normally marked Ready, so this test
    // must come first.
    if(task == kernel().current) return KernelTaskStateRunning;
    switch(task->state) {
    case TaskState::Ready: return KernelTaskStateReady;
    case TaskState::Blocked: return KernelTaskStateBlocked;
    case TaskState::Suspended: return KernelTaskStateSuspended;
    case TaskState::Deleted: return KernelTaskStateDeleted;
    }
    return KernelTaskStateInvalid;
}

} // namespace

void* kernel_detail::alloc_idle_stack() {
    return hooks().alloc_task_memory ? hooks().alloc_task_memory(kIdleStackBytes) : nullptr;
}

// The idle task is never put in a ready list, and ready_insert_tail asserts as much. reschedule
// falls back on kernel().idle when highest_ready finds nobody, so this pointer must be set before
// that can happen.
void kernel_detail::create_idle_task(void* stack) {
    Tcb* idle = new(&g_idle_storage) Tcb();
    idle->magic = kTaskMagic;
    std::snprintf(idle->name, sizeof(idle->name), "%s", "IDLE");
    idle->is_idle = true;
    idle->priority = idle->base_priority = 0;
    idle->state = TaskState::Ready;
    idle->deadline = kNoDeadline;
    idle->notify_waiting = -1;
    idle->stack_bytes = kIdleStackBytes;
    idle->stack_base = reinterpret_cast<uintptr_t>(stack);
    idle->started = true;
    link_all(idle);
    kernel().idle = idle;
}

// Handles are plain Tcb pointers; the magic catches a null or foreign one by assertion.
Tcb* kernel_detail::task_from_handle(KernelTaskHandle handle) {
    Tcb* task = reinterpret_cast<Tcb*>(handle);
    KERNEL_ASSERT(task && task->magic == kTaskMagic);
    return task;
}

KernelTaskHandle kernel_task_create_static(KernelTaskFunction function, const char* name,
    uint32_t stack_depth_words, void* argument, KernelPriority priority, void* stack_buffer,
    KernelStaticTask* task_storage) {
    static_assert(sizeof(Tcb) <= sizeof(KernelStaticTask), "KernelStaticTask too small");
    KERNEL_ASSERT(function && task_storage && priority < KERNEL_MAX_PRIORITIES);
    KERNEL_ASSERT(!t_in_isr);
    Guard g;
    KERNEL_ASSERT(kernel().initialised);
    Tcb* task = new(task_storage) Tcb();
    task->magic = kTaskMagic;
    std::snprintf(task->name, sizeof(task->name), "%s", name ? name : "");
    task->function = function;
    task->argument = argument;
    task->priority = task->base_priority = priority;
    task->state = TaskState::Ready;
    task->deadline = kNoDeadline;
    task->notify_waiting = -1;
    task->stack_base = reinterpret_cast<uintptr_t>(stack_buffer);
    // The depth counts 4-byte words: 256 gives 1024 bytes. Base and size are the nominal figures
    // that the snapshot reports.
    task->stack_bytes = stack_depth_words * 4u;
    link_all(task);
    // The fiber must exist before the task becomes ready, since preempt_if_needed may hand it the
    // CPU at once.
    create_task_fiber(task);
    ready_insert_tail(task);
    preempt_if_needed();
    return reinterpret_cast<KernelTaskHandle>(task);
}

void kernel_task_delete(KernelTaskHandle handle) {
    Guard g;
    Kernel& k = kernel();
    Tcb* self = t_self;
    Tcb* task = handle ? task_from_handle(handle) : current_task_checked("kernel_task_delete(NULL)");
    // A task deleting itself does not return from here. It leaves all lists first, so reschedule
    // cannot pick it again.
    if(task == self && in_task_context()) {
        detach_task(task);
        reschedule();
        task->~Tcb();
        k.executing++; /* its destructors run as task code does, until the fiber's base */
        t_self = nullptr;
        t_in_kernel = false;
        // The lock is released before the throw, so the destructors on the task's stack run
        // without it.
        g.lk.unlock();
        throw TaskExit{nullptr}; /* the stack unwinds and the fiber ends */
    }
    // A handler may not delete the task it interrupted.
    KERNEL_ASSERT(task != k.current || !t_in_isr);
    detach_task(task);
    // The task holds the CPU but the call came from outside it, so the CPU must pass on before its
    // stack is unwound.
    if(k.current == task) {
        reschedule();
    } else {
        preempt_if_needed(); /* a holder may have lost a waiter's priority */
    }
    if(!task->ran) {
        /* Nothing ran on its stack: nothing to unwind. */
        fiber_destroy(task->fiber);
        task->~Tcb();
        return;
    }
    // wait_for_cpu and wait_until_runnable both test this flag and leave through exit_task_thread.
    // The notification reaches a task parked there after a halt.
    task->killed = true;
    task->cpu.notify_all();
    add_dying(task);
    // The CPU thread does the unwinding, so it must not sleep on exit_done, or the task would
    // never exit. Any other thread can.
    if(on_cpu_thread()) {
        /* A task (or a stack unwinding) deletes another: the CPU thread unwinds it meanwhile. */
        while(!task->exited) run_elsewhere(g.lk);
    } else {
        k.exit_done.wait(g.lk, [task] { return task->exited; });
    }
    // The unwinding fiber still uses the Tcb, so it is destroyed only after exited is set.
    task->~Tcb();
}

// Takes the task out of whatever list it is in and drops its deadline. A wait cut short this way
// is not resumed later: block_current returns with timed_out still false, and loops such as those
// of the stream buffers test their condition again.
void kernel_task_suspend(KernelTaskHandle handle) {
    Guard g;
    Kernel& k = kernel();
    Tcb* self = t_self;
    Tcb* task = handle ? task_from_handle(handle) : current_task_checked("kernel_task_suspend(NULL)");
    if(task->in_ready) ready_remove(task);
    if(task->waiting_on) wait_remove(task);
    task->deadline = kNoDeadline;
    task->state = TaskState::Suspended;
    if(task == k.current && in_task_context() && task == self) {
        reschedule();
        // Stays here until another context resumes the task and it gets the CPU back.
        wait_for_cpu(g.lk, self);
        return;
    }
    if(task == k.current) {
        reschedule();
    } else {
        // Leaving a mutex's wait list can lower its holder's priority, so a ready task may now
        // outrank the running one.
        preempt_if_needed();
    }
}

void kernel_task_resume(KernelTaskHandle handle) {
    Guard g;
    Tcb* task = task_from_handle(handle);
    // Suspensions are not counted: one resume undoes several, and a ready or blocked task is left
    // alone.
    if(task->state != TaskState::Suspended) return;
    task->state = TaskState::Ready;
    ready_insert_tail(task);
    preempt_if_needed();
}

void kernel_task_delay(KernelTick ticks) {
    Tcb* self = current_task_checked("kernel_task_delay outside a task");
    Guard g;
    if(ticks == 0) {
        // The running task is in no ready list, so it must queue itself or reschedule could not
        // choose it again. At the tail, its equals go first; lower priorities still do not run.
        ready_insert_tail(self);
        reschedule();
        wait_for_cpu(g.lk, self);
        return;
    }
    // With no wait list, the deadline is what normally ends the delay.
    block_current(g.lk, self, nullptr, now_ticks() + ticks);
}

void kernel_task_yield(void) {
    Tcb* self = current_task_checked("kernel_task_yield outside a task");
    Guard g;
    // With nobody else ready there is nothing to yield to, and the queueing and hand-over are
    // spared.
    if(highest_ready() == nullptr) return;
    ready_insert_tail(self);
    reschedule();
    wait_for_cpu(g.lk, self);
}

/* A task's own handle is its context's: no kernel lock (the heap's trace and every thread-id
 * lookup ask it). */
KernelTaskHandle kernel_task_current(void) {
    if(in_task_context()) return reinterpret_cast<KernelTaskHandle>(t_self);
    Guard g;
    // In a handler the answer is the task that was interrupted. Any other thread gets its own
    // t_self, which is null outside tasks.
    if(t_in_isr) return reinterpret_cast<KernelTaskHandle>(kernel().current);
    return reinterpret_cast<KernelTaskHandle>(t_self);
}

const char* kernel_task_name(KernelTaskHandle handle) {
    Guard g;
    // The pointer leads into the Tcb itself, so it must not outlive the task.
    return task_from_handle(handle)->name;
}

KernelPriority kernel_task_priority_get(KernelTaskHandle handle) {
    Guard g;
    Tcb* task = handle ? task_from_handle(handle) : current_task_checked("priority_get(NULL)");
    // The effective priority, which includes what waiters on held mutexes lend.
    return task->priority;
}

void kernel_task_priority_set(KernelTaskHandle handle, KernelPriority priority) {
    KERNEL_ASSERT(priority < KERNEL_MAX_PRIORITIES);
    Guard g;
    Tcb* task = handle ? task_from_handle(handle) : current_task_checked("priority_set(NULL)");
    // Sets the base only; the effective value is worked out again from the waiters. With a waiter
    // at 5, a new base of 3 leaves the task at 5. Either direction can change who should run.
    set_base_priority(task, priority);
    preempt_if_needed();
}

KernelTaskState kernel_task_state(KernelTaskHandle handle) {
    Guard g;
    Tcb* task = reinterpret_cast<Tcb*>(handle);
    // An unknown handle is answered with Invalid instead of an assertion, so callers may probe.
    if(!task || task->magic != kTaskMagic) return KernelTaskStateInvalid;
    return public_state(task);
}

void* kernel_task_tls_get(KernelTaskHandle handle, uint32_t index) {
    KERNEL_ASSERT(index < KERNEL_TLS_SLOTS);
    Guard g;
    Tcb* task = handle ? task_from_handle(handle) : t_self;
    // Outside a task a null handle reads as null, whereas kernel_task_tls_set requires a current
    // task.
    return task ? task->tls[index] : nullptr;
}

void kernel_task_tls_set(KernelTaskHandle handle, uint32_t index, void* value) {
    KERNEL_ASSERT(index < KERNEL_TLS_SLOTS);
    Guard g;
    Tcb* task = handle ? task_from_handle(handle) : current_task_checked("tls_set(NULL)");
    task->tls[index] = value;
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
    // Includes the idle task and suspended ones; detach_task unlinks a deleted task straight away.
    for(Tcb* t = kernel().all_tasks; t; t = t->all_next) ++n;
    return n;
}

uint32_t kernel_task_snapshot(KernelTaskStatus* out, uint32_t capacity, uint32_t* total_run_time) {
    Guard g;
    Kernel& k = kernel();
    const uint64_t now = run_clock_now();
    const RunClockScale scale = run_clock_scale();
    uint32_t n = 0;
    // When capacity is too small the oldest tasks are left out, and the return value is the number
    // written, not the number that exist.
    for(Tcb* t = k.all_tasks; t && n < capacity; t = t->all_next) {
        KernelTaskStatus& s = out[n++];
        s.handle = reinterpret_cast<KernelTaskHandle>(t);
        s.name = t->name;
        s.current_priority = t->priority;
        s.base_priority = t->base_priority;
        s.state = public_state(t);
        uint64_t run = t->run_time;
        // run_time is brought up to date only at a switch, so the running task's open stretch is
        // added: 900 stored, started at 5000, now 5300 gives 1200.
        if(t == k.current) run += now - t->run_started;
        // Only the low 32 bits are kept, so the counter wraps and readers should compare
        // differences.
        s.run_time_counter = static_cast<uint32_t>(scale.to_us(run));
        s.stack_base = t->stack_base;
        s.stack_size_bytes = t->stack_bytes;
        s.stack_high_water = stack_high_water_locked(t);
    }
    if(total_run_time) {
        *total_run_time = k.running ? static_cast<uint32_t>(scale.us) : 0;
    }
    return n;
}
