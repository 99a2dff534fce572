/* Software timers and pended calls, run one after another by the timer task "TimersSrv". */
#include "kernel_i.h"

#include <cstdio>
#include <new>

using namespace kernel_detail;

namespace {

// Public calls turn each request into a TimerCommand and post it to a queue, and the timer task
// applies the commands and runs the callbacks, so callers never edit the active list themselves.
// The task loops over three steps: fire what is due, sleep until the earliest expiry or the next
// command, then drain the queue. The active list is sorted by expiry, so its head alone decides
// how long to sleep. timers_init must run before anything is posted, and timers_start before
// anything is carried out.
constexpr uint32_t kTimerMagic = 0x7a4b544du;
constexpr uint32_t kTimerTaskStackBytes = 1024;

// The object lives in the caller's KernelStaticTimer, so that storage must stay in place until the
// timer task has applied a Delete. The magic is set at creation and cleared by Delete, which is
// how a stale handle or command is recognised.
struct TimerObject {
    uint32_t magic;
    char name[KERNEL_TASK_NAME_LEN];
    KernelTick period;
    bool auto_reload;
    bool active;
    void* id;
    KernelTimerCallback callback;
    uint64_t expiry;
    TimerObject* next; /* active list, by expiry */
};
static_assert(sizeof(TimerObject) <= sizeof(KernelStaticTimer), "KernelStaticTimer too small");

enum class Command : uint8_t { Start, ChangePeriod, Stop, Delete, PendCall };

struct TimerCommand {
    Command command;
    TimerObject* timer;
    // The new period for ChangePeriod, the function's parameter for PendCall, and 0 for the other
    // commands.
    uint32_t value;
    uint64_t issued_at;
    KernelPendedFunction function;
    void* context;
};

KernelStaticQueue g_queue_storage;
TimerCommand g_queue_items[KERNEL_TIMER_QUEUE_LENGTH];
KernelQueueHandle g_queue;
KernelStaticTask* g_task_storage;
void* g_task_stack;
KernelTaskHandle g_task;
TimerObject* g_active; /* touched only by the timer task, under the kernel lock */

TimerObject* timer_of(KernelTimerHandle handle) {
    TimerObject* t = reinterpret_cast<TimerObject*>(handle);
    KERNEL_ASSERT(t && t->magic == kTimerMagic);
    return t;
}

// Walks the links rather than the nodes, so the head needs no special case. A timer that is not in
// the list leaves the list as it was.
void unlink_active(TimerObject* timer) {
    for(TimerObject** p = &g_active; *p; p = &(*p)->next) {
        if(*p == timer) {
            *p = timer->next;
            break;
        }
    }
    timer->next = nullptr;
}

// The timer must not be in the list already. Equal expiries keep their order of insertion: a timer
// due at 100 goes behind one already waiting for 100.
void insert_active(TimerObject* timer) {
    TimerObject** p = &g_active;
    while(*p && (*p)->expiry <= timer->expiry) p = &(*p)->next;
    timer->next = *p;
    *p = timer;
}

void apply_command(const TimerCommand& cmd) {
    // Handled before the lock is taken, so the pended function runs without it, as timer callbacks
    // do.
    if(cmd.command == Command::PendCall) {
        cmd.function(cmd.context, cmd.value);
        return;
    }
    Guard g;
    TimerObject* timer = cmd.timer;
    // A command queued behind a Delete of the same timer is dropped here.
    if(timer->magic != kTimerMagic) return;
    // Unlinking comes before the expiry changes, which keeps the list sorted and stops a restarted
    // timer from being linked twice.
    unlink_active(timer);
    switch(cmd.command) {
    case Command::ChangePeriod:
        timer->period = cmd.value;
        // Changing the period also starts the timer, even one that was stopped.
        [[fallthrough]];
    case Command::Start:
        timer->active = true;
        // Counted from the moment of the call, not of processing: issued at tick 1000 with period
        // 50 and handled at 1010, the timer is still due at 1050.
        timer->expiry = cmd.issued_at + timer->period;
        insert_active(timer);
        break;
    case Command::Stop:
        timer->active = false;
        break;
    case Command::Delete:
        timer->active = false;
        timer->magic = 0;
        break;
    case Command::PendCall:
        break;
    }
}

/* Fires every timer that is due, one callback at a time, without the kernel lock. */
void run_due_timers() {
    for(;;) {
        TimerObject* due = nullptr;
        {
            Guard g;
            uint64_t now = now_ticks();
            if(g_active && g_active->expiry <= now) {
                due = g_active;
                g_active = due->next;
                due->next = nullptr;
                // An auto-reload timer with period 0 would stay due for ever and trap this loop,
                // so it fires once like a one-shot.
                if(due->auto_reload && due->period > 0) {
                    // Adding to the old expiry avoids drift and makes up missed periods: with
                    // expiry 100, period 10 and now 125, the timer fires for 100, 110 and 120 and
                    // is left at 130.
                    due->expiry += due->period;
                    insert_active(due);
                } else {
                    due->active = false;
                }
            }
        }
        if(!due) return;
        // The list and the active flag are already updated, so a callback sees its own one-shot
        // timer as inactive. Commands it posts wait until this loop has ended.
        due->callback(reinterpret_cast<KernelTimerHandle>(due));
    }
}

KernelTick wait_until_next() {
    Guard g;
    if(!g_active) return KERNEL_WAIT_FOREVER;
    uint64_t now = now_ticks();
    // An overdue head gives 0, since the unsigned subtraction would wrap to a huge wait.
    return g_active->expiry <= now ? 0 : static_cast<KernelTick>(g_active->expiry - now);
}

void timer_task_main(void*) {
    for(;;) {
        run_due_timers();
        TimerCommand cmd;
        if(kernel_queue_receive(g_queue, &cmd, wait_until_next())) {
            apply_command(cmd);
            while(kernel_queue_receive(g_queue, &cmd, 0)) apply_command(cmd);
        }
    }
}

// True means the command was queued, not that it has taken effect. An interrupt cannot block, so
// wait is ignored there; before the scheduler runs nobody empties the queue, so waiting would be
// pointless.
bool post(const TimerCommand& cmd, KernelTick wait) {
    if(kernel_in_isr()) return kernel_queue_send_from_isr(g_queue, &cmd, nullptr);
    if(!kernel_is_running()) wait = 0;
    return kernel_queue_send(g_queue, &cmd, wait);
}

TimerCommand command(Command c, TimerObject* timer, uint32_t value) {
    Guard g;
    return TimerCommand{c, timer, value, now_ticks(), nullptr, nullptr};
}

} // namespace

