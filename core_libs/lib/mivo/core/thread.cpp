/*
 * Runs threads on top of kernel tasks: it allocates the thread object, starts a task on it, and
 * takes the task down again once its callback has returned. A starter sets Starting and creates
 * the task, the task runs thread_body, and the finished thread puts its own pointer into a shared
 * queue. The scrubber takes it out, deletes the task and sets Stopped, which is what join polls
 * for and what the setters demand. The queue must therefore exist before a thread ends, and the
 * scrubber must keep running. Thread flags and line-buffered standard I/O also live here, both
 * working on the calling thread.
 */
#include "mivo/core/thread.h"

#include <cstdlib>
#include <cstring>

#include "kernel/kernel.h"
#include "mivo/core/check.h"
#include "mivo/core/kernel.h"
#include "mivo/core/log.h"
#include "mivo/core/memmgr.h"
#include "mivo/core/message_queue.h"
#include "mivo/core/string.h"
#include "mivo_hal_memory.h"

namespace {

// The tag of the heap balance lines in the log.
constexpr const char* kTag = "MivoThread";

/* Kernel slots of a task that runs a MivoThread. */
constexpr uint32_t kTlsUserSlot = 0;
// Holds the MivoThread pointer, which is how a running task finds its own thread object. It stays
// empty in plain kernel tasks.
constexpr uint32_t kTlsThreadSlot = 1;
// Counts the task's notification slots, not its thread-local ones, so the equal number does not
// clash with kTlsThreadSlot.
constexpr uint32_t kNotifyFlagsSlot = 1;

// With this many finished threads waiting, the next one blocks in its put until the scrubber has
// taken one out.
constexpr uint32_t kScrubberQueueLength = 8;
constexpr uint32_t kMaxPriority = 31;
// Bit 31 marks an error word in the results of the flag calls, so it cannot serve as a flag.
constexpr uint32_t kFlagsInvalidBits = 1u << 31;
constexpr uint32_t kJoinPollTicks = 2;
/* Lets frees that other threads do on behalf of the finished one land before the balance. */
constexpr uint32_t kHeapTraceSettleMs = 33;

constexpr const char* kAppIdDriver = "driver";
constexpr const char* kAppIdUnknown = "unknown";
constexpr const char* kAppIdSystem = "system";

} // namespace

// The buffer holds only text not yet handed to the sink, normally an unfinished line. Without a
// callback the sink is the log.
struct MivoThreadStdout {
    MivoThreadStdoutWriteCallback write_callback;
    MivoString* buffer;
    void* context;
};

// Bytes in unread_buffer are served before read_callback is asked for more.
struct MivoThreadStdin {
    MivoThreadStdinReadCallback read_callback;
    MivoString* unread_buffer;
    void* context;
};

// Object, task control block and settings in one block. The settings change only while Stopped,
// except the signal and stdio callbacks, which the running thread may change itself. They survive
// a run, so a restarted thread uses them again.
struct MivoThread {
    KernelStaticTask container; /* first: the task handle equals the thread pointer */
    // Comes from the heap for ordinary threads and from the pool for services, which is why
    // services are never freed or resized.
    uint8_t* stack_buffer;
    MivoThreadState state;      /* read and written with atomic builtins only */
    // Written by the thread before it leaves Running; 0 until the first run has ended, because the
    // object starts zeroed.
    int32_t ret;
    MivoThreadCallback callback;
    void* context;
    MivoThreadStateCallback state_callback;
    void* state_context;
    MivoThreadSignalCallback signal_callback;
    void* signal_context;
    char* name;
    char* appid;
    // Used only when the task is created. mivo_thread_set_current_priority does not change it, so
    // the next start begins with this value again.
    uint8_t priority;
    size_t stack_size;
    // Balance of the last traced run; untraced runs leave it as it was.
    size_t heap_size;
    MivoThreadStdout output;
    MivoThreadStdin input;
    bool is_service;
    bool heap_trace_enabled;
};

