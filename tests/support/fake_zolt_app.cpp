/*
 * Plays the desktop, the loader and the app for code that starts the app and then drives it. A
 * replace request may launch an app thread, which creates its record after a delay and serves
 * requests from a queue; each API call posts one and blocks until the thread has handled it. One
 * mutex guards the call log, the count of live apps and the newest app, which both the launching
 * and the ending thread change. start_desktop() resets these before it makes the records.
 */
#include "fake_zolt_app.h"

#include <atomic>
#include <mutex>

#include "desktop.h"
#include "loader.h"
#include "mivo/core/api_lock.h"
#include "mivo/core/check.h"
#include "mivo/core/kernel.h"
#include "mivo/core/message_queue.h"
#include "mivo/core/record.h"
#include "mivo/core/thread.h"
#include "zolt.h"
#include "zolt_timer.h"

struct Desktop {
    fake_zolt_app::Options options;
    unsigned refused;
};

struct Loader {};

namespace {

enum class Kind { SetConfig, ShowTimer, RequestExit };

// Copied through the queue by value. The config pointer stays good because the caller waits on the
// lock until the app has handled the request.
struct Request {
    Kind kind;
    const ZoltAppConfig* config;
    MivoApiLock lock;
};

std::mutex calls_lock;
std::vector<std::string> made_calls;
/* Zolt apps started and not yet ended, and the newest of them, which a replacement ends. */
unsigned apps_in_front;
struct ZoltApp* newest_app;

void note(const std::string& call) {
    std::lock_guard<std::mutex> guard(calls_lock);
    made_calls.push_back(call);
}

} // namespace

struct ZoltApp {
    MivoMessageQueue* queue;
    bool asks_timer_first;
    uint32_t start_delay_ms;
    bool ends_before_record;
    /* The desktop replaced the app while it was starting: it ends without its record. */
    std::atomic<bool> replaced{false};
};

namespace {

void app_ended(ZoltApp* app) {
    // Done before calls_lock is taken, because note() and the loader's answer need that mutex too.
    if(app->replaced) {
        /* As the app does at its end, it stops the timer's run. */
        auto* timer = static_cast<ZoltTimer*>(mivo_record_open(ZOLT_TIMER_RECORD));
        zolt_timer_stop(timer);
        mivo_record_close(ZOLT_TIMER_RECORD);
    }
    mivo_message_queue_free(app->queue);
    std::lock_guard<std::mutex> guard(calls_lock);
    // A replaced app finds its successor here and must leave it. Clearing and deleting under the
    // same lock keep launch() from marking an app that is already gone.
    if(newest_app == app) newest_app = nullptr;
    delete app;
    apps_in_front--;
}

int32_t run_app(void* context) {
    auto* app = static_cast<ZoltApp*>(context);
    if(app->start_delay_ms > 0) mivo_delay_ms(app->start_delay_ms);
    // The replacement is looked at once, after the delay: an app marked while it slept ends here
    // and never makes a record.
    if(app->ends_before_record || app->replaced) {
        app_ended(app);
        return 0;
    }
    mivo_record_create(ZOLT_APP_RECORD, app);
    for(bool running = true; running;) {
        Request request;
        mivo_check(mivo_message_queue_get(app->queue, &request, MivoWaitForever) == MivoStatusOk);
        // The caller of zolt_set_config is still blocked at this point, so a timer that could not
        // answer while it waits for the app would hang here.
        if(request.kind == Kind::SetConfig && app->asks_timer_first) {
            auto* timer = static_cast<ZoltTimer*>(mivo_record_open(ZOLT_TIMER_RECORD));
            ZoltTimerRunInfo info;
            zolt_timer_get_run_info(timer, &info);
            mivo_record_close(ZOLT_TIMER_RECORD);
        }
        switch(request.kind) {
        case Kind::SetConfig: note(std::string("set_config ") + request.config->theme_name); break;
        case Kind::ShowTimer: note("show_timer"); break;
        case Kind::RequestExit:
            note("request_exit");
            running = false;
            break;
        }
        // Unlocked after the call is noted, so calls() shows it once the API returns. On an exit
        // request the caller goes on before the record is destroyed, so app_running() may still be
        // true for a moment.
        mivo_api_lock_unlock(request.lock);
    }
    while(!mivo_record_destroy(ZOLT_APP_RECORD)) mivo_delay_ms(1);
    // The queue is freed only once the record is gone, since until then a caller can still reach
    // the app through it.
    app_ended(app);
    return 0;
}

/* An app that has ended leaves nothing behind, its thread included. */
void on_app_state(MivoThread* thread, MivoThreadState state, void* context) {
    (void)context;
    if(state == MivoThreadStateStopped) mivo_thread_free(thread);
}

void launch(ZoltApp* app) {
    {
        std::lock_guard<std::mutex> guard(calls_lock);
        if(newest_app != nullptr) newest_app->replaced = true;
        // Counted before the thread starts, so the loader names the app from the moment the launch
        // returns, long before its record may exist.
        newest_app = app;
        apps_in_front++;
    }
    MivoThread* thread = mivo_thread_alloc_ex("FakeZoltApp", 4096, run_app, app);
    // Set before the start, so that even an app that ends at once has its thread freed.
    mivo_thread_set_state_callback(thread, on_app_state);
    mivo_thread_start(thread);
}

void call(ZoltApp* app, Kind kind, const ZoltAppConfig* config) {
    mivo_check(app != nullptr);
    Request request = {kind, config, mivo_api_lock_alloc_locked()};
    mivo_check(mivo_message_queue_put(app->queue, &request, MivoWaitForever) == MivoStatusOk);
    // The caller frees the lock, after the app's thread has opened it.
    mivo_api_lock_wait_unlock_and_free(request.lock);
}

} // namespace