/* The command queue exists from kernel_init on: timers may be started before the scheduler. */
void kernel_detail::timers_init() {
    g_queue = kernel_queue_create_static(KERNEL_TIMER_QUEUE_LENGTH, sizeof(TimerCommand),
        g_queue_items, &g_queue_storage);
}

void kernel_detail::timers_start() {
    static KernelStaticTask fallback_task;
    static unsigned char fallback_stack[kTimerTaskStackBytes];
    if(hooks().alloc_task_memory) {
        g_task_storage = static_cast<KernelStaticTask*>(hooks().alloc_task_memory(sizeof(KernelStaticTask)));
        g_task_stack = hooks().alloc_task_memory(kTimerTaskStackBytes);
    } else {
        g_task_storage = &fallback_task;
        g_task_stack = fallback_stack;
    }
    g_task = kernel_task_create_static(timer_task_main, KERNEL_TIMER_TASK_NAME, kTimerTaskStackBytes / 4,
        nullptr, KERNEL_TIMER_TASK_PRIORITY, g_task_stack, g_task_storage);
}

void kernel_detail::timers_reset() {
    g_queue = nullptr;
    g_task = nullptr;
    g_active = nullptr;
}

KernelTimerHandle kernel_timer_create_static(const char* name, KernelTick period, bool auto_reload,
    void* id, KernelTimerCallback callback, KernelStaticTimer* storage) {
    KERNEL_ASSERT(callback && storage);
    Guard g;
    // Value initialisation leaves the timer inactive, unlinked and with expiry 0; nothing runs
    // until a start or a period change is posted.
    TimerObject* t = new(storage) TimerObject();
    t->magic = kTimerMagic;
    std::snprintf(t->name, sizeof(t->name), "%s", name ? name : "");
    t->period = period;
    t->auto_reload = auto_reload;
    t->id = id;
    t->callback = callback;
    return reinterpret_cast<KernelTimerHandle>(t);
}

void* kernel_timer_get_id(KernelTimerHandle timer) {
    Guard g;
    return timer_of(timer)->id;
}

bool kernel_timer_change_period(KernelTimerHandle timer, KernelTick period, KernelTick wait) {
    TimerObject* t;
    {
        // The lock covers the handle check and is released before post, which may block on a full
        // queue.
        Guard g;
        t = timer_of(timer);
    }
    return post(command(Command::ChangePeriod, t, period), wait);
}

bool kernel_timer_start(KernelTimerHandle timer, KernelTick wait) {
    TimerObject* t;
    {
        Guard g;
        t = timer_of(timer);
    }
    return post(command(Command::Start, t, 0), wait);
}

bool kernel_timer_stop(KernelTimerHandle timer, KernelTick wait) {
    TimerObject* t;
    {
        Guard g;
        t = timer_of(timer);
    }
    return post(command(Command::Stop, t, 0), wait);
}

bool kernel_timer_delete(KernelTimerHandle timer, KernelTick wait) {
    TimerObject* t;
    {
        Guard g;
        t = timer_of(timer);
    }
    return post(command(Command::Delete, t, 0), wait);
}

// Reports what the timer task has applied so far, so a start or stop still in the queue does not
// show yet.
bool kernel_timer_is_active(KernelTimerHandle timer) {
    Guard g;
    return timer_of(timer)->active;
}

bool kernel_timer_pend_call(KernelPendedFunction function, void* context, uint32_t parameter,
    KernelTick wait) {
    KERNEL_ASSERT(function);
    TimerCommand cmd{Command::PendCall, nullptr, parameter, 0, function, context};
    return post(cmd, wait);
}

bool kernel_timer_pend_call_from_isr(KernelPendedFunction function, void* context,
    uint32_t parameter, bool* higher_priority_woken) {
    KERNEL_ASSERT(function && g_queue);
    TimerCommand cmd{Command::PendCall, nullptr, parameter, 0, function, context};
    return kernel_queue_send_from_isr(g_queue, &cmd, higher_priority_woken);
}

KernelTaskHandle kernel_timer_task(void) {
    return g_task;
}
