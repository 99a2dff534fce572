/*
 * The simulated CPU: a small priority-scheduled real-time kernel over POSIX threads.
 *
 * Execution model
 * - Every task runs on a stack of its own, and every task on one host thread, the CPU thread
 *   ("cpu"), so only one task runs at a time: the highest-priority ready task. A task that is not
 *   the running one is switched out inside a kernel call; the CPU thread sleeps while only the
 *   idle task is ready. A hand-over between tasks is a switch of stacks on that thread, never a
 *   host wake-up. What the host keeps per thread (errno among it) goes with each task across a
 *   switch. A kernel call that readies a higher-priority task hands the CPU over before the
 *   call returns; equal priorities take turns only when the running task blocks, yields or
 *   delays (no time slicing).
 * - All kernel state sits behind one host mutex, taken by every kernel call that looks at or
 *   changes another context's state. Task code runs without it. A task's questions about itself
 *   take no lock: kernel_task_current(), kernel_in_task(), kernel_in_isr(), kernel_isr_number()
 *   and, from a task, kernel_irq_masked() read only what the calling thread itself changes, so
 *   they neither wait for the CPU nor let a pending interrupt in (every other call does both).
 *   The calls a task makes most often and that neither block nor wake a task take no lock either
 *   while nothing waits for the running task's next kernel call: kernel_critical_enter() and
 *   _exit(), kernel_tick(), kernel_tick64(), kernel_is_running(); the queries of queues and event
 *   groups; a queue send, queue receive, semaphore give or take, mutex take or give that finds
 *   what it needs (room, an item, a free mutex or the task's own recursive one) and has nobody to
 *   wake; an event-group set that meets no waiter's condition, a wait whose bits are already
 *   there, a create, delete or clear; a notification to a task that does not wait on its slot, a
 *   wait with one already pending, and the clears. Once something waits for that call (an
 *   interrupt pended, a switch held back by a critical section, a halt, a shutdown, another thread
 *   switching the task out or making a kernel call from outside), they take the lock and do all
 *   that every other call does.
 * - The CPU thread cannot be stopped between two instructions: a task that loses the CPU to an
 *   outside thread (the real-time clock, a simulated device, a test) runs on until its next kernel
 *   call and is switched out there; the task that now holds the CPU runs only then.
 * - Interrupts: the simulation pends an interrupt number with kernel_irq_pend(); the CPU thread
 *   runs the installed dispatcher for it in interrupt context (kernel_in_isr() is true there), on
 *   a stack of its own between two tasks' steps, and only while no task runs task code (a running task lets it in at
 *   its next kernel call) and no task is inside a critical section. The kernel calls made from
 *   interrupt context are the *_from_isr forms; they never block. A task woken by an interrupt
 *   takes the CPU when the handler ends.
 * - kernel_halt_others() is for the crash routine: afterwards only its caller runs.
 * - One clock, 1 tick = 1 ms, for the tasks and the simulated world. In KernelClockReal it follows
 *   the host's monotonic clock. In KernelClockStepped it stands still until kernel_clock_advance()
 *   moves it: every deadline in the span falls due in order, and at each one the CPU runs until it
 *   is idle (no ready task, no interrupt pending, no simulated device with work in hand).
 * - Host threads that are not tasks (the simulated devices, a test's main thread) are "outside":
 *   they may pend interrupts, wait on the clock and use the kernel's outside helpers, never the
 *   task calls.
 *
 * Debugging: the tasks share the host thread "cpu" (gdb "info threads"); the running task is
 * kernel_detail::g_kernel.current. A kernel assertion calls the assert hook, whose default prints
 * the place and aborts. Host calls that block (sleep, blocking reads) inside a task stall the
 * whole CPU: use the kernel's waits.
 */
#pragma once

#include <cstddef>
#include <cstdint>

typedef uint32_t KernelTick;
typedef uint32_t KernelPriority;