namespace {

// Carries pointers to finished threads from thread_body to the scrubber.
MivoMessageQueue* g_scrubber_queue = nullptr;

KernelTaskHandle task_of(MivoThread* thread) {
    return reinterpret_cast<KernelTaskHandle>(&thread->container);
}

// Pairs with the release store in state_change: who sees a new state also sees what the storing
// thread wrote before it.
MivoThreadState state_load(const MivoThread* thread) {
    return __atomic_load_n(&thread->state, __ATOMIC_ACQUIRE);
}

/* Each transition belongs to one party (starter, the thread itself, the scrubber); the callback
 * runs on that party's thread. */
void state_change(MivoThread* thread, MivoThreadState state) {
    // Stored before the callback runs, so that a callback on Stopped passes the check in
    // mivo_thread_free. Since it may free the object, nothing may touch the thread after the
    // callback.
    __atomic_store_n(&thread->state, state, __ATOMIC_RELEASE);
    if(thread->state_callback) thread->state_callback(thread, state, thread->state_context);
}

char* copy_text(const char* text) {
    if(!text) return nullptr;
    size_t size = strlen(text) + 1;
    char* copy = static_cast<char*>(malloc(size));
    memcpy(copy, text, size);
    return copy;
}

// Copies before freeing, so the new text may be the field's current one, as when an app id read
// from a thread is set on it again.
void replace_text(char** field, const char* text) {
    char* copy = copy_text(text);
    free(*field);
    *field = copy;
}

bool caller_is_firmware_thread() {
    return kernel_in_task();
}

// Stopped means that no kernel task uses the object, because the scrubber deletes the task before
// it stores that state.
void check_stopped(MivoThread* thread) {
    mivo_check(thread);
    mivo_check(state_load(thread) == MivoThreadStateStopped);
}

// Expects a zeroed object. The creating thread passes on its app id and, in Tree mode, its heap
// tracing; the None and Main modes leave tracing off.
void common_init(MivoThread* thread) {
    thread->output.buffer = mivo_string_alloc();
    thread->input.unread_buffer = mivo_string_alloc();
    thread->priority = MivoThreadPriorityNormal;
    thread->state = MivoThreadStateStopped;

    MivoThread* parent = mivo_thread_get_current();
    if(!mivo_kernel_is_running()) {
        thread->appid = copy_text(kAppIdDriver);
    } else if(parent && parent->appid) {
        thread->appid = copy_text(parent->appid);
    } else {
        thread->appid = copy_text(kAppIdUnknown);
    }

    switch(mivo_hal_memory_get_heap_track_mode()) {
    case MivoHalMemoryHeapTrackModeAll:
        thread->heap_trace_enabled = true;
        break;
    case MivoHalMemoryHeapTrackModeTree:
        thread->heap_trace_enabled = parent && parent->heap_trace_enabled;
        break;
    case MivoHalMemoryHeapTrackModeNone:
    case MivoHalMemoryHeapTrackModeMain:
        break;
    }
}

void stdout_sink_write(MivoThread* thread, const char* data, size_t size) {
    if(thread->output.write_callback) {
        thread->output.write_callback(data, size, thread->output.context);
    } else {
        mivo_log_tx(reinterpret_cast<const uint8_t*>(data), size);
    }
}

// The sink is not called for an empty buffer.
void stdout_flush(MivoThread* thread) {
    MivoString* buffer = thread->output.buffer;
    if(mivo_string_empty(buffer)) return;
    stdout_sink_write(thread, mivo_string_get_cstr(buffer), mivo_string_size(buffer));
    /* Reset, not just empty: a traced thread must not end holding a line buffer block. */
    mivo_string_reset(buffer);
}

MivoThread* current_checked() {
    MivoThread* thread = mivo_thread_get_current();
    mivo_check(thread);
    return thread;
}

// Reads the balance while tracing is still on and ends tracing last. Memory the thread allocated
// on purpose for others to free later counts as well.
void heap_trace_report(MivoThread* thread) {
    MivoThreadId id = mivo_thread_get_id(thread);
    mivo_delay_ms(kHeapTraceSettleMs);
    thread->heap_size = memmgr_heap_get_thread_memory(id);
    const char* name = thread->name ? thread->name : "Thread";
    if(thread->heap_size != 0) {
        mivo_log_print_format(MivoLogLevelError, kTag, "%s allocation balance: %zu", name, thread->heap_size);
    } else {
        mivo_log_print_format(MivoLogLevelInfo, kTag, "%s allocation balance: %zu", name, thread->heap_size);
    }
    memmgr_heap_disable_thread_trace(id);
}

/* The entry of every MivoThread's kernel task. */
void thread_body(void* argument) {
    auto* thread = static_cast<MivoThread*>(argument);
    mivo_check(thread);
    // A new task must have an empty slot; filling it makes mivo_thread_get_current work from here
    // on, including in the state callback below.
    mivo_check(kernel_task_tls_get(nullptr, kTlsThreadSlot) == nullptr);
    kernel_task_tls_set(nullptr, kTlsThreadSlot, thread);

    mivo_check(state_load(thread) == MivoThreadStateStarting);
    state_change(thread, MivoThreadStateRunning);

    const bool traced = thread->heap_trace_enabled;
    if(traced) memmgr_heap_enable_thread_trace(mivo_thread_get_id(thread));

    // Stored before Stopping is announced, so that it is in place when a joiner sees Stopped.
    thread->ret = thread->callback(thread->context);

    if(thread->is_service) mivo_crash("Service threads MUST NOT return");

    /* Flushed before the balance is read: a partial line left in the buffer would count as a
     * leak of the thread. */
    stdout_flush(thread);
    if(traced) heap_trace_report(thread);

    mivo_check(state_load(thread) == MivoThreadStateRunning);
    state_change(thread, MivoThreadStateStopping);

    MivoThread* self = thread;
    // After this put the scrubber may delete the task at any moment, so nothing that must happen
    // may follow. The crash below is reached only if the suspended task runs on.
    mivo_check(mivo_message_queue_put(g_scrubber_queue, &self, MivoWaitForever) == MivoStatusOk);
    mivo_thread_suspend(mivo_thread_get_id(thread));
    mivo_crash("You are doing it wrong");
}

// Zeroing gives null callbacks and texts and a stack size of 0, which lets mivo_thread_start
// detect a thread that was not set up.
MivoThread* alloc_zeroed(size_t size, bool from_pool) {
    void* memory = from_pool ? memmgr_alloc_from_pool(size) : malloc(size);
    mivo_check(memory);
    memset(memory, 0, size);
    return static_cast<MivoThread*>(memory);
}

// The size is handed to the kernel divided by 4, so a remainder would be lost. The largest size,
// 0x3FFFC bytes, gives 65535 units.
void check_stack_size(size_t stack_size) {
    mivo_check(stack_size > 0);
    mivo_check(stack_size <= MIVO_THREAD_STACK_SIZE_MAX);
    mivo_check(stack_size % 4 == 0);
}

} // namespace

