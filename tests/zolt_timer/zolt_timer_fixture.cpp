#include "zolt_timer_fixture.h"

#include <cstring>

#include "datetime/datetime.h"
#include "heap_leak_check.h"
#include "mivo/core/log.h"
#include "mivo/core/record.h"
#include "mivo/core/thread.h"
#include "mivo_hal_rtc.h"
#include "zolt_timer_json.h"

namespace zolt_timer_test {

const std::string kDataFolder = "/ext/apps_data/zolt_timer/";

namespace {

// Masking with 3 keeps the index inside the four-entry name tables whatever value the event
// carries: a mode of 5 prints as entry 1, "Simple", instead of reading past the end.
std::string describe(const ZoltTimerEvent& event) {
    static const char* const modes[] = {"Infinite", "Simple", "Interval", "Max"};
    static const char* const states[] = {"Idle", "Work", "Rest", "Max"};
    switch(event.type) {
    case ZoltTimerEventTypeTick:
        return "Tick(" + std::to_string(event.tick.time_elapsed_s) + "/" + std::to_string(event.tick.time_remaining_s) + ")";
    case ZoltTimerEventTypeModeChanged: return std::string("ModeChanged(") + modes[event.mode_changed.mode & 3] + ")";
    case ZoltTimerEventTypeStateChanged: return std::string("StateChanged(") + states[event.state_changed.state & 3] + ")";
    case ZoltTimerEventTypeIntervalEnded:
        return std::string("IntervalEnded(") + (event.interval_ended.is_forced ? "forced" : "not forced") + ")";
    case ZoltTimerEventTypePaused: return std::string("Paused(") + (event.paused.is_paused ? "true" : "false") + ")";
    case ZoltTimerEventTypeProfileChanged:
        return std::string("ProfileChanged(") + (event.profile_changed.profile_id ? "custom" : "zolt") + ")";
    case ZoltTimerEventTypeSnapshotCreated: return "SnapshotCreated";
    default: return "Unknown";
    }
}

} // namespace

void ZoltTimerTest::TearDown() {
    /* The app the timer had the desktop start keeps its thread and queue until it is asked to
     * exit, and the timer holds its record while it runs. */
    if(fake_zolt_app::app_running()) mivo_test::allow_heap_growth("the Zolt app the timer started is still running");
    // Members outlive TearDown, so without this reset the capture would still be active while the
    // storage fixture takes itself down.
    log_.reset();
    StorageTest::TearDown();
}

void ZoltTimerTest::start_timer(const fake_zolt_app::Options& app) {
    /* The stand-ins and the service stay for the rest of the boot, as on the device. */
    mivo_test::LastingSetUp set_up;
    log_ = std::make_unique<mivo_test::LogCapture>();
    body([&] {
        mivo_log_set_level(MivoLogLevelDebug);
        fake_mqtt::start();
        fake_matter::start();
        fake_status_lights::start();
        fake_zolt_app::start_desktop(app);
    });
    restart_timer();
}

void ZoltTimerTest::restart_timer() {
    /* A service instance never ends: the old one stays without its record, the new one for the
     * rest of the boot. */
    mivo_test::LastingSetUp set_up;
    if(timer) {
        body([] {
            // Gives back the reference that mivo_record_open took below, before the record is
            // destroyed and its name is used again by the next instance.
            mivo_record_close(ZOLT_TIMER_RECORD);
            ASSERT_TRUE(mivo_record_destroy(ZOLT_TIMER_RECORD));
        });
        timer = nullptr;
    }
    body([this] {
        MivoThread* thread = mivo_thread_alloc_service("ZoltTimer", 2048, zolt_timer_srv, nullptr);
        mivo_thread_set_appid(thread, "zolt_timer");
        mivo_thread_start(thread);
        timer = static_cast<ZoltTimer*>(mivo_record_open(ZOLT_TIMER_RECORD));
    });
    ASSERT_NE(timer, nullptr);
    // Events gathered before a restart stay in the list until clear_events() is called.
    subscribe();
}

void ZoltTimerTest::subscribe() {
    body([this] { mivo_pubsub_subscribe(zolt_timer_get_pubsub(timer), on_event, this); });
}

// `context` is the fixture that subscribe() passed. The event is copied into the list, so nothing
// refers to `message` after the return.
void ZoltTimerTest::on_event(const void* message, void* context) {
    auto* self = static_cast<ZoltTimerTest*>(context);
    std::lock_guard<std::mutex> guard(self->lock_);
    self->events_.push_back(*static_cast<const ZoltTimerEvent*>(message));
}

std::vector<ZoltTimerEvent> ZoltTimerTest::raw_events() {
    std::lock_guard<std::mutex> guard(lock_);
    return events_;
}

std::vector<std::string> ZoltTimerTest::events() {
    std::vector<std::string> out;
    for(const ZoltTimerEvent& event : raw_events()) out.push_back(describe(event));
    return out;
}

std::vector<std::string> ZoltTimerTest::events_but_ticks() {
    std::vector<std::string> out;
    for(const ZoltTimerEvent& event : raw_events()) {
        if(event.type != ZoltTimerEventTypeTick) out.push_back(describe(event));
    }
    return out;
}

void ZoltTimerTest::clear_events() {
    std::lock_guard<std::mutex> guard(lock_);
    events_.clear();
}

int64_t ZoltTimerTest::rtc_ms() {
    int64_t now = 0;
    body([&] { now = int64_t(mivo_hal_rtc_get_timestamp_ms()); });
    return now;
}

// `ms` must not be negative: the cast to uint64_t would turn -1 into a huge time.
void ZoltTimerTest::set_rtc_ms(int64_t ms) {
    body([ms] {
        const DateTimeMs time = datetime_timestamp_ms_to_datetime(uint64_t(ms));
        mivo_hal_rtc_set_datetime(&time);
    });
}

ZoltTimerRunInfo ZoltTimerTest::run_info() {
    ZoltTimerRunInfo info{};
    body([&] { zolt_timer_get_run_info(timer, &info); });
    return info;
}

ZoltTimerSnapshot ZoltTimerTest::snapshot() {
    ZoltTimerSnapshot out{};
    body([&] { zolt_timer_get_snapshot(timer, &out); });
    return out;
}

ZoltTimerProfile ZoltTimerTest::profile(ZoltTimerProfileId id) {
    ZoltTimerProfile out{};
    body([&] { zolt_timer_get_profile(timer, id, &out); });
    return out;
}

// Reads the slot's preset first and changes only the configuration and the demo flag, so its other
// fields keep their values. The clearing must follow settle(), or publications still pending from
// the start would show up among the test's own. settle() steps the clock by 300 ms, which a test
// that counts time must allow for.
void ZoltTimerTest::start_preset(ZoltTimerProfileId id, const ZoltTimerConfig& config, bool demo) {
    body([&] {
        ZoltTimerPreset preset{};
        zolt_timer_get_preset(timer, id, &preset);
        preset.timer_config = config;
        preset.is_demo_mode_enabled = demo;
        zolt_timer_set_preset(timer, id, &preset);
        zolt_timer_start(timer, id);
    });
    settle();
    clear_events();
    fake_mqtt::clear_publications();
}

ZoltTimerConfig simple_config(uint32_t total_ms) {
    ZoltTimerConfig config{};
    config.mode = ZoltTimerModeSimple;
    config.simple.total_time_ms = total_ms;
    return config;
}

ZoltTimerConfig interval_config(uint32_t work_ms, uint32_t rest_ms, uint32_t cycles, bool autostart) {
    ZoltTimerConfig config{};
    config.mode = ZoltTimerModeInterval;
    config.interval = {work_ms, rest_ms, cycles, autostart};
    return config;
}

ZoltTimerConfig infinite_config() {
    ZoltTimerConfig config{};
    config.mode = ZoltTimerModeInfinite;
    return config;
}

ZoltTimerSnapshot interval_snapshot(int64_t timestamp_ms, uint32_t index, uint32_t total_ms, uint32_t left_ms,
    const ZoltTimerIntervalConfig& config) {
    ZoltTimerSnapshot snapshot{};
    snapshot.type = ZoltTimerSnapshotTypeInterval;
    std::strcpy(snapshot.interval.common.card_id, "00000000-0000-0000-0000-0000000000cd");
    snapshot.interval.state = {index, total_ms, left_ms};
    snapshot.interval.config = config;
    // A marker: the crossing tests recognise this configuration by the app call "set_config
    // restored".
    std::strcpy(snapshot.app_config.theme_name, "restored");
    snapshot.timestamp_ms = timestamp_ms;
    return snapshot;
}

// The raw serializer adds its own "snapshot" and "snapshot_timestamp_ms" members to the object it
// is given, so the phase data ends up under values.snapshot.snapshot. The text is copied out
// before cJSON_free, and deleting the root frees the nested objects with it.
std::string state_file(const ZoltTimerSnapshot& snapshot) {
    cJSON* root = cJSON_CreateObject();
    cJSON* values = cJSON_AddObjectToObject(root, "values");
    cJSON_AddNumberToObject(root, "version", 1);
    zolt_timer_snapshot_serialize_raw(&snapshot, cJSON_AddObjectToObject(values, "snapshot"));
    char* text = cJSON_PrintUnformatted(root);
    std::string out = text;
    cJSON_free(text);
    cJSON_Delete(root);
    return out;
}

} // namespace zolt_timer_test
