/* The timer service on a simulated device in stepped time: a card with its storage service, the
 * real-time clock, and stand-ins for the cloud link, the Matter switch, the status lights, the
 * desktop and the Zolt app. The test
 * starts the service after it has laid out the files and the stand-ins it wants. */
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fake_mqtt.h"
#include "fake_smart_home.h"
#include "fake_zolt_app.h"
#include "mivo_test.h"
#include "storage_fixture.h"
#include "zolt_timer.h"

namespace zolt_timer_test {

extern const std::string kDataFolder;

class ZoltTimerTest : public storage_test::StorageTest {
protected:
    void TearDown() override;

public:
    /* Starts the stand-ins and the service thread "ZoltTimer" (app id "zolt_timer"), opens its
     * record and follows its event channel. */
    void start_timer(const fake_zolt_app::Options& app = {});
    /* A new service instance on the same card, as after a reset: the old one is left without
     * its record. */
    void restart_timer();

    /* Runs `body` on a firmware thread and waits for it. */
    void body(std::function<void()> body) { run(std::move(body)); }
    /* Steps the clock by `ms` milliseconds. */
    void advance_ms(uint32_t ms) { mivo_test::advance(ms); }
    /* The RTC's time in Unix milliseconds, and setting it. */
    int64_t rtc_ms();
    void set_rtc_ms(int64_t ms);

    /* Event texts since the last clear: "ModeChanged(Interval)", "StateChanged(Work)",
     * "Tick(0/1200)", "IntervalEnded(forced)", "Paused(true)", "ProfileChanged(zolt)",
     * "SnapshotCreated". */
    std::vector<std::string> events();
    /* The same without the Ticks. */
    std::vector<std::string> events_but_ticks();
    std::vector<ZoltTimerEvent> raw_events();
    void clear_events();

    ZoltTimerRunInfo run_info();
    ZoltTimerSnapshot snapshot();
    ZoltTimerProfile profile(ZoltTimerProfileId id);
    /* Sets the slot's preset and starts it, then lets the quiet window pass and clears the
     * events and publications. */
    void start_preset(ZoltTimerProfileId id, const ZoltTimerConfig& config, bool demo = false);
    /* Lets every pending publication window close. */
    void settle() { advance_ms(300); }

    std::string log() const { return log_ ? log_->text() : ""; }
    bool logged(const std::string& text) const { return log().find(text) != std::string::npos; }

    ZoltTimer* timer = nullptr;

private:
    static void on_event(const void* message, void* context);
    void subscribe();
    std::mutex lock_;
    std::vector<ZoltTimerEvent> events_;
    std::unique_ptr<mivo_test::LogCapture> log_;
};

ZoltTimerConfig simple_config(uint32_t total_ms);
ZoltTimerConfig interval_config(uint32_t work_ms, uint32_t rest_ms, uint32_t cycles, bool autostart);
ZoltTimerConfig infinite_config();
/* A snapshot of an interval work or rest phase. */
ZoltTimerSnapshot interval_snapshot(int64_t timestamp_ms, uint32_t index, uint32_t total_ms, uint32_t left_ms,
    const ZoltTimerIntervalConfig& config);
/* The saved-state file holding this snapshot. */
std::string state_file(const ZoltTimerSnapshot& snapshot);

} // namespace zolt_timer_test
