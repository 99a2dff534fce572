/*
 * Runs every change of port ownership on one thread, so requests are served strictly one after
 * another. A public call packs its arguments into a message, queues it and sleeps on a lock until
 * the thread has run the handler picked by the message type; results come back through a pointer
 * into the caller's frame. Once the thread runs, only it changes the handles and log fields, so
 * they need no lock of their own. Log output borrows its port without marking it in use, which
 * lets an acquire push it aside.
 */
#include "mivo_hal_serial_control.h"

#include <cstdlib>

#include "hal_console_i.h"
#include "mivo/core/check.h"
#include "mivo/core/log.h"
#include "mivo/core/message_queue.h"
#include "mivo/core/thread.h"

namespace {

constexpr const char* kThreadName = "SerialControlDriver";
constexpr uint32_t kThreadStack = 768;
constexpr uint32_t kQueueLength = 8;
constexpr uint32_t kLogBaudMin = 9600;
constexpr uint32_t kLogBaudMax = 4000000;
constexpr MivoHalSerialId kDefaultLogPort = MivoHalSerialIdUsart6;
constexpr uint32_t kDefaultLogBaud = 230400;

struct LoggingConfig {
    MivoHalSerialId id;
    uint32_t baud_rate;
};

struct MivoHalSerialControl {
    MivoHalSerialHandle handles[MivoHalSerialIdMax];
    MivoMessageQueue* queue;
    MivoThread* thread;
    // MivoHalSerialIdMax means no log port. The choice is kept while a user holds the port, so
    // that a release can tell whether the log belongs there.
    MivoHalSerialId log_id;
    uint32_t log_baud_rate;
    // Kept so that removal passes the same value that was added.
    MivoLogHandler log_handler;
    MivoHalSerialHandle* log_handle; /* while log output is attached */
    bool stop;
};

MivoHalSerialControl* control;

void log_to_serial(const uint8_t* data, size_t size, void* context) {
    if(size == 0) return;
    mivo_hal_serial_tx(static_cast<MivoHalSerialHandle*>(context), data, size, MivoWaitForever);
}

// The handler goes before the port is deinitialised; the other way round, a log line could be sent
// to a dead port. Does nothing when no log is attached.
void detach_log(MivoHalSerialControl* c) {
    if(!c->log_handle) return;
    mivo_log_remove_handler(c->log_handler);
    mivo_hal_serial_deinit(c->log_handle);
    c->log_handle = nullptr;
}

// Mirror image of detach_log: the port is initialised before the handler is added. Returns quietly
// when the log is already attached, no log port is chosen, or a user holds the port.
void attach_log(MivoHalSerialControl* c) {
    if(c->log_handle || c->log_id >= MivoHalSerialIdMax) return;
    MivoHalSerialHandle* handle = &c->handles[c->log_id];
    if(handle->in_use) return;
    mivo_hal_serial_init(handle, c->log_baud_rate);
    c->log_handler = MivoLogHandler{log_to_serial, handle};
    c->log_handle = handle;
    mivo_log_add_handler(c->log_handler);
}

void handle_stop(MivoHalSerialControl* c, MivoHalSerialControlMessage*) {
    /* The log's handler points into the handles, which go with the control: the log leaves its
     * port first. */
    detach_log(c);
    c->stop = true;
}

void handle_acquire(MivoHalSerialControl* c, MivoHalSerialControlMessage* message) {
    MivoHalSerialId id = *static_cast<const MivoHalSerialId*>(message->input);
    auto** out = static_cast<MivoHalSerialHandle**>(message->output);
    MivoHalSerialHandle* handle = &c->handles[id];
    if(handle->in_use) {
        *out = nullptr;
        return;
    }
    // The log does not set in_use, so its port gets past the test above. Detaching also
    // deinitialises it, which keeps the promise that ports are handed out uninitialised.
    if(c->log_handle == handle) detach_log(c);
    handle->in_use = true;
    *out = handle;
}

void handle_release(MivoHalSerialControl* c, MivoHalSerialControlMessage* message) {
    auto* handle = static_cast<MivoHalSerialHandle*>(const_cast<void*>(message->input));
    // Stops a second release of the same handle.
    mivo_check(handle->in_use);
    mivo_hal_serial_deinit(handle);
    // Must be cleared before attach_log, which refuses a port that is in use.
    handle->in_use = false;
    if(handle->id == c->log_id) attach_log(c);
}

void handle_is_busy(MivoHalSerialControl* c, MivoHalSerialControlMessage* message) {
    MivoHalSerialId id = *static_cast<const MivoHalSerialId*>(message->input);
    *static_cast<bool*>(message->output) = c->handles[id].in_use;
}

void handle_logging(MivoHalSerialControl* c, MivoHalSerialControlMessage* message) {
    const auto* config = static_cast<const LoggingConfig*>(message->input);
    c->log_id = config->id;
    c->log_baud_rate = config->baud_rate;
    if(config->id < MivoHalSerialIdMax && c->handles[config->id].in_use) return;
    detach_log(c);
    attach_log(c);
}

using Handler = void (*)(MivoHalSerialControl*, MivoHalSerialControlMessage*);
// Indexed by message type, so the order must follow the enum: Stop is 0, Logging is 4.
constexpr Handler kHandlers[] = {handle_stop, handle_acquire, handle_release, handle_is_busy,
    handle_logging};

int32_t control_thread(void* context) {
    auto* c = static_cast<MivoHalSerialControl*>(context);
    MivoHalSerialControlMessage message;
    // Requests queued behind a stop are still served, so their senders wake up. With Stop and
    // IsBusy queued, Stop sets the flag, the count is still 1, IsBusy is answered, and then the
    // loop ends.
    while(!c->stop || mivo_message_queue_get_count(c->queue) > 0) {
        mivo_check(mivo_message_queue_get(c->queue, &message, MivoWaitForever) == MivoStatusOk);
        mivo_check(uint32_t(message.type) <= MivoHalSerialControlMessageTypeLogging);
        kHandlers[message.type](c, &message);
        if(message.api_lock) mivo_api_lock_unlock(message.api_lock);
    }
    return 0;
}

// The wait keeps the caller's input and output variables alive while the handler uses them. Never
// call this from the control thread: it would wait for itself.
void post_and_wait(MivoHalSerialControlMessageType type, const void* input, void* output) {
    mivo_check(control != nullptr);
    MivoHalSerialControlMessage message = {type, mivo_api_lock_alloc_locked(), input, output};
    mivo_check(mivo_message_queue_put(control->queue, &message, MivoWaitForever) == MivoStatusOk);
    mivo_api_lock_wait_unlock_and_free(message.api_lock);
}

} // namespace

