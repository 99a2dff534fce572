/* Kernel internals shared by the scheduler, the objects and the timer task. */
#pragma once

#include "kernel/kernel.h"

#include <pthread.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace kernel_detail {

struct Tcb;

/* Tasks waiting on one object, highest priority first, FIFO among equals. */
struct WaitList {
    Tcb* head;
    Tcb* tail;
};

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

    /* Host thread life. */
    std::condition_variable cpu;
    pthread_t thread;
    bool started;
    bool killed;
    bool exited;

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

    uint32_t mutexes_held;
    uint32_t critical_nesting;

    uint64_t run_time_us;
    uint64_t run_started_us;

    uintptr_t stack_base;
    uint32_t stack_bytes;
    unsigned char* host_stack_low;
    size_t host_stack_size;

    Tcb* all_next;
};

constexpr uint32_t kTaskMagic = 0x7a4b5443u;

/* The one kernel. Everything below is guarded by `lock`. */
struct Kernel {
    std::mutex lock;
    bool initialised;
    bool running;
    KernelClockMode mode;
    uint64_t host_epoch_us;
    uint64_t stepped_now;

    Tcb* current;
    Tcb* ready_head[KERNEL_MAX_PRIORITIES];
    Tcb* ready_tail[KERNEL_MAX_PRIORITIES];
    Tcb* all_tasks;
    Tcb* idle;

    uint32_t scheduler_suspended;
    bool yield_pending;
    uint32_t irq_disabled; /* before the scheduler, and the crash path */
    bool isr_active;

    std::condition_variable isr_wake;   /* interrupt thread */
    std::condition_variable isr_done;   /* tasks waiting to mask interrupts */
    std::condition_variable idle_wake;  /* outside waiters of idleness */
    std::condition_variable clock_wake; /* the real-time clock thread and outside sleepers */
    std::condition_variable exit_done;

    uint32_t world_busy;
    uint32_t outside_generation;
};

Kernel& kernel();
uint64_t now_ticks();
uint64_t host_now_us();

Tcb* current_task_checked(const char* caller);
bool in_task_context();
bool on_outside_thread();

/* Scheduler primitives (lock held). */
void ready_insert_tail(Tcb* task);
void ready_insert_front(Tcb* task);
void ready_remove(Tcb* task);
void wait_insert(WaitList* list, Tcb* task);
void wait_remove(Tcb* task);
void make_ready(Tcb* task);
/* Blocks the calling task on `list` (may be NULL) until woken or `deadline` passes.
 * Returns false on timeout. */
bool block_current(std::unique_lock<std::mutex>& guard, Tcb* self, WaitList* list, uint64_t deadline);
/* Wakes the first waiter. Returns it, or NULL. */
Tcb* wake_first(WaitList* list);
/* After readying tasks: hand the CPU to a higher-priority ready task when allowed. */
void preempt_if_needed();
/* Before a task acts as the running task: wait until the CPU is its own. */
void claim_cpu(std::unique_lock<std::mutex>& guard, Tcb* self);
/* At the end of a task's kernel call: wait until the CPU is ours again. */
void finish_call(std::unique_lock<std::mutex>& guard, Tcb* self);
bool higher_than_current(const Tcb* task);
uint64_t deadline_after(KernelTick timeout);

[[noreturn]] void kernel_fail(const char* file, int line, const char* expression);

/* Set while this host thread holds the kernel lock, so a failing assertion can let go of it. */
extern thread_local bool t_in_kernel;

struct Guard {
    std::unique_lock<std::mutex> lk;
    Guard() : lk(kernel().lock) { t_in_kernel = true; }
    ~Guard() {
        if(lk.owns_lock()) t_in_kernel = false;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
};

} // namespace kernel_detail

#define KERNEL_ASSERT(x) \
    do { if(!(x)) ::kernel_detail::kernel_fail(__FILE__, __LINE__, #x); } while(0)
