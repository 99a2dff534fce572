/* The scheduler: ready and wait lists, the hand-over of the one CPU, priority inheritance, and
 * how a task enters and leaves the kernel. */
#include "kernel_i.h"

#include <atomic>
#include <thread>

namespace kernel_detail {

std::atomic<Tcb*> g_light_gate;

namespace {

/* Chains of holders waiting on other mutexes are followed this deep (a longer chain is a
 * deadlock in the making, and must not loop). */
constexpr int kInheritanceDepth = 16;

void set_current(Tcb* next) {
    Kernel& k = kernel();
    const uint64_t now = run_clock_now();
    if(k.current && k.current != next) {
        Tcb* out = k.current;
        settle_light_calls(out);
        out->run_time += now - out->run_started;
        if(out->critical_nesting > 0 && out->state != TaskState::Deleted) k.critical_switched_out++;
    }
    if(k.current != next) {
        next->run_started = now;
        if(next->critical_nesting > 0) {
            KERNEL_ASSERT(k.critical_switched_out > 0);
            k.critical_switched_out--;
        }
    }
    k.current = next;
    next->demoted = false;
    if(next->is_idle) {
        wake_idle_waiters_if_idle();
    } else {
        wake_cpu_thread();
    }
}

void ready_insert_front(Tcb* task) {
    Kernel& k = kernel();
    KERNEL_ASSERT(!task->in_ready && !task->is_idle);
    KernelPriority p = task->priority;
    task->ready_prev = nullptr;
    task->ready_next = k.ready_head[p];
    if(k.ready_head[p]) {
        k.ready_head[p]->ready_prev = task;
    } else {
        k.ready_tail[p] = task;
    }
    k.ready_head[p] = task;
    k.ready_levels |= 1u << p;
    task->in_ready = true;
}

void wait_insert_sorted(WaitList* list, Tcb* task) {
    KERNEL_ASSERT(task->waiting_on == nullptr);
    Tcb* after = list->tail;
    while(after && after->priority < task->priority) after = after->wait_prev;
    task->wait_prev = after;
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

void wait_unlink(Tcb* task) {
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

Tcb* real_holder(const WaitList* list) {
    if(!list || !list->mutex) return nullptr;
    Tcb* holder = list->mutex->holder;
    return holder == kPreSchedulerOwner || list->mutex->orphaned ? nullptr : holder;
}

KernelPriority inherited_priority(const Tcb* task) {
    KernelPriority p = task->base_priority;
    for(const Mutex* m = task->held; m; m = m->held_next) {
        const Tcb* top = m->waiters.head;
        if(top && top->priority > p) p = top->priority;
    }
    return p;
}

void update_inherited(Tcb* task, int depth);

/* The one place a task's priority changes. A ready task moves to the tail of its new level; a
 * waiting one takes its new place in its wait list, and when that list is a mutex's, the holder
 * follows; the running task that falls goes behind its equals when it is next preempted.
 * Nobody is switched to here: the callers preempt or reschedule. */
void change_priority(Tcb* task, KernelPriority priority, int depth) {
    if(task->priority == priority) return;
    if(task == kernel().current && priority < task->priority) task->demoted = true;
    bool was_ready = task->in_ready;
    if(was_ready) ready_remove(task);
    task->priority = priority;
    if(was_ready) ready_insert_tail(task);
    if(WaitList* list = task->waiting_on) {
        wait_unlink(task);
        wait_insert_sorted(list, task);
        if(Tcb* holder = real_holder(list)) update_inherited(holder, depth + 1);
    }
}

void update_inherited(Tcb* task, int depth) {
    if(depth > kInheritanceDepth) return;
    change_priority(task, inherited_priority(task), depth);
}

} // namespace

void ready_insert_tail(Tcb* task) {
    Kernel& k = kernel();
    KERNEL_ASSERT(!task->in_ready && !task->is_idle);
    KernelPriority p = task->priority;
    task->ready_next = nullptr;
    task->ready_prev = k.ready_tail[p];
    if(k.ready_tail[p]) {
        k.ready_tail[p]->ready_next = task;
    } else {
        k.ready_head[p] = task;
    }
    k.ready_tail[p] = task;
    k.ready_levels |= 1u << p;
    task->in_ready = true;
}

void ready_remove(Tcb* task) {
    Kernel& k = kernel();
    KERNEL_ASSERT(task->in_ready);
    KernelPriority p = task->priority;
    if(task->ready_prev) {
        task->ready_prev->ready_next = task->ready_next;
    } else {
        k.ready_head[p] = task->ready_next;
    }
    if(task->ready_next) {
        task->ready_next->ready_prev = task->ready_prev;
    } else {
        k.ready_tail[p] = task->ready_prev;
    }
    if(k.ready_head[p] == nullptr) k.ready_levels &= ~(1u << p);
    task->ready_next = task->ready_prev = nullptr;
    task->in_ready = false;
}

/* Once the crash routine has halted the others, only the task that runs it may get the CPU. */
Tcb* highest_ready() {
    Kernel& k = kernel();
    if(k.halted) return k.halt_owner && k.halt_owner->in_ready ? k.halt_owner : nullptr;
    static_assert(KERNEL_MAX_PRIORITIES <= 32, "one bit a level");
    if(k.ready_levels == 0) return nullptr;
    return k.ready_head[31 - __builtin_clz(k.ready_levels)];
}

void settle_light_calls(Tcb* task) {
    close_light_gate();
    if(task == nullptr || task == t_self) return;
    /* A light call is a few instructions, unless the host preempted its thread inside it. */
    for(int spins = 0; task->in_light.load(std::memory_order_seq_cst); ++spins) {
        if(spins < 64) {
            __builtin_ia32_pause();
        } else {
            std::this_thread::yield();
        }
    }
}

void wait_insert(WaitList* list, Tcb* task) {
    wait_insert_sorted(list, task);
    if(Tcb* holder = real_holder(list)) update_inherited(holder, 0);
}

void wait_remove(Tcb* task) {
    WaitList* list = task->waiting_on;
    if(!list) return;
    wait_unlink(task);
    if(Tcb* holder = real_holder(list)) update_inherited(holder, 0);
}

void update_inherited_priority(Tcb* task) {
    update_inherited(task, 0);
}

void set_base_priority(Tcb* task, KernelPriority priority) {
    task->base_priority = priority;
    update_inherited(task, 0);
}

void make_ready(Tcb* task) {
    if(task->waiting_on) wait_remove(task);
    task->deadline = kNoDeadline;
    task->notify_waiting = -1;
    if(task->state == TaskState::Deleted) return;
    task->state = TaskState::Ready;
    if(task != kernel().current && !task->in_ready) ready_insert_tail(task);
}

Tcb* wake_first(WaitList* list) {
    Tcb* task = list->head;
    if(task) {
        task->timed_out = false;
        make_ready(task);
    }
    return task;
}

void reschedule() {
    Tcb* next = highest_ready();
    if(next) {
        ready_remove(next);
    } else {
        next = kernel().idle;
    }
    set_current(next);
}

bool higher_than_current(const Tcb* task) {
    const Tcb* cur = kernel().current;
    return cur == nullptr || task->priority > cur->priority;
}

void preempt_if_needed() {
    Kernel& k = kernel();
    if(!k.running) return;
    Tcb* best = highest_ready();
    if(!best) return;
    Tcb* cur = k.current;
    if(k.halted) {
        /* Only the halting task is ever ready here: it takes the CPU whatever it preempts. */
        ready_remove(best);
        set_current(best);
        return;
    }
    if(cur && !cur->is_idle && best->priority <= cur->priority) return;
    /* The running task's nesting is read only once no light call can change it. */
    if(cur) settle_light_calls(cur);
    if(k.scheduler_suspended || (cur && cur->critical_nesting > 0)) {
        k.yield_pending = true;
        return;
    }
    ready_remove(best);
    if(cur && !cur->is_idle && cur->state == TaskState::Ready) {
        if(cur->demoted) {
            ready_insert_tail(cur);
        } else {
            ready_insert_front(cur);
        }
    }
    set_current(best);
}

void give_cpu_to(Tcb* task) {
    if(task->in_ready) ready_remove(task);
    if(task->waiting_on) wait_remove(task);
    task->state = TaskState::Ready;
    set_current(task);
}

void wait_for_cpu(KernelLock& guard, Tcb* self) {
    Kernel& k = kernel();
    while(k.current != self && !self->killed) run_elsewhere(guard);
    if(self->killed) exit_task_thread(guard, self);
}

bool block_current(KernelLock& guard, Tcb* self, WaitList* list, uint64_t deadline) {
    Kernel& k = kernel();
    KERNEL_ASSERT(k.running && k.current == self);
    KERNEL_ASSERT(self->critical_nesting == 0 && k.scheduler_suspended == 0);
    self->state = TaskState::Blocked;
    self->timed_out = false;
    self->deadline = deadline;
    if(list) wait_insert(list, self);
    if(deadline != kNoDeadline) note_task_deadline(deadline);
    reschedule();
    wait_for_cpu(guard, self);
    return !self->timed_out;
}

/* Waits until `self` may run task code: not killed (a deleted task's stack unwinds here), not
 * after a halt, no handler running or due, and the CPU its own. */
static void wait_until_runnable(KernelLock& guard, Tcb* self) {
    Kernel& k = kernel();
    for(;;) {
        if(self->killed) exit_task_thread(guard, self);
        if(k.halted) {
            self->cpu.wait(guard);
            continue;
        }
        if(irq_may_run()) {
            run_elsewhere(guard); /* the CPU thread serves it, and comes back when the CPU is ours */
            continue;
        }
        if(k.current != self) {
            wait_for_cpu(guard, self);
            continue;
        }
        return;
    }
}

/*
 * One CPU. A task runs task code only while it holds the CPU, except that a task preempted from
 * outside (the real-time clock, an interrupt handler, a simulated device, a test) runs on until
 * its next kernel call: the CPU thread cannot be stopped between two instructions. So every kernel
 * call of a task that takes the kernel lock passes here first (the questions a task asks about
 * itself take no lock, change nothing and so need not):
 * - the task stops counting as running task code, which lets a pending interrupt in;
 * - once the crash routine has halted the others, it stops for good;
 * - it lets pending interrupts run first, while nothing holds them back;
 * - it waits until the CPU is its own, and only then looks at or changes kernel state.
 */
void task_enter(KernelLock& guard, Tcb* self) {
    Kernel& k = kernel();
    if(g_light_gate.load(std::memory_order_relaxed) == self) {
        /* The gate stands open for the task (under the lock it is as it reads): nothing waits
         * for this call, so no interrupt is due, nothing halts or kills the task, the CPU is its
         * own and, with it running, not idle. The wake-ups below would find nobody. */
        if(self->executing) {
            self->executing = false;
            k.executing--;
        }
        return;
    }
    if(self->executing) {
        self->executing = false;
        if(--k.executing == 0) {
            /* No task runs task code now: a pending interrupt may run, the CPU may be
             * idle, the crash routine may go on. Each waiter hears of it only if so. */
            wake_isr_if_due();
            wake_idle_waiters_if_idle();
            if(k.halted) k.halt_wake.notify_all();
        }
    }
    wait_until_runnable(guard, self);
}

/* Back to task code: not while a handler runs, not after a halt, and only with the CPU (a call
 * that readied a higher-priority task waits here for its turn). Interrupts that fell due during
 * the call run first. The light gate opens for the task when nothing waits for its next kernel
 * call; whatever comes to wait for it later closes the gate again. */
void task_leave(KernelLock& guard, Tcb* self) {
    Kernel& k = kernel();
    if(g_light_gate.load(std::memory_order_relaxed) == self) {
        /* Still open: nothing came to wait for the task's next call during this one. */
        self->executing = true;
        k.executing++;
        return;
    }
    wait_until_runnable(guard, self);
    self->executing = true;
    k.executing++;
    const bool nothing_waits = k.running && k.current == self && !self->killed && !k.halted &&
                               !k.yield_pending && k.pending_irqs.empty();
    /* Only this task opens the gate and only under the lock it holds, so a gate that already
     * stands as wanted needs no new store (a full fence on every kernel call). */
    Tcb* const gate = nothing_waits ? self : nullptr;
    if(g_light_gate.load(std::memory_order_relaxed) != gate) g_light_gate.store(gate, std::memory_order_seq_cst);
}

} // namespace kernel_detail