void mivo_hal_serial_control_init(void) {
    mivo_check(control == nullptr);
    control = static_cast<MivoHalSerialControl*>(calloc(1, sizeof(MivoHalSerialControl)));
    mivo_check(control != nullptr);
    for(uint32_t id = 0; id < MivoHalSerialIdMax; id++) {
        control->handles[id] = MivoHalSerialHandle{MivoHalSerialId(id), false};
    }
    control->queue = mivo_message_queue_alloc(kQueueLength, sizeof(MivoHalSerialControlMessage));
    control->thread = mivo_thread_alloc_ex(kThreadName, kThreadStack, control_thread, control);
    mivo_thread_set_priority(control->thread, MivoThreadPriorityHighest);
    // Set before the thread starts, because the zero left by calloc would name USART1 as the log
    // port.
    control->log_id = MivoHalSerialIdMax;
    mivo_thread_start(control->thread);
    /* The console's start-up output ends here; the log port carries it from now on. */
    hal_console_detach_early();
    mivo_hal_serial_control_set_logging_config(kDefaultLogPort, kDefaultLogBaud);
}

void mivo_hal_serial_control_deinit(void) {
    mivo_check(control != nullptr);
    post_and_wait(MivoHalSerialControlMessageTypeStop, nullptr, nullptr);
    // The stop request is answered while the thread is still in its loop and about to read the
    // queue, so the join must come before anything is freed.
    mivo_check(mivo_thread_join(control->thread));
    mivo_thread_free(control->thread);
    mivo_message_queue_free(control->queue);
    free(control);
    control = nullptr;
}

MivoHalSerialHandle* mivo_hal_serial_control_acquire(MivoHalSerialId id) {
    // The handler indexes the handles without a check of its own.
    mivo_check(id < MivoHalSerialIdMax);
    MivoHalSerialHandle* handle = nullptr;
    post_and_wait(MivoHalSerialControlMessageTypeAcquire, &id, &handle);
    return handle;
}

void mivo_hal_serial_control_release(MivoHalSerialHandle* handle) {
    mivo_check(handle != nullptr);
    post_and_wait(MivoHalSerialControlMessageTypeRelease, handle, nullptr);
}

// A port that carries only log output counts as free. The answer may be outdated by the time the
// caller acts on it; only an acquire settles who gets the port.
bool mivo_hal_serial_control_is_busy(MivoHalSerialId id) {
    mivo_check(id < MivoHalSerialIdMax);
    bool busy = false;
    post_and_wait(MivoHalSerialControlMessageTypeIsBusy, &id, &busy);
    return busy;
}

void mivo_hal_serial_control_set_logging_config(MivoHalSerialId id, uint32_t baud_rate) {
    mivo_check(id <= MivoHalSerialIdMax);
    mivo_check(baud_rate >= kLogBaudMin && baud_rate <= kLogBaudMax);
    LoggingConfig config = {id, baud_rate};
    post_and_wait(MivoHalSerialControlMessageTypeLogging, &config, nullptr);
}