bool desktop_replace_current_app(Desktop* desktop, const char* name, const char* args) {
    mivo_check(desktop && name);
    // Refused requests are noted too. Null args leave the separating space at the end: "replace
    // zolt ".
    note(std::string("replace ") + name + " " + (args ? args : ""));
    // With refusals = 2, the first two requests raise refused to 1 and 2 and return false; the
    // third goes on to the launch.
    if(desktop->refused < desktop->options.refusals) {
        desktop->refused++;
        return false;
    }
    switch(desktop->options.launch) {
    case fake_zolt_app::Launch::Starts: {
        launch(new ZoltApp{mivo_message_queue_alloc(1, sizeof(Request)), desktop->options.asks_timer_first,
            desktop->options.start_delay_ms, false, {}});
        break;
    }
    case fake_zolt_app::Launch::NeverStarts: break;
    case fake_zolt_app::Launch::ExitsAtOnce:
        // No thread runs and the loader names no app. The destroy is not retried, so nobody may
        // hold the record at that moment.
        mivo_record_create(ZOLT_APP_RECORD, nullptr);
        mivo_check(mivo_record_destroy(ZOLT_APP_RECORD));
        break;
    }
    return true;
}

bool loader_get_application_name(Loader* loader, MivoString* name) {
    mivo_check(loader && name);
    std::lock_guard<std::mutex> guard(calls_lock);
    // A count, not newest_app, because a replaced app and its successor can be alive together. The
    // name is left untouched when there is none.
    if(apps_in_front == 0) return false;
    mivo_string_set_str(name, "Zolt");
    return true;
}

void zolt_set_config(ZoltApp* app, const ZoltAppConfig* config) {
    mivo_check(config != nullptr);
    call(app, Kind::SetConfig, config);
}

void zolt_show_timer(ZoltApp* app) { call(app, Kind::ShowTimer, nullptr); }
void zolt_request_exit(ZoltApp* app) { call(app, Kind::RequestExit, nullptr); }

namespace fake_zolt_app {

void start_desktop(const Options& options) {
    {
        std::lock_guard<std::mutex> guard(calls_lock);
        made_calls.clear();
        apps_in_front = 0;
        newest_app = nullptr;
    }
    mivo_record_create(DESKTOP_RECORD, new Desktop{options, 0});
    mivo_record_create(LOADER_RECORD, new Loader{});
}

void start_app_in_front(uint32_t record_after_ms, bool ends_first) {
    // Goes past the desktop, so no "replace" is noted. With 50 and ends_first, the app counts as
    // running for about 50 ms and ends without a record.
    launch(new ZoltApp{mivo_message_queue_alloc(1, sizeof(Request)), false, record_after_ms, ends_first, {}});
}

std::vector<std::string> calls(void) {
    std::lock_guard<std::mutex> guard(calls_lock);
    return made_calls;
}

bool app_running(void) {
    return mivo_record_exists(ZOLT_APP_RECORD);
}

} // namespace fake_zolt_app