/* ---- Start-up ---- */

void mivo_thread_init(void) {
    g_scrubber_queue = mivo_message_queue_alloc(kScrubberQueueLength, sizeof(MivoThread*));
}

void mivo_thread_scrub(void) {
    mivo_check(g_scrubber_queue);
    for(;;) {
        MivoThread* thread = nullptr;
        mivo_check(mivo_message_queue_get(g_scrubber_queue, &thread, MivoWaitForever) == MivoStatusOk);
        mivo_check(thread);
        KernelTaskHandle task = task_of(thread);
        /* The control block is gone once the task is deleted, so the slot is checked and cleared
         * first; the task is suspended or about to be. */
        mivo_check(kernel_task_tls_get(task, kTlsThreadSlot) == thread);
        kernel_task_tls_set(task, kTlsThreadSlot, nullptr);
        // Must come before Stopped: from then on the owner may free the object and the stack,
        // which the task would still be using.
        kernel_task_delete(task);
        // The state callback runs here on the scrubber, so one that blocks holds up every other
        // finished thread.
        state_change(thread, MivoThreadStateStopped);
    }
}

void mivo_background(void) {
    mivo_thread_scrub();
}

/* ---- Allocation and set-up ---- */

MivoThread* mivo_thread_alloc(void) {
    MivoThread* thread = alloc_zeroed(sizeof(MivoThread), false);
    common_init(thread);
    return thread;
}

// Goes through the setters, so a bad stack size crashes here and not at start.
MivoThread* mivo_thread_alloc_ex(const char* name, uint32_t stack_size, MivoThreadCallback callback,
    void* context) {
    MivoThread* thread = mivo_thread_alloc();
    mivo_thread_set_name(thread, name);
    mivo_thread_set_stack_size(thread, stack_size);
    mivo_thread_set_callback(thread, callback);
    mivo_thread_set_context(thread, context);
    return thread;
}

MivoThread* mivo_thread_alloc_service(const char* name, uint32_t stack_size, MivoThreadCallback callback,
    void* context) {
    // Checked before anything is taken from the pool.
    check_stack_size(stack_size);
    MivoThread* thread = alloc_zeroed(sizeof(MivoThread), true);
    common_init(thread);
    // The stack is set directly because mivo_thread_set_stack_size refuses service threads.
    thread->stack_buffer = static_cast<uint8_t*>(memmgr_alloc_from_pool(stack_size));
    thread->stack_size = stack_size;
    thread->is_service = true;
    mivo_thread_set_name(thread, name);
    mivo_thread_set_callback(thread, callback);
    mivo_thread_set_context(thread, context);
    return thread;
}

