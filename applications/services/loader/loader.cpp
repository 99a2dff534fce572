/* The loader's start-up and its public requests, each posted to the loader thread and awaited. */
#include "loader_i.h"

#include "gui.h"
#include "mivo/core/check.h"
#include "mivo/core/log.h"
#include "mivo/core/record.h"

namespace {

// One slot is enough because every sender waits for its own answer; further senders block while
// putting their message.
constexpr uint32_t kQueueLength = 1;

void on_message(MivoEventLoopObject object, void* context) {
    auto* loader = static_cast<Loader*>(context);
    LoaderMessage message;
    mivo_check(mivo_message_queue_get(static_cast<MivoMessageQueue*>(object), &message, 0) == MivoStatusOk);
    mivo_check(message.api_lock != nullptr);
    loader_handle_message(loader, &message);
    // Unlocking comes last: the message points at results and strings of the waiting sender, which
    // may vanish as soon as it wakes.
    mivo_api_lock_unlock(message.api_lock);
}

/* Both rules of loader.h: not from the loader thread itself (an app's signal callback runs
 * there), and not under the GUI lock. */
void check_caller(Loader* loader) {
    // A request from the loader thread would wait for an answer that only this same thread could
    // give.
    mivo_check(mivo_thread_get_current_id() != loader->thread_id);
    mivo_check(!gui_lock_is_held_by_caller());
}

// The queue carries a copy of the message, so the caller's id and the lock must be filled in
// before the put. The handler still writes through the copied pointers into the sender's
// variables, which stay alive because the sender waits here.
void send(Loader* loader, LoaderMessage* message) {
    check_caller(loader);
    message->caller = mivo_thread_get_current_id();
    message->api_lock = mivo_api_lock_alloc_locked();
    mivo_check(mivo_message_queue_put(loader->queue, message, MivoWaitForever) == MivoStatusOk);
    mivo_api_lock_wait_unlock_and_free(message->api_lock);
}

} // namespace

Loader* loader_alloc(const LoaderAppTables& tables) {
    auto* loader = new Loader{};
    loader->tables = tables;
    // Must run on the thread that will run the event loop, since check_caller compares callers
    // with this id.
    loader->thread_id = mivo_thread_get_current_id();
    loader->event_loop = mivo_event_loop_alloc();
    loader->queue = mivo_message_queue_alloc(kQueueLength, sizeof(LoaderMessage));
    loader->pubsub = mivo_pubsub_alloc();
    mivo_event_loop_subscribe_message_queue(loader->event_loop, loader->queue, MivoEventLoopEventIn, on_message,
        loader);
    // The record is created last, so whoever opens it finds the queue, the channel and the
    // subscription ready.
    mivo_record_create(LOADER_RECORD, loader);
    return loader;
}

LoaderStatus loader_start(Loader* loader, const char* name, const char* args, MivoString* error_message) {
    mivo_check(loader && name);
    LoaderStatus status = LoaderStatusOk;
    LoaderMessage message = {};
    message.type = LoaderMessageTypeStart;
    // The name and argument texts are only borrowed. They need to live no longer than this call,
    // as start_app makes its own copy of the arguments.
    message.start = {name, args, error_message};
    message.status_value = &status;
    send(loader, &message);
    return status;
}

LoaderStatus loader_stop(Loader* loader) {
    mivo_check(loader);
    LoaderStatus status = LoaderStatusOk;
    LoaderMessage message = {};
    message.type = LoaderMessageTypeStop;
    message.status_value = &status;
    send(loader, &message);
    return status;
}

bool loader_send_signal(Loader* loader, uint32_t signal, void* arg) {
    mivo_check(loader);
    bool result = false;
    LoaderMessage message = {};
    message.type = LoaderMessageTypeSendCustomSignal;
    message.signal = {signal, arg};
    message.bool_value = &result;
    send(loader, &message);
    return result;
}

bool loader_get_application_name(Loader* loader, MivoString* name) {
    mivo_check(loader && name);
    bool result = false;
    LoaderMessage message = {};
    message.type = LoaderMessageTypeGetApplicationName;
    message.application_name = name;
    message.bool_value = &result;
    send(loader, &message);
    return result;
}

bool loader_set_priority(Loader* loader, size_t priority) {
    mivo_check(loader);
    bool result = false;
    LoaderMessage message = {};
    message.type = LoaderMessageTypeSetPriority;
    // Points at this function's own parameter; the handler reads it before send returns.
    message.priority = &priority;
    message.bool_value = &result;
    send(loader, &message);
    return result;
}

size_t loader_get_priority(Loader* loader) {
    mivo_check(loader);
    bool result = false;
    size_t priority = 0;
    LoaderMessage message = {};
    message.type = LoaderMessageTypeGetPriority;
    message.priority = &priority;
    message.bool_value = &result;
    send(loader, &message);
    // The flag tells an app with priority 0 from no app inside the loader, but the caller gets 0
    // in both cases.
    return result ? priority : 0;
}

MivoPubSub* loader_get_pubsub(Loader* loader) {
    mivo_check(loader);
    // The channel is set once in loader_alloc and stays the same, so it can be read without a
    // request.
    return loader->pubsub;
}

/* From the scrubber, which reports the app thread's end: it waits for the loader. */
void loader_on_app_thread_state(MivoThread* thread, MivoThreadState state, void* context) {
    (void)thread;
    // Other state changes are ignored: an AppClosed request for an app still running would make
    // the loader thread block in the join.
    if(state != MivoThreadStateStopped) return;
    auto* loader = static_cast<Loader*>(context);
    mivo_check(loader);
    LoaderMessage message = {};
    message.type = LoaderMessageTypeAppClosed;
    // No result pointer is set, since the AppClosed handler writes none. When this returns, the
    // thread object has been joined and freed, so it must not be used afterwards.
    send(loader, &message);
}
