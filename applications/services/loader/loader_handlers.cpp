/* The loader's request handlers, on the loader thread: the app's life from start to end. */
#include <cstdarg>
#include <cstring>

#include "loader_i.h"
#include "mivo/core/check.h"
#include "mivo/core/log.h"
#include "mivo/core/memmgr.h"
#include "mivo_hal_memory.h"
#include "mivo_hal_power.h"

namespace {

// The thread pointer is cleared only by handle_app_closed, so an app whose thread has already
// ended still counts as running until that message is handled.
bool app_runs(const Loader* loader) {
    return loader->app.thread != nullptr;
}

void publish(Loader* loader, LoaderEventType type) {
    // The event lives on this stack frame, so a subscriber must copy what it wants to keep.
    LoaderEvent event = {type};
    mivo_pubsub_publish(loader->pubsub, &event);
}

/* The status with its text, into the caller's string when there is one; errors are logged. */
LoaderStatus report(MivoString* text_out, LoaderStatus status, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
LoaderStatus report(MivoString* text_out, LoaderStatus status, const char* format, ...) {
    va_list args;
    va_start(args, format);
    MivoString* text = mivo_string_alloc_vprintf(format, args);
    va_end(args);
    // Without a string to fill, only the status number is logged. The status is handed back
    // unchanged so that callers can report and assign in one step.
    if(status != LoaderStatusOk) {
        if(text_out) {
            MIVO_LOG_E(LOADER_TAG, "Status [%d]: %s", status, mivo_string_get_cstr(text));
        } else {
            MIVO_LOG_E(LOADER_TAG, "Status [%d]", status);
        }
    }
    if(text_out) mivo_string_set(text_out, text);
    mivo_string_free(text);
    return status;
}

void start_app(Loader* loader, const VarloInternalApplication* row, const char* args) {
    MIVO_LOG_I(LOADER_TAG, "Starting %s", row->name);
    // Announced before the thread exists, so subscribers can make room for the app before it runs.
    publish(loader, LoaderEventTypeApplicationBeforeLoad);
    // The previous app's copy must have been released by handle_app_closed; overwriting it here
    // would leak it.
    mivo_check(loader->app.args == nullptr);
    // The request's text belongs to a caller that is released once the start is handled, while the
    // app may read its arguments for as long as it runs. Hence the owned copy.
    if(args && args[0] != '\0') loader->app.args = mivo_string_alloc_set_str(args);

    void* thread_arg = loader->app.args ? const_cast<char*>(mivo_string_get_cstr(loader->app.args)) : nullptr;
    MivoThread* thread = mivo_thread_alloc_ex(row->name, static_cast<uint32_t>(row->stack_size), row->app, thread_arg);
    loader->app.thread = thread;
    loader->app.row = row;
    loader->app.priority = LOADER_APP_PRIORITY_AT_START;
    // The thread carries the row's app id so that handle_set_priority can recognise requests made
    // by the app.
    mivo_thread_set_appid(thread, row->appid);
    if(mivo_hal_memory_get_heap_track_mode() != MivoHalMemoryHeapTrackModeNone) {
        mivo_thread_enable_heap_trace(thread);
    } else {
        mivo_thread_disable_heap_trace(thread);
    }
    // Apps without the flag keep the device from sleeping while they run. The insomniac field
    // records that the inhibition was taken, so that closing the app releases it exactly once.
    if(row->flags & VarloInternalApplicationFlagInsomniaSafe) {
        loader->app.insomniac = false;
    } else {
        mivo_hal_power_insomnia_enter();
        loader->app.insomniac = true;
    }
    // The callback and its context must be in place before the thread starts: a very short app
    // could otherwise end unnoticed and occupy the loader for ever.
    mivo_thread_set_state_callback(thread, loader_on_app_thread_state);
    mivo_thread_set_state_context(thread, loader);
    mivo_thread_start(thread);
}

void handle_start(Loader* loader, LoaderMessage* message) {
    const LoaderStartRequest& request = message->start;
    LoaderStatus status;
    // Occupied means either a running app or a bare lock. In the second case there is no row to
    // name, so the text shows empty quotes.
    if(app_runs(loader) || loader->locked) {
        const char* running = app_runs(loader) ? loader->app.row->name : "";
        status = report(request.error_message, LoaderStatusErrorAppStarted,
            "Loader is locked, please close the \"%s\" first", running);
    } else if(const VarloInternalApplication* row = loader_find_app(&loader->tables, request.name)) {
        start_app(loader, row, request.args);
        status = report(request.error_message, LoaderStatusOk, "App started");
    } else {
        status = report(request.error_message, LoaderStatusErrorUnknownApp, "Application \"%s\" not found",
            request.name);
    }
    *message->status_value = status;
}

// Nothing of the app is torn down here. It stays the running app until its thread ends and
// AppClosed arrives, so a start right after a successful stop can still be refused.
void handle_stop(Loader* loader, LoaderMessage* message) {
    if(!app_runs(loader)) {
        *message->status_value = LoaderStatusErrorAppNotRunning;
    } else if(mivo_thread_signal(loader->app.thread, MivoSignalExit, nullptr)) {
        *message->status_value = LoaderStatusOk;
    } else {
        *message->status_value = LoaderStatusErrorNoSignalHandler;
    }
}

void handle_app_closed(Loader* loader, LoaderMessage* message) {
    (void)message;
    mivo_check(app_runs(loader));
    MivoThread* thread = loader->app.thread;
    // The join comes before any release, because the thread uses the argument text and its own
    // thread object until it is finished.
    mivo_thread_join(thread);
    // The return code is read from the thread object, so this must come before the thread is
    // freed.
    MIVO_LOG_I(LOADER_TAG, "App returned: %li", static_cast<long>(mivo_thread_get_return_code(thread)));
    if(loader->app.args) {
        mivo_string_free(loader->app.args);
        loader->app.args = nullptr;
    }
    if(loader->app.insomniac) {
        mivo_hal_power_insomnia_exit();
        loader->app.insomniac = false;
    }
    mivo_thread_free(thread);
    loader->app.thread = nullptr;
    loader->app.row = nullptr;
    loader->app.priority = 0;
    MIVO_LOG_I(LOADER_TAG, "Application stopped. Free heap: %zu", memmgr_get_free_heap());
    // Published after all fields are reset, so the app's memory is already returned when
    // subscribers hear of it.
    publish(loader, LoaderEventTypeApplicationStopped);
}

// The lock does not nest: a second attempt gets false, as does an attempt while an app runs. A
// requester may leave the result pointer NULL if it does not need the answer.
void handle_lock(Loader* loader, LoaderMessage* message) {
    bool taken = !app_runs(loader) && !loader->locked;
    if(taken) loader->locked = true;
    if(message->bool_value) *message->bool_value = taken;
}

void handle_unlock(Loader* loader, LoaderMessage* message) {
    (void)message;
    // Unlocking a loader that is not locked is a crash.
    mivo_check(loader->locked);
    loader->locked = false;
}

void handle_is_locked(Loader* loader, LoaderMessage* message) {
    *message->bool_value = app_runs(loader) || loader->locked;
}

void handle_get_application_name(Loader* loader, LoaderMessage* message) {
    bool runs = app_runs(loader);
    if(runs) mivo_string_set_str(message->application_name, loader->app.row->name);
    *message->bool_value = runs;
}

void handle_send_signal(Loader* loader, LoaderMessage* message) {
    *message->bool_value =
        app_runs(loader) && mivo_thread_signal(loader->app.thread, message->signal.signal, message->signal.arg);
}

void handle_set_priority(Loader* loader, LoaderMessage* message) {
    // The running check comes first because the row is NULL without an app. App id texts are
    // compared, not thread ids, so a second thread with the same app id is accepted too.
    bool allowed = app_runs(loader) &&
                   strcmp(mivo_thread_get_appid(message->caller), loader->app.row->appid) == 0;
    if(allowed) loader->app.priority = *message->priority;
    *message->bool_value = allowed;
}

void handle_get_priority(Loader* loader, LoaderMessage* message) {
    bool runs = app_runs(loader);
    if(runs) *message->priority = loader->app.priority;
    *message->bool_value = runs;
}

using Handler = void (*)(Loader*, LoaderMessage*);

/* In LoaderMessageType order. */
constexpr Handler loader_handlers[LoaderMessageTypeMax] = {
    handle_start,
    handle_stop,
    handle_app_closed,
    handle_lock,
    handle_unlock,
    handle_is_locked,
    handle_get_application_name,
    handle_send_signal,
    handle_set_priority,
    handle_get_priority,
};

} // namespace

void loader_handle_message(Loader* loader, LoaderMessage* message) {
    // The type is used directly as an index, so it must lie inside the handler table.
    mivo_check(message->type < LoaderMessageTypeMax);
    loader_handlers[message->type](loader, message);
}

// Goes through the tables in order and tests both name and app id of a row before moving on, so an
// app id match in an earlier row beats a name match in a later one. The returned pointer leads
// into the table itself, which must therefore outlive the running app.
const VarloInternalApplication* loader_find_app(const LoaderAppTables* tables, const char* name) {
    for(const auto& table : tables->tables) {
        for(const VarloInternalApplication& row : table) {
            if((row.name && strcmp(row.name, name) == 0) || (row.appid && strcmp(row.appid, name) == 0)) return &row;
        }
    }
    return nullptr;
}