// A field never set is still null, which free accepts. A service is refused because its memory is
// not from malloc.
void mivo_thread_free(MivoThread* thread) {
    check_stopped(thread);
    mivo_check(!thread->is_service);
    free(thread->name);
    free(thread->appid);
    free(thread->stack_buffer);
    mivo_string_free(thread->output.buffer);
    mivo_string_free(thread->input.unread_buffer);
    free(thread);
}

void mivo_thread_set_name(MivoThread* thread, const char* name) {
    check_stopped(thread);
    replace_text(&thread->name, name);
}

void mivo_thread_set_appid(MivoThread* thread, const char* appid) {
    check_stopped(thread);
    replace_text(&thread->appid, appid);
}

void mivo_thread_set_stack_size(MivoThread* thread, size_t stack_size) {
    check_stopped(thread);
    mivo_check(!thread->is_service);
    check_stack_size(stack_size);
    // Freed first, so both stacks never take up heap together; the old contents are lost.
    free(thread->stack_buffer);
    thread->stack_buffer = static_cast<uint8_t*>(malloc(stack_size));
    thread->stack_size = stack_size;
}

void mivo_thread_set_callback(MivoThread* thread, MivoThreadCallback callback) {
    check_stopped(thread);
    thread->callback = callback;
}

void mivo_thread_set_context(MivoThread* thread, void* context) {
    check_stopped(thread);
    thread->context = context;
}

void mivo_thread_set_priority(MivoThread* thread, MivoThreadPriority priority) {
    check_stopped(thread);
    mivo_check(static_cast<uint32_t>(priority) <= kMaxPriority);
    thread->priority = static_cast<uint8_t>(priority);
}

void mivo_thread_set_state_callback(MivoThread* thread, MivoThreadStateCallback callback) {
    check_stopped(thread);
    thread->state_callback = callback;
}

void mivo_thread_set_state_context(MivoThread* thread, void* context) {
    check_stopped(thread);
    thread->state_context = context;
}

void mivo_thread_enable_heap_trace(MivoThread* thread) {
    check_stopped(thread);
    thread->heap_trace_enabled = true;
}

void mivo_thread_disable_heap_trace(MivoThread* thread) {
    check_stopped(thread);
    thread->heap_trace_enabled = false;
}

void mivo_thread_set_signal_callback(MivoThread* thread, MivoThreadSignalCallback callback, void* context) {
    mivo_check(thread);
    mivo_check(state_load(thread) == MivoThreadStateStopped || thread == mivo_thread_get_current());
    thread->signal_callback = callback;
    thread->signal_context = context;
}

MivoThreadState mivo_thread_get_state(MivoThread* thread) {
    mivo_check(thread);
    return state_load(thread);
}

MivoThreadSignalCallback mivo_thread_get_signal_callback(MivoThread* thread) {
    mivo_check(thread);
    return thread->signal_callback;
}

MivoThreadId mivo_thread_get_id(MivoThread* thread) {
    mivo_check(thread);
    return thread;
}

int32_t mivo_thread_get_return_code(MivoThread* thread) {
    check_stopped(thread);
    return thread->ret;
}

/* ---- Running ---- */

void mivo_thread_start(MivoThread* thread) {
    check_stopped(thread);
    mivo_check(thread->callback);
    mivo_check(thread->stack_size != 0);
    // Set before the task exists, because the new task may run at once and checks for Starting.
    state_change(thread, MivoThreadStateStarting);
    /* The new task may run, end and even be freed before the kernel call returns: only the
     * handle comparison follows it. */
    KernelTaskHandle expected = task_of(thread);
    KernelTaskHandle handle = kernel_task_create_static(thread_body, thread->name,
        static_cast<uint32_t>(thread->stack_size / 4), thread, thread->priority, thread->stack_buffer,
        &thread->container);
    mivo_check(handle == expected);
}

// Polls, so it may return up to a few ticks after the change; a thread that was never started
// returns at once. On the scrubber's own thread, for instance in a Stopped callback, waiting for
// an unfinished thread would never end, since only the scrubber sets Stopped.
bool mivo_thread_join(MivoThread* thread) {
    mivo_check(thread);
    mivo_check(!thread->is_service);
    mivo_check(thread != mivo_thread_get_current());
    while(state_load(thread) != MivoThreadStateStopped) {
        mivo_delay_tick(kJoinPollTicks);
    }
    return true;
}

