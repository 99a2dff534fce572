/*
 * Runs switch changes and co-processor reports through one queue and one thread, which owns the
 * changes to the switch state. A change from matter_set_switch_state waits for its result, while a
 * report is queued without waiting. The thread compares each request with the current state, so an
 * unchanged switch is not set again. The lists, the scripted result and the hold flag are shared
 * with the test under g_lock. The status lights need no thread: they just record each preset under
 * the same lock.
 */
#include "fake_smart_home.h"

#include <mutex>

#include "mivo/core/api_lock.h"
#include "mivo/core/check.h"
#include "mivo/core/message_queue.h"
#include "mivo/core/record.h"
#include "mivo/core/semaphore.h"
#include "mivo/core/thread.h"

struct Matter {
    MivoMessageQueue* queue;
    MivoState* switch_state;
    MivoPubSub* pubsub;
    MivoSemaphore* hold;
};

struct StatusLights {
    int unused;
};

namespace {

// For a report, status and lock are null; for a change, status points to the caller's variable,
// which lives because the caller waits.
struct Request {
    bool is_report;
    MatterSwitchState state;
    MatterStatus* status;
    MivoApiLock lock;
};

Matter g_matter;
StatusLights g_lights;
std::mutex g_lock;
std::vector<MatterSwitchState> g_sent;
std::vector<MatterSwitchState> g_asked;
std::vector<fake_status_lights::Run> g_runs;
MatterStatus g_result = MatterStatusOk;
bool g_holding = false;
uint32_t g_handled = 0;

uint8_t current(void) {
    uint8_t state = 0;
    mivo_state_get(g_matter.switch_state, &state);
    return state;
}

int32_t matter_thread(void*) {
    for(;;) {
        Request request;
        mivo_check(mivo_message_queue_get(g_matter.queue, &request, MivoWaitForever) == MivoStatusOk);
        bool holding = false;
        {
            std::lock_guard guard(g_lock);
            holding = g_holding;
        }
        // The request has already left the queue here, so holding delays it without losing it, and
        // its caller stays blocked.
        if(holding) mivo_check(mivo_semaphore_acquire(g_matter.hold, MivoWaitForever) == MivoStatusOk);
        // The state object holds a single byte, so the enum is narrowed before its address is
        // handed over.
        uint8_t state = request.state;
        if(request.is_report) {
            // Setting the state only on a difference keeps a repeated report from counting as a
            // change.
            if(current() != state) mivo_state_set(g_matter.switch_state, &state);
        } else if(current() == state) {
            *request.status = MatterStatusOk;
        } else {
            MatterStatus result;
            {
                std::lock_guard guard(g_lock);
                result = g_result;
                // Recorded before the state is set, so a subscriber run by the change already
                // finds it in sent(). A scripted failure is neither recorded nor applied.
                if(result == MatterStatusOk) g_sent.push_back(request.state);
            }
            if(result == MatterStatusOk) mivo_state_set(g_matter.switch_state, &state);
            *request.status = result;
        }
        {
            std::lock_guard guard(g_lock);
            // Counted before the caller is released, so a caller that has returned finds its own
            // request in handled().
            g_handled++;
        }
        if(request.lock) mivo_api_lock_unlock(request.lock);
    }
}

} // namespace

MatterStatus matter_set_switch_state(Matter* matter, MatterSwitchState state) {
    mivo_check(matter == &g_matter);
    {
        std::lock_guard guard(g_lock);
        // Noted before queueing, so asked() shows the request even while the thread is held.
        // Asking for On when the switch is already On adds here but not to g_sent, and answers Ok
        // whatever set_result says.
        g_asked.push_back(state);
    }
    MatterStatus status = MatterStatusTimeout;
    Request request = {false, state, &status, mivo_api_lock_alloc_locked()};
    // Kept as a local copy because the wait also frees the lock.
    MivoApiLock lock = request.lock;
    mivo_check(mivo_message_queue_put(g_matter.queue, &request, MivoWaitForever) == MivoStatusOk);
    mivo_api_lock_wait_unlock_and_free(lock);
    return status;
}

MivoState* matter_get_switch_state(Matter* matter) {
    mivo_check(matter == &g_matter);
    return g_matter.switch_state;
}

MivoPubSub* matter_get_pubsub(Matter* matter) {
    mivo_check(matter == &g_matter);
    return g_matter.pubsub;
}

StatusLightsStatus status_lights_run_preset(StatusLights* lights, StatusLightsPreset preset, Color color) {
    mivo_check(lights == &g_lights);
    std::lock_guard guard(g_lock);
    g_runs.push_back({preset, color});
    return StatusLightsStatusOk;
}

namespace fake_matter {

void start(void) {
    {
        // Clears what an earlier kernel left in these globals, before the new thread can touch
        // them.
        std::lock_guard guard(g_lock);
        g_sent.clear();
        g_asked.clear();
        g_result = MatterStatusOk;
        g_holding = false;
        g_handled = 0;
    }
    g_matter.queue = mivo_message_queue_alloc(8, sizeof(Request));
    g_matter.switch_state = mivo_state_alloc(sizeof(uint8_t));
    g_matter.pubsub = mivo_pubsub_alloc();
    // Starts with no token, so the thread blocks on it until hold(false) releases one.
    g_matter.hold = mivo_semaphore_alloc(1, 0);
    MivoThread* thread = mivo_thread_alloc_service("FakeMatter", 2048, matter_thread, nullptr);
    mivo_thread_set_appid(thread, "matter");
    mivo_thread_start(thread);
    mivo_record_create(MATTER_RECORD, &g_matter);
}

void report(MatterSwitchState state) {
    Request request = {true, state, nullptr, nullptr};
    mivo_check(mivo_message_queue_put(g_matter.queue, &request, MivoWaitForever) == MivoStatusOk);
}

std::vector<MatterSwitchState> sent(void) {
    std::lock_guard guard(g_lock);
    return g_sent;
}

std::vector<MatterSwitchState> asked(void) {
    std::lock_guard guard(g_lock);
    return g_asked;
}

void clear_sent(void) {
    std::lock_guard guard(g_lock);
    g_sent.clear();
    g_asked.clear();
}

void set_result(MatterStatus status) {
    std::lock_guard guard(g_lock);
    g_result = status;
}

MatterSwitchState state(void) {
    return MatterSwitchState(current());
}

void hold(bool on) {
    bool release = false;
    {
        std::lock_guard guard(g_lock);
        // Only the step from held to not held releases a token; a second hold(false) in a row adds
        // none.
        release = g_holding && !on;
        g_holding = on;
    }
    if(release) mivo_semaphore_release(g_matter.hold);
}

uint32_t handled(void) {
    std::lock_guard guard(g_lock);
    return g_handled;
}

} // namespace fake_matter

namespace fake_status_lights {

void start(void) {
    // Takes and releases g_lock itself, so it must not be called with that lock held.
    clear_runs();
    mivo_record_create(STATUS_LIGHTS_RECORD, &g_lights);
}

std::vector<Run> runs(void) {
    std::lock_guard guard(g_lock);
    return g_runs;
}

void clear_runs(void) {
    std::lock_guard guard(g_lock);
    g_runs.clear();
}

} // namespace fake_status_lights