#define KERNEL_WAIT_FOREVER 0xFFFFFFFFu
#define KERNEL_MAX_PRIORITIES 32u
#define KERNEL_TASK_NAME_LEN 16u
#define KERNEL_NOTIFY_SLOTS 3u
#define KERNEL_TLS_SLOTS 2u
#define KERNEL_TIMER_TASK_PRIORITY 2u
#define KERNEL_TIMER_TASK_NAME "TimersSrv"
#define KERNEL_TIMER_QUEUE_LENGTH 16u

typedef enum {
    KernelClockReal,
    KernelClockStepped,
} KernelClockMode;

/* Kernel objects are allocated by the caller (static allocation). Their storage is opaque. */
typedef struct { alignas(16) unsigned char opaque[640]; } KernelStaticTask;
typedef struct { alignas(16) unsigned char opaque[160]; } KernelStaticQueue;
typedef struct { alignas(16) unsigned char opaque[96]; } KernelStaticEventGroup;
typedef struct { alignas(16) unsigned char opaque[128]; } KernelStaticStreamBuffer;
typedef struct { alignas(16) unsigned char opaque[96]; } KernelStaticTimer;

typedef struct KernelTask* KernelTaskHandle;
typedef struct KernelQueue* KernelQueueHandle;           /* queues, semaphores and mutexes */
typedef struct KernelEventGroup* KernelEventGroupHandle;
typedef struct KernelStreamBuffer* KernelStreamBufferHandle;
typedef struct KernelTimer* KernelTimerHandle;

typedef void (*KernelTaskFunction)(void* argument);
typedef void (*KernelTimerCallback)(KernelTimerHandle timer);
typedef void (*KernelPendedFunction)(void* context, uint32_t parameter);
typedef void (*KernelIrqDispatcher)(uint32_t irq_number);

typedef enum {
    KernelTaskStateRunning,
    KernelTaskStateReady,
    KernelTaskStateBlocked,
    KernelTaskStateSuspended,
    KernelTaskStateDeleted,
    KernelTaskStateInvalid,
} KernelTaskState;

typedef struct {
    KernelTaskHandle handle;
    const char* name;
    KernelPriority current_priority;
    KernelPriority base_priority;
    KernelTaskState state;
    uint32_t run_time_counter;     /* microseconds of CPU held */
    uintptr_t stack_base;          /* lowest address of the nominal stack */
    uint32_t stack_size_bytes;     /* nominal */
    uint32_t stack_high_water;     /* nominal bytes never used (scaled from the host stack) */
} KernelTaskStatus;

/* Hooks the layer above installs before kernel_init(). All are optional. */
typedef struct {
    /* A kernel assertion failed. Must not return. */
    void (*assert_failed)(const char* file, int line, const char* expression);
    /* Memory for the idle and timer tasks' control blocks and nominal stacks. */
    void* (*alloc_task_memory)(size_t size);
} KernelHooks;

/* ---- Life of the kernel (outside, on the thread that owns the process) ---- */
void kernel_set_hooks(const KernelHooks* hooks);
void kernel_init(KernelClockMode mode);
/* Starts the scheduler and blocks the caller until kernel_shutdown(). */
void kernel_start(void);
/* Starts the scheduler and returns; the caller stays outside (tests). */
void kernel_start_background(void);
/* Ends every task and the scheduler; the kernel can be initialised again (tests). */
void kernel_shutdown(void);
bool kernel_is_initialised(void);
bool kernel_is_running(void);
KernelClockMode kernel_clock_mode(void);

/* ---- Context ---- */
bool kernel_in_isr(void);
/* The interrupt number being served, 0 outside interrupts. */
uint32_t kernel_isr_number(void);
/* A task of this kernel runs the caller (false in interrupts and outside threads). */
bool kernel_in_task(void);
/* The caller is the thread that called kernel_init() and the scheduler has not started. */
bool kernel_in_pre_scheduler(void);
/* The caller runs with interrupts masked. Each context counts only what it holds itself: a task
 * its own critical sections and the kernel_irq_disable() masks it set; an outside thread (the
 * start-up code, a simulated device, a test) the masks it set; an interrupt handler only masks
 * its own thread set. A mask held by one context keeps interrupts back for everyone, but a task
 * that runs meanwhile is inside nothing, so its waits still block. From a task it takes no lock. */
bool kernel_irq_masked(void);