bool mivo_thread_signal(MivoThread* thread, uint32_t signal, void* arg) {
    mivo_check(thread);
    MivoThreadSignalCallback callback = thread->signal_callback;
    if(!callback) return false;
    return callback(signal, arg, thread->signal_context);
}

// A null handle means the calling task. The slot is filled by thread_body and is empty in a plain
// kernel task.
MivoThread* mivo_thread_get_current(void) {
    if(!caller_is_firmware_thread()) return nullptr;
    return static_cast<MivoThread*>(kernel_task_tls_get(nullptr, kTlsThreadSlot));
}

MivoThreadId mivo_thread_get_current_id(void) {
    return kernel_task_current();
}

const char* mivo_thread_get_name(MivoThreadId id) {
    if(kernel_in_isr() || !id) return nullptr;
    return kernel_task_name(static_cast<KernelTaskHandle>(id));
}

// Returns the thread's own text, not a copy: it ends with the next mivo_thread_set_appid or with
// the thread. It is null if the app id was cleared.
const char* mivo_thread_get_appid(MivoThreadId id) {
    if(kernel_in_isr() || !id) return kAppIdSystem;
    auto* thread = static_cast<MivoThread*>(kernel_task_tls_get(static_cast<KernelTaskHandle>(id), kTlsThreadSlot));
    if(!thread) return kAppIdSystem;
    return thread->appid;
}

uint32_t mivo_thread_get_stack_space(MivoThreadId id) {
    if(kernel_in_isr() || !id) return 0;
    /* The kernel reports the nominal high-water mark in bytes already. */
    return kernel_task_stack_high_water(static_cast<KernelTaskHandle>(id));
}

// Changes the running task only, not the priority stored for the next start.
void mivo_thread_set_current_priority(MivoThreadPriority priority) {
    mivo_check(static_cast<uint32_t>(priority) <= kMaxPriority);
    kernel_task_priority_set(nullptr, priority);
}

MivoThreadPriority mivo_thread_get_current_priority(void) {
    return static_cast<MivoThreadPriority>(kernel_task_priority_get(nullptr));
}

void mivo_thread_yield(void) {
    mivo_check(!kernel_in_isr());
    kernel_task_yield();
}

void mivo_thread_suspend(MivoThreadId id) {
    mivo_check(id);
    kernel_task_suspend(static_cast<KernelTaskHandle>(id));
}

void* mivo_thread_local_storage_pointer_get(MivoThreadId id, uint32_t index) {
    // Writing the other slot would break mivo_thread_get_current and the scrubber's check of the
    // task.
    mivo_check(index == kTlsUserSlot);
    return kernel_task_tls_get(static_cast<KernelTaskHandle>(id), index);
}

void mivo_thread_local_storage_pointer_set(MivoThreadId id, uint32_t index, void* value) {
    mivo_check(index == kTlsUserSlot);
    kernel_task_tls_set(static_cast<KernelTaskHandle>(id), index, value);
}

/* ---- Thread flags ---- */

uint32_t mivo_thread_flags_set(MivoThreadId id, uint32_t flags) {
    if(!id || (flags & kFlagsInvalidBits)) return static_cast<uint32_t>(MivoStatusErrorParameter);
    auto task = static_cast<KernelTaskHandle>(id);
    uint32_t previous = 0;
    if(kernel_in_isr()) {
        /* The kernel switches to a woken higher-priority task when the handler ends. */
        bool woken = false;
        kernel_notify_from_isr(task, kNotifyFlagsSlot, flags, KernelNotifySetBits, &previous, &woken);
    } else {
        kernel_notify(task, kNotifyFlagsSlot, flags, KernelNotifySetBits, &previous);
    }
    // Computed from the value before the change, so a woken task may already have cleared some of
    // these bits. With 0x1 set before, setting 0x4 returns 0x5.
    return previous | flags;
}

