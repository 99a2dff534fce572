/* The Zolt app on a simulated device in stepped time: the GUI with the app's assets on the
 * card, the Lottie service, the timer service (with a stand-in for the cloud link), a loader over
 * a table holding the app, and test records of the audio service, the displays and the updater.
 * Each test starts the app with the argument it wants. */
#pragma once

#include <string>
#include <vector>

#include "gui_fixture.h"
#include "loader.h"
#include "zolt_app_i.h"
#include "zolt_timer.h"

namespace zolt_app_test {

class ZoltAppTest : public gui_test::GuiTest {
protected:
    void SetUp() override;
    void TearDown() override;
    void create_power_record() override;

    /* Sets the slot's preset (as the set-up scenes do) before the app starts. */
    void set_preset(ZoltTimerProfileId id, const ZoltTimerPreset& preset);
    ZoltTimerPreset preset(ZoltTimerProfileId id);
    /* Starts "zolt" through the loader and waits for its record. */
    void start_app(const char* args = nullptr);
    /* Asks the loader to stop the app and waits until it has ended. */
    void stop_app();
    bool app_running();

    /* A short press of `key` (its Press, Release and Short), then `ms` of stepped time. */
    void press(InputKey key, uint32_t ms = 400);
    void step(uint32_t ms) { mivo_test::advance(ms); }

    /* The current scene (read on the app's loop by a posted call). */
    uint32_t scene();
    ZoltTimerRunInfo run_info();
    size_t priority();
    /* Paths of the sounds played since the last clear, in order. */
    std::vector<std::string> sounds();
    void clear_sounds();
    int updater_pauses();
    std::string log() const;

    ZoltTimer* timer = nullptr;
    Loader* loader = nullptr;
    ZoltApp* app = nullptr;

private:
    std::unique_ptr<mivo_test::LogCapture> log_;
};

/* Presets: an interval, a simple and an infinite run. */
ZoltTimerPreset interval_preset(uint32_t work_min, uint32_t rest_min, uint32_t cycles, bool autostart);
ZoltTimerPreset simple_preset(uint32_t total_min);
ZoltTimerPreset infinite_preset();

} // namespace zolt_app_test