/* ---- Critical sections and interrupts ---- */
/* A task enters with the CPU its own and no handler running; no interrupt runs until every task
 * has left its critical sections, and a switch that falls due meanwhile happens at the outermost
 * exit. Outside threads mask interrupts for everyone (once no handler runs) until they exit. They
 * nest; in an interrupt handler they do nothing (nothing else runs there). */
void kernel_critical_enter(void);
void kernel_critical_exit(void);
uint32_t kernel_critical_enter_from_isr(void);
void kernel_critical_exit_from_isr(uint32_t saved);
void kernel_irq_disable(void);   /* before the scheduler, and the crash path */
void kernel_irq_enable(void);
void kernel_scheduler_suspend(void);
void kernel_scheduler_resume(void);
bool kernel_scheduler_is_suspended(void);

/* The crash routine: from here on only the caller runs. Other tasks stop at their next kernel
 * call (the call waits a moment for those that run task code to get there), no interrupt is
 * served, and the scheduler gives the CPU only to the caller's task. Safe before the kernel
 * exists and from any context; a second call does nothing. */
void kernel_halt_others(void);

void kernel_irq_set_dispatcher(KernelIrqDispatcher dispatcher);
/* From any thread: pend an interrupt; the handler runs soon in interrupt context. */
void kernel_irq_pend(uint32_t irq_number);

/* ---- Tasks ---- */
KernelTaskHandle kernel_task_create_static(KernelTaskFunction function, const char* name,
    uint32_t stack_depth_words, void* argument, KernelPriority priority,
    void* stack_buffer, KernelStaticTask* task_storage);
/* NULL deletes the calling task (does not return). Another task's stack unwinds (its destructors
 * run) before the call returns: at once when it is switched out, at its next kernel call when it
 * runs on (deleted from outside); its storage and stack are then free to reuse. */
void kernel_task_delete(KernelTaskHandle task);
void kernel_task_suspend(KernelTaskHandle task);
void kernel_task_resume(KernelTaskHandle task);
void kernel_task_delay(KernelTick ticks);
void kernel_task_yield(void);
/* The calling task (no lock); in an interrupt, the task that held the CPU; outside, NULL. */
KernelTaskHandle kernel_task_current(void);
const char* kernel_task_name(KernelTaskHandle task);
KernelPriority kernel_task_priority_get(KernelTaskHandle task);
void kernel_task_priority_set(KernelTaskHandle task, KernelPriority priority);
KernelTaskState kernel_task_state(KernelTaskHandle task);
void* kernel_task_tls_get(KernelTaskHandle task, uint32_t index);
void kernel_task_tls_set(KernelTaskHandle task, uint32_t index, void* value);
uint32_t kernel_task_stack_high_water(KernelTaskHandle task);
bool kernel_task_is_idle(KernelTaskHandle task);

uint32_t kernel_task_count(void);
/* Fills up to `capacity` entries; returns how many were filled; `total_run_time` in us. */
uint32_t kernel_task_snapshot(KernelTaskStatus* out, uint32_t capacity, uint32_t* total_run_time);

/* Indexed notifications: each slot holds a 32-bit value and a pending flag. */
typedef enum {
    KernelNotifyNoAction,
    KernelNotifySetBits,
    KernelNotifyIncrement,
    KernelNotifyOverwrite,
} KernelNotifyAction;
/* Returns the value before the change through previous (may be NULL). */
void kernel_notify(KernelTaskHandle task, uint32_t index, uint32_t value, KernelNotifyAction action,
    uint32_t* previous);
void kernel_notify_from_isr(KernelTaskHandle task, uint32_t index, uint32_t value,
    KernelNotifyAction action, uint32_t* previous, bool* higher_priority_woken);
/* Waits for a pending notification. Returns false on timeout. */
bool kernel_notify_wait(uint32_t index, uint32_t clear_on_entry, uint32_t clear_on_exit,
    uint32_t* value, KernelTick timeout);
void kernel_notify_clear(KernelTaskHandle task, uint32_t index);       /* state */
uint32_t kernel_notify_clear_bits(KernelTaskHandle task, uint32_t index, uint32_t bits);