uint32_t mivo_thread_flags_wait(uint32_t flags, uint32_t options, MivoWait timeout) {
    if(kernel_in_isr()) return static_cast<uint32_t>(MivoStatusErrorISR);
    if(flags & kFlagsInvalidBits) return static_cast<uint32_t>(MivoStatusErrorParameter);

    /* The flag word is never cleared while waiting: only the flags a successful wait returns
     * are cleared, so a wait that fails leaves every flag set that other parties set. The word
     * is looked at before every wait, because a notification may have been consumed by an
     * earlier wait while its flags stayed set. */
    const bool wait_all = (options & MivoFlagWaitAll) != 0;
    // Looks at the word by clearing no bits, then tests the condition. With flags 0x6 and word
    // 0x3, present is 0x2: waiting for any succeeds, returns 0x3 and leaves 0x1 set, while waiting
    // for all fails. With flags 0, all is met at once and any never is.
    auto take = [&](uint32_t* word) {
        *word = kernel_notify_clear_bits(nullptr, kNotifyFlagsSlot, 0);
        const uint32_t present = *word & flags;
        if(wait_all ? present != flags : present == 0) return false;
        /* Only the flags this wait returns: another awaited flag may be set between the look
         * and the clear, and it must stay set for the next wait. */
        if(!(options & MivoFlagNoClear)) kernel_notify_clear_bits(nullptr, kNotifyFlagsSlot, present);
        return true;
    };

    const uint32_t start = mivo_get_tick();
    MivoWait remaining = timeout;
    for(;;) {
        uint32_t word = 0;
        // Also runs once more after the time has been used up by other wake-ups, so flags that
        // came with the last one still count.
        if(take(&word)) return word;
        if(timeout == 0) return static_cast<uint32_t>(MivoStatusErrorResource);
        /* Every change of the word leaves a notification pending, so nothing can slip in
         * between the look and the wait. */
        if(remaining == 0 || !kernel_notify_wait(kNotifyFlagsSlot, 0, 0, nullptr, remaining)) {
            return static_cast<uint32_t>(MivoStatusErrorTimeout);
        }
        // A wake-up by flags not waited for must not restart the timeout. With timeout 100, start
        // 1000 and now 1030, 70 ticks remain; the comparison keeps the subtraction from going
        // below 0.
        if(timeout != MivoWaitForever) {
            uint32_t elapsed = mivo_get_tick() - start;
            remaining = elapsed >= timeout ? 0 : timeout - elapsed;
        }
    }
}

/* ---- Standard I/O ---- */

void mivo_thread_set_stdout_callback(MivoThreadStdoutWriteCallback callback, void* context) {
    MivoThread* thread = current_checked();
    stdout_flush(thread);
    thread->output.write_callback = callback;
    thread->output.context = context;
}

void mivo_thread_set_stdin_callback(MivoThreadStdinReadCallback callback, void* context) {
    MivoThread* thread = current_checked();
    thread->input.read_callback = callback;
    thread->input.context = context;
}

size_t mivo_thread_stdout_write(const char* data, size_t size) {
    MivoThread* thread = current_checked();
    if(!data || size == 0) {
        stdout_flush(thread);
        return size;
    }
    // Text ending a line skips the buffer. What was buffered goes first to keep the order: with
    // "ab" waiting, writing "c\n" makes two sink calls, "ab" and then "c\n".
    if(data[size - 1] == '\n') {
        stdout_flush(thread);
        stdout_sink_write(thread, data, size);
        return size;
    }
    // Text with an open end goes through the buffer: "x\ny" sends "x\n" and keeps "y" for the next
    // write or flush.
    for(size_t i = 0; i < size; ++i) {
        mivo_string_push_back(thread->output.buffer, data[i]);
        if(data[i] == '\n') stdout_flush(thread);
    }
    return size;
}

void mivo_thread_stdout_flush(void) {
    stdout_flush(current_checked());
}

size_t mivo_thread_stdin_read(char* buffer, size_t size, MivoWait timeout) {
    MivoThread* thread = current_checked();
    MivoString* unread = thread->input.unread_buffer;
    size_t from_unread = mivo_string_size(unread);
    // Limits the copy to the caller's buffer; the rest stays for the next read. With 3 bytes
    // unread and size 10, 3 are copied and the callback is asked for 7.
    if(from_unread > size) from_unread = size;
    if(from_unread > 0) {
        memcpy(buffer, mivo_string_get_cstr(unread), from_unread);
        mivo_string_right(unread, from_unread);
    }
    size_t from_callback = 0;
    if(size > from_unread && thread->input.read_callback) {
        from_callback = thread->input.read_callback(buffer + from_unread, size - from_unread, timeout,
            thread->input.context);
    }
    return from_unread + from_callback;
}
