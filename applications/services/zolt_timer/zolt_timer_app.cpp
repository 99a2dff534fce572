/* Starting and ending the Zolt app when a run begins or ends remotely.
 *
 * The app's thread makes blocking requests to the timer (run information, presets) while the
 * app's own API blocks its caller until the app thread has handled the call. Made from the
 * service thread, the two could wait on each other for ever, so the service hands the request
 * to a worker of its own and goes on serving: the worker makes the blocking calls. Requests
 * coalesce: the worker carries out the newest one it finds. The worker waits a bounded time for
 * the desktop to take the request, and logs and gives up a start the desktop refuses. Once the
 * desktop has taken it, the app comes when the desktop starts it, which can be much later (the
 * first-boot welcome holds every start until a key): the worker waits for it, logging when that
 * takes longer than kAppWaitMs, until the app is there or a newer request comes. A start the
 * desktop took is owed to the app even then: an exit that comes first waits for the app to end
 * it, so that the app never comes up with nothing to show.
 * A Zolt app the loader is still starting has no record yet: the worker waits for that one
 * instead of having the desktop replace it, since its end would stop the run just begun.
 * (It still waits, as every opener does, for the desktop's record.) */
#include <cstdlib>
#include <cstring>

#include "desktop.h"
#include "loader.h"
#include "mivo/core/check.h"
#include "mivo/core/kernel.h"
#include "mivo/core/log.h"
#include "mivo/core/mutex.h"
#include "mivo/core/record.h"
#include "zolt.h"
#include "zolt_timer_i.h"

namespace {

constexpr uint32_t kRequestFlag = 1u << 0;
constexpr uint32_t kDesktopTries = 20;
constexpr uint32_t kDesktopRetryMs = 50;
constexpr uint32_t kAppWaitMs = 5000;
constexpr uint32_t kAppPollMs = 10;
constexpr uint32_t kWorkerStackSize = 1024;
/* The app's name in the loader's tables. */
constexpr const char* kZoltAppName = "Zolt";

typedef enum : uint8_t {
    AppRequestNone = 0,
    AppRequestStart = 1,
    AppRequestExit = 2,
} AppRequest;

bool ask_desktop(void) {
    auto* desktop = static_cast<Desktop*>(mivo_record_open(DESKTOP_RECORD));
    bool accepted = false;
    for(uint32_t attempt = 0; attempt < kDesktopTries && !accepted; attempt++) {
        if(attempt > 0) mivo_delay_ms(kDesktopRetryMs);
        accepted = desktop_replace_current_app(desktop, "zolt", "timer");
    }
    mivo_record_close(DESKTOP_RECORD);
    return accepted;
}

/* The loader runs the Zolt app: one starting up (or ending) has no record. */
bool zolt_app_in_front(void) {
    auto* loader = static_cast<Loader*>(mivo_record_try_open(LOADER_RECORD));
    if(loader == nullptr) return false;
    MivoString* name = mivo_string_alloc();
    const bool in_front = loader_get_application_name(loader, name) && mivo_string_equal_str(name, kZoltAppName);
    mivo_string_free(name);
    mivo_record_close(LOADER_RECORD);
    return in_front;
}

} // namespace

struct ZoltTimerAppLink {
    MivoThread* thread;
    MivoMutex* lock;
    AppRequest request; /* the newest one not taken yet */
    ZoltAppConfig config;
    bool app_owed; /* worker only: the desktop took a start whose app has not come up yet */
};