/* ---- Queues, semaphores, mutexes (one object kind, as a counting queue) ---- */
KernelQueueHandle kernel_queue_create_static(uint32_t length, uint32_t item_size, void* storage,
    KernelStaticQueue* queue_storage);
KernelQueueHandle kernel_semaphore_create_static(uint32_t max_count, uint32_t initial_count,
    KernelStaticQueue* queue_storage);
KernelQueueHandle kernel_mutex_create_static(bool recursive, KernelStaticQueue* queue_storage);
void kernel_queue_delete(KernelQueueHandle queue);

bool kernel_queue_send(KernelQueueHandle queue, const void* item, KernelTick timeout);
bool kernel_queue_receive(KernelQueueHandle queue, void* item, KernelTick timeout);
bool kernel_queue_send_from_isr(KernelQueueHandle queue, const void* item, bool* higher_priority_woken);
bool kernel_queue_receive_from_isr(KernelQueueHandle queue, void* item, bool* higher_priority_woken);
uint32_t kernel_queue_count(KernelQueueHandle queue);
uint32_t kernel_queue_space(KernelQueueHandle queue);
void kernel_queue_reset(KernelQueueHandle queue);

bool kernel_semaphore_take(KernelQueueHandle semaphore, KernelTick timeout);
bool kernel_semaphore_give(KernelQueueHandle semaphore);
bool kernel_semaphore_take_from_isr(KernelQueueHandle semaphore, bool* higher_priority_woken);
bool kernel_semaphore_give_from_isr(KernelQueueHandle semaphore, bool* higher_priority_woken);

/* A normal mutex inherits priority; a recursive one counts its takes. Giving a mutex that
 * another task holds is a kernel assertion. Giving one that nobody holds returns false. */
bool kernel_mutex_take(KernelQueueHandle mutex, KernelTick timeout);
bool kernel_mutex_give(KernelQueueHandle mutex);
KernelTaskHandle kernel_mutex_holder(KernelQueueHandle mutex);

/* ---- Event groups (24 usable bits) ---- */
KernelEventGroupHandle kernel_event_group_create_static(KernelStaticEventGroup* storage);
void kernel_event_group_delete(KernelEventGroupHandle group);
uint32_t kernel_event_group_set(KernelEventGroupHandle group, uint32_t bits);   /* word after */
uint32_t kernel_event_group_clear(KernelEventGroupHandle group, uint32_t bits); /* word before */
uint32_t kernel_event_group_get(KernelEventGroupHandle group);
/* Returns the word at wake-up (before clearing), whether or not the condition was met. */
uint32_t kernel_event_group_wait(KernelEventGroupHandle group, uint32_t bits, bool clear_on_exit,
    bool wait_all, KernelTick timeout);
/* Deferred to the timer task; false when its queue is full. */
bool kernel_event_group_set_from_isr(KernelEventGroupHandle group, uint32_t bits,
    bool* higher_priority_woken);
bool kernel_event_group_clear_from_isr(KernelEventGroupHandle group, uint32_t bits);

/* ---- Stream buffers: storage of N + 1 bytes holds N ---- */
KernelStreamBufferHandle kernel_stream_buffer_create_static(size_t storage_size, size_t trigger_level,
    void* storage, KernelStaticStreamBuffer* buffer_storage);
void kernel_stream_buffer_delete(KernelStreamBufferHandle buffer);
size_t kernel_stream_buffer_send(KernelStreamBufferHandle buffer, const void* data, size_t length,
    KernelTick timeout);
size_t kernel_stream_buffer_receive(KernelStreamBufferHandle buffer, void* data, size_t length,
    KernelTick timeout);
size_t kernel_stream_buffer_send_from_isr(KernelStreamBufferHandle buffer, const void* data,
    size_t length, bool* higher_priority_woken);
size_t kernel_stream_buffer_receive_from_isr(KernelStreamBufferHandle buffer, void* data,
    size_t length, bool* higher_priority_woken);
size_t kernel_stream_buffer_bytes_available(KernelStreamBufferHandle buffer);
size_t kernel_stream_buffer_spaces_available(KernelStreamBufferHandle buffer);
/* False while a task is blocked on the buffer. */
bool kernel_stream_buffer_reset(KernelStreamBufferHandle buffer);
void kernel_stream_buffer_set_trigger_level(KernelStreamBufferHandle buffer, size_t trigger_level);

