/*
 * Runs a loader over fixed tables of small apps and journals what those apps do. Each app notes
 * its start, then sleeps on its thread flags until the Exit signal or finish() wakes it, and notes
 * its end. Test threads reach the running app through its id in `running` and through flags; a
 * priority request also passes its value and answer through atomics. start_loader() comes first,
 * as it empties the journal and starts the service.
 */
#include "test_apps.h"

#include <atomic>
#include <mutex>

#include "heap_leak_check.h"
#include "mivo/core/check.h"
#include "mivo/core/kernel.h"
#include "mivo/core/record.h"
#include "mivo_test.h"

namespace test_apps {
namespace {

constexpr uint32_t kFlagExit = 1u << 0;
constexpr uint32_t kFlagFinish = 1u << 1;
constexpr uint32_t kFlagSetPriority = 1u << 2;
// The wait in app_body() uses this mask, so a new flag must be added here to wake an app.
constexpr uint32_t kFlags = kFlagExit | kFlagFinish | kFlagSetPriority;

// Guards `entries` alone; the values below are atomics and are used without it.
std::mutex lock;
std::vector<std::string> entries;
std::atomic<MivoThreadId> running{nullptr};
std::atomic<size_t> wanted_priority{0};
std::atomic<bool> priority_answer{false};
std::atomic<bool> priority_answered{false};

void note(const std::string& entry) {
    std::lock_guard<std::mutex> guard(lock);
    entries.push_back(entry);
}

std::string own_appid(void) {
    return mivo_thread_get_appid(mivo_thread_get_current_id());
}

/* Records the signal and hands it over as a thread flag: the whole of a signal callback's job. */
bool on_signal(uint32_t signal, void* arg, void* context) {
    (void)arg;
    // The thread comes from the context registered in app_body(), so the flag reaches the app
    // whichever thread makes the callback.
    auto* thread = static_cast<MivoThread*>(context);
    if(signal == MivoSignalExit) {
        mivo_thread_flags_set(mivo_thread_get_id(thread), kFlagExit);
        return true;
    }
    if(signal == MivoSignalAboutToExit) {
        note("about_to_exit " + std::string(mivo_thread_get_appid(mivo_thread_get_id(thread))));
        return true;
    }
    return false;
}

// Common life of the apps. The return value is the length of the argument, so a test can tell runs
// apart: "abc" gives 3, no argument gives 0.
int32_t app_body(void* args, bool handles_signals) {
    std::string appid = own_appid();
    auto* loader = static_cast<Loader*>(mivo_record_open(LOADER_RECORD));
    note("start " + appid + " " + (args ? static_cast<const char*>(args) : "-") + " " +
         std::to_string(loader_get_priority(loader)));
    if(handles_signals) mivo_thread_set_signal_callback(mivo_thread_get_current(), on_signal, mivo_thread_get_current());
    // Set after the start entry and the signal callback, so once app_running() is true both are in
    // place. At the end it is cleared before the end entry is written.
    running = mivo_thread_get_current_id();
    for(;;) {
        uint32_t flags = mivo_thread_flags_wait(kFlags, MivoFlagWaitAny, MivoWaitForever);
        mivo_check((flags & MivoFlagError) == 0);
        // Handled before the leave flags: when both arrive in one wake-up, the caller waiting in
        // set_priority_from_app() still gets its answer.
        if(flags & kFlagSetPriority) {
            priority_answer = loader_set_priority(loader, wanted_priority);
            // Raised after the answer is stored, since the waiting thread reads the answer as soon
            // as it sees this.
            priority_answered = true;
        }
        if(flags & (kFlagExit | kFlagFinish)) break;
    }
    running = nullptr;
    if(handles_signals) mivo_thread_set_signal_callback(mivo_thread_get_current(), nullptr, nullptr);
    mivo_record_close(LOADER_RECORD);
    note("end " + appid);
    return static_cast<int32_t>(args ? std::string(static_cast<const char*>(args)).size() : 0);
}

int32_t obedient_app(void* args) {
    return app_body(args, true);
}
// Without a signal callback nothing turns Exit into kFlagExit, so kFlagFinish is what ends this
// app.
int32_t deaf_app(void* args) {
    return app_body(args, false);
}

constexpr VarloInternalApplication kSettings[] = {
    {obedient_app, "Shadow", "shadow_settings", 2048, VarloInternalApplicationFlagDefault},
};
constexpr VarloInternalApplication kSystem[] = {
    {obedient_app, "Power On", "power_on", 2048, VarloInternalApplicationFlagDefault},
    {obedient_app, "Software Power Off", "soft_off", 2048, VarloInternalApplicationFlagDefault},
    {obedient_app, "Message", "message", 2048, VarloInternalApplicationFlagDefault},
    {obedient_app, "AppsMenu", "apps_menu", 2048, VarloInternalApplicationFlagDefault},
    {obedient_app, "Settings menu", "settings_menu", 2048, VarloInternalApplicationFlagDefault},
    {deaf_app, "Deaf", "deaf", 2048, VarloInternalApplicationFlagDefault},
};
constexpr VarloInternalApplication kDebug[] = {
    {obedient_app, "Calm", "calm", 2048, VarloInternalApplicationFlagInsomniaSafe},
};
// "Shadow" is also the name of a settings app; the appid in the journal shows which of the two was
// started.
constexpr VarloInternalApplication kMain[] = {
    {obedient_app, "Zolt", "zolt", 2048, VarloInternalApplicationFlagDefault},
    {obedient_app, "Shadow", "shadow_main", 2048, VarloInternalApplicationFlagDefault},
};

const LoaderAppTables kTables = {{kSettings, kSystem, kDebug, kMain}};

int32_t loader_service(void* context) {
    (void)context;
    Loader* loader = loader_alloc(kTables);
    mivo_event_loop_run(loader->event_loop);
    mivo_crash("Loader returned");
}

} // namespace

const LoaderAppTables& tables(void) {
    return kTables;
}

void start_loader(void) {
    {
        std::lock_guard<std::mutex> guard(lock);
        entries.clear();
    }
    running = nullptr;
    mivo_test::LastingSetUp set_up;
    EXPECT_TRUE(mivo_test::run([] {
        MivoThread* thread = mivo_thread_alloc_service("LoaderSrv", 2048, loader_service, nullptr);
        mivo_thread_set_appid(thread, "loader");
        mivo_thread_start(thread);
        mivo_record_open(LOADER_RECORD);
        mivo_record_close(LOADER_RECORD);
    }));
}

std::vector<std::string> journal(void) {
    std::lock_guard<std::mutex> guard(lock);
    return entries;
}

void clear_journal(void) {
    std::lock_guard<std::mutex> guard(lock);
    entries.clear();
}

bool app_running(void) {
    return running.load() != nullptr;
}

// Does nothing when no app is running. It only sets the flag and does not wait for the app to end.
void finish(void) {
    MivoThreadId app = running.load();
    if(app) mivo_thread_flags_set(app, kFlagFinish);
}

bool set_priority_from_app(size_t priority) {
    MivoThreadId app = running.load();
    if(!app) return false;
    wanted_priority = priority;
    priority_answer = false;
    // Reset before the flag is set; a true left from an earlier call would end the wait below at
    // once with a false answer.
    priority_answered = false;
    mivo_thread_flags_set(app, kFlagSetPriority);
    while(!priority_answered) mivo_delay_ms(1);
    return priority_answer.load();
}

} // namespace test_apps