namespace {

bool has_request(ZoltTimerAppLink* link) {
    mivo_check(mivo_mutex_acquire(link->lock, MivoWaitForever) == MivoStatusOk);
    const bool pending = link->request != AppRequestNone;
    mivo_check(mivo_mutex_release(link->lock) == MivoStatusOk);
    return pending;
}

/* The app's record, held, once it exists; NULL when a newer request comes first (the owed app
 * stays owed), or, with `while_in_front`, once the loader no longer runs the Zolt app. */
ZoltApp* wait_for_app(ZoltTimerAppLink* link, bool while_in_front) {
    for(uint32_t waited = 0;; waited += kAppPollMs) {
        if(auto* app = static_cast<ZoltApp*>(mivo_record_try_open(ZOLT_APP_RECORD)); app != nullptr) {
            link->app_owed = false;
            return app;
        }
        if(waited == kAppWaitMs) {
            MIVO_LOG_W(ZOLT_TIMER_TAG, "The Zolt app is not running after %lu ms: waiting for it",
                (unsigned long)kAppWaitMs);
        }
        if(has_request(link)) return nullptr;
        if(while_in_front && !zolt_app_in_front()) return nullptr;
        mivo_delay_ms(kAppPollMs);
    }
}

/* The app can end between any check and an open, so it is only ever opened without waiting: an
 * open that waits would hold this worker until the next start. */
void start_app(ZoltTimerAppLink* link, const ZoltAppConfig& config) {
    auto* app = static_cast<ZoltApp*>(mivo_record_try_open(ZOLT_APP_RECORD));
    if(app == nullptr && zolt_app_in_front()) {
        app = wait_for_app(link, true);
        if(app == nullptr && has_request(link)) return;
    }
    if(app == nullptr) {
        /* Asked again even while one is owed: the desktop keeps only the newest start it holds,
         * and one it took and dropped is asked for anew. */
        if(!ask_desktop()) {
            MIVO_LOG_E(ZOLT_TIMER_TAG, "Failed to start the Zolt app: the desktop refused %lu times",
                (unsigned long)kDesktopTries);
            return;
        }
        link->app_owed = true;
        app = wait_for_app(link, false);
        if(app == nullptr) return;
    }
    link->app_owed = false;
    zolt_set_config(app, &config);
    zolt_show_timer(app);
    mivo_record_close(ZOLT_APP_RECORD);
}

void exit_app(ZoltTimerAppLink* link) {
    auto* app = static_cast<ZoltApp*>(mivo_record_try_open(ZOLT_APP_RECORD));
    if(app == nullptr && link->app_owed) app = wait_for_app(link, false);
    if(app == nullptr) return;
    link->app_owed = false;
    zolt_request_exit(app);
    mivo_record_close(ZOLT_APP_RECORD);
}

int32_t worker(void* context) {
    auto* link = static_cast<ZoltTimerAppLink*>(context);
    for(;;) {
        const uint32_t flags = mivo_thread_flags_wait(kRequestFlag, MivoFlagWaitAny, MivoWaitForever);
        mivo_check((flags & MivoFlagError) == 0);
        mivo_check(mivo_mutex_acquire(link->lock, MivoWaitForever) == MivoStatusOk);
        const AppRequest request = link->request;
        const ZoltAppConfig config = link->config;
        link->request = AppRequestNone;
        mivo_check(mivo_mutex_release(link->lock) == MivoStatusOk);
        if(request == AppRequestStart) start_app(link, config);
        if(request == AppRequestExit) exit_app(link);
    }
}

void post(ZoltTimerAppLink* link, AppRequest request, const ZoltAppConfig* config) {
    mivo_check(mivo_mutex_acquire(link->lock, MivoWaitForever) == MivoStatusOk);
    link->request = request;
    if(config) link->config = *config;
    mivo_check(mivo_mutex_release(link->lock) == MivoStatusOk);
    mivo_thread_flags_set(mivo_thread_get_id(link->thread), kRequestFlag);
}

} // namespace

ZoltTimerAppLink* zolt_timer_app_link_alloc(void) {
    auto* link = static_cast<ZoltTimerAppLink*>(calloc(1, sizeof(ZoltTimerAppLink)));
    mivo_check(link != nullptr);
    link->lock = mivo_mutex_alloc(MivoMutexTypeNormal);
    link->thread = mivo_thread_alloc_service("ZoltTimerApp", kWorkerStackSize, worker, link);
    mivo_thread_start(link->thread);
    return link;
}

void zolt_timer_start_app(ZoltTimer* timer, const ZoltAppConfig* config) {
    post(timer->app_link, AppRequestStart, config);
}

void zolt_timer_exit_app(ZoltTimer* timer) {
    post(timer->app_link, AppRequestExit, nullptr);
}