/* ---- Software timers and pended calls, run by the timer task "TimersSrv" ---- */
KernelTimerHandle kernel_timer_create_static(const char* name, KernelTick period, bool auto_reload,
    void* id, KernelTimerCallback callback, KernelStaticTimer* storage);
void* kernel_timer_get_id(KernelTimerHandle timer);
/* Commands go through the timer task's queue; false when it stays full for `wait` ticks. */
bool kernel_timer_change_period(KernelTimerHandle timer, KernelTick period, KernelTick wait);
bool kernel_timer_start(KernelTimerHandle timer, KernelTick wait);
bool kernel_timer_stop(KernelTimerHandle timer, KernelTick wait);
bool kernel_timer_delete(KernelTimerHandle timer, KernelTick wait);
bool kernel_timer_is_active(KernelTimerHandle timer);
bool kernel_timer_pend_call(KernelPendedFunction function, void* context, uint32_t parameter,
    KernelTick wait);
bool kernel_timer_pend_call_from_isr(KernelPendedFunction function, void* context,
    uint32_t parameter, bool* higher_priority_woken);
KernelTaskHandle kernel_timer_task(void);

/* ---- Clock ---- */
KernelTick kernel_tick(void);
/* The tick count since kernel_init without the 32-bit wrap (every 49.7 days at 1 kHz). */
uint64_t kernel_tick64(void);
/* Host microseconds since kernel_init (run-time statistics, cycle-counted waits). */
uint64_t kernel_host_us(void);
/* Busy wait of the calling context: sleeps the host thread in real time, returns at once in
 * stepped time (time stands still). The CPU is not given up. */
void kernel_busy_wait_us(uint64_t us);

/* Stepped clock, from outside: move the clock forward `ticks`, running everything due. */
void kernel_clock_advance(KernelTick ticks);
/* From outside: wait until the CPU is idle (stepped or real). */
void kernel_wait_idle(void);

/* The simulated world: a device with work in hand holds the clock still in stepped mode. */
void kernel_world_busy_begin(void);
void kernel_world_busy_end(void);
/* From outside: sleep until the clock reaches `tick` (its deadline counts in stepped mode).
 * Returns false when kernel_outside_wake_all() ended the wait early or the kernel shut down.
 * In stepped time a thread woken by its deadline holds the clock still until it waits again
 * or calls kernel_outside_done(), so what fell due is handled before time moves on. */
bool kernel_outside_wait_until(KernelTick tick);
/* For a thread that decides under a lock of its own how long to sleep, and is woken by
 * kernel_outside_wake_all() from under that lock: the mark, taken under the lock, counts the
 * wake-ups so far; the wait that follows ends early on any wake-up after the mark, one given
 * after the lock was let go and before the wait began included. */
uint32_t kernel_outside_wake_mark(void);
bool kernel_outside_wait_until_marked(KernelTick tick, uint32_t mark);
void kernel_outside_done(void);
/* From outside: the calling thread takes over one kernel_world_busy_begin() of another thread
 * as its own hold, let go as a woken waiter's is (its next wait, or kernel_outside_done()). A
 * thread that is started to watch the clock is held for this way until it first sleeps on it:
 * a host thread may start late, and the clock must not pass it before it watches. */
void kernel_outside_adopt_busy(void);
/* Outside threads now sleeping on the stepped clock (tests use it to know a device is waiting). */
uint32_t kernel_outside_sleeper_count(void);
/* For a model whose start must not let the stepped clock pass its first deadline: spins the
 * calling host thread (a bounded number of yields) until more outside threads sleep on the
 * stepped clock than `before` (a kernel_outside_sleeper_count() reading). True once one more
 * does; true at once in real time, where the clock does not wait for sleepers and none are
 * counted (a task spinning there would hold the CPU for every yield); false when the spin ran
 * out. */
bool kernel_outside_wait_for_sleeper(uint32_t before);
void kernel_outside_wake_all(void);
