/* Brightness control: the level from the light or the user's percentage, the three output
 * tables, overrides, the settings file across a restart, and light levels that find the queue
 * full. */
#include "brightness_fixture.h"

namespace brightness_test {
namespace {

using BrightnessControlTest = BrightnessTest;

// The expected outputs for a light level from 0 to 10, which is used as an index without a check.
// Level 6, for example, gives front 52, back 23 and lights 60. The lights stay at 90 for the last
// two levels, and the back display ends at 71.
Outputs at_level(int level) {
    static constexpr int front[] = {25, 25, 28, 31, 37, 43, 52, 61, 73, 85, 100};
    static constexpr int back[] = {4, 5, 7, 9, 13, 17, 23, 30, 40, 53, 71};
    static constexpr int lights[] = {5, 10, 20, 30, 40, 50, 60, 70, 80, 90, 90};
    return {front[level], back[level], lights[level]};
}

TEST_F(BrightnessControlTest, ManualPercentagesDriveTheThreeTablesByTheirTens) {
    start_all();
    // The tens of the percentage pick the table entry: 39 gives entry 3 with {31, 9, 30}, and 40
    // gives entry 4 with {37, 13, 40}. Values outside 0 to 100 are first pulled to the nearer end,
    // so 150 is stored as 100 and -5 as 0.
    const struct {
        int percentage;
        int setting; /* as stored */
        Outputs outputs;
    } cases[] = {
        {0, 0, {25, 4, 5}},
        {9, 9, {25, 4, 5}},
        {10, 10, {25, 5, 10}},
        {25, 25, {28, 7, 20}},
        {39, 39, {31, 9, 30}},
        {40, 40, {37, 13, 40}},
        {55, 55, {43, 17, 50}},
        {60, 60, {52, 23, 60}},
        {79, 79, {61, 30, 70}},
        {80, 80, {73, 40, 80}},
        {99, 99, {85, 53, 90}},
        {100, 100, {100, 71, 90}},
        {150, 100, {100, 71, 90}},
        {-5, 0, {25, 4, 5}},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.percentage);
        run([&] { brightness_control_set_manual_brightness(control, c.percentage); });
        EXPECT_EQ(outputs(), c.outputs);
        BrightnessControlState s = state();
        EXPECT_EQ(s.mode, BrightnessControlBrightnessModeManual);
        // The setting keeps the exact percentage while the effective brightness drops the units:
        // 79 is stored as 79 and takes effect as 70.
        EXPECT_EQ(s.brightness_setting, c.setting);
        EXPECT_EQ(s.effective_brightness, c.setting / 10 * 10);
    }
}

TEST_F(BrightnessControlTest, AutomaticModeFollowsTheLightLevelAndManualModeIgnoresIt) {
    start_all(6);
    /* No settings file: automatic at first, with the level the sensor had at start. */
    EXPECT_EQ(outputs(), at_level(6));
    EXPECT_EQ(state().mode, BrightnessControlBrightnessModeAuto);
    EXPECT_EQ(state().effective_brightness, 60);
    // The manual percentage has its own default of 50 and does not follow the sensor, which stands
    // at 60 % here.
    EXPECT_EQ(state().brightness_setting, 50);
    for(int level = 0; level <= 10; level++) {
        SCOPED_TRACE(level);
        run([&] { fake_light_sensor_publish(uint8_t(level)); });
        EXPECT_EQ(outputs(), at_level(level));
        EXPECT_EQ(state().effective_brightness, level * 10);
    }

    run([&] { brightness_control_set_manual_brightness(control, 30); });
    EXPECT_EQ(outputs(), at_level(3));
    // The number of sends is kept because the level alone would not reveal a needless repeat of
    // the same value.
    size_t sends = fake_front_display_brightness().size();
    run([&] { fake_light_sensor_publish(2); });
    EXPECT_EQ(outputs(), at_level(3));
    EXPECT_EQ(fake_front_display_brightness().size(), sends) << "a light change in manual mode applies nothing";
    EXPECT_EQ(state().effective_brightness, 30);

    /* Back to automatic: the level heard meanwhile. */
    run([&] { brightness_control_set_auto_brightness(control); });
    EXPECT_EQ(outputs(), at_level(2));
    BrightnessControlState s = state();
    EXPECT_EQ(s.mode, BrightnessControlBrightnessModeAuto);
    EXPECT_EQ(s.effective_brightness, 20);
    // The 30 set by hand is kept through automatic mode, although the light level 2 now decides
    // what takes effect.
    EXPECT_EQ(s.brightness_setting, 30);
}

TEST_F(BrightnessControlTest, OverridesFixSingleOutputsUntilReset) {
    start_all(10);
    std::string file = settings_file();
    // The steps build on each other: each row expects what the rows before it have left in place.
    // Overrides go through the same tables as the other percentages, so 30 % on the front display
    // gives 31. A released output returns to its value for light level 10.
    const struct {
        const char* name;
        bool set; /* set, else reset */
        BrightnessControlModule module;
        int percentage;
        Outputs outputs;
    } steps[] = {
        {"front fixed at 30 %", true, BrightnessControlModuleFrontDisplay, 30, {31, 71, 90}},
        {"back fixed at 0 %", true, BrightnessControlModuleBackDisplay, 0, {31, 4, 90}},
        {"lights fixed above 100 % act as 100", true, BrightnessControlModuleStatusLights, 250, {31, 4, 90}},
        {"lights fixed below 0 % act as 0", true, BrightnessControlModuleStatusLights, -20, {31, 4, 5}},
        {"front released", false, BrightnessControlModuleFrontDisplay, 0, {100, 4, 5}},
        {"back released", false, BrightnessControlModuleBackDisplay, 0, {100, 71, 5}},
        {"lights released", false, BrightnessControlModuleStatusLights, 0, {100, 71, 90}},
    };
    for(const auto& step : steps) {
        SCOPED_TRACE(step.name);
        run([&] {
            if(step.set) {
                brightness_control_set_brightness_override(control, step.module, step.percentage);
            } else {
                brightness_control_reset_brightness_override(control, step.module);
            }
        });
        EXPECT_EQ(outputs(), step.outputs);
        /* Overrides change neither the state nor the file. */
        EXPECT_EQ(state().effective_brightness, 100);
        EXPECT_EQ(settings_file(), file);
    }

    /* An overridden output keeps its level while the others follow the light. */
    run([&] { brightness_control_set_brightness_override(control, BrightnessControlModuleFrontDisplay, 30); });
    run([&] { fake_light_sensor_publish(0); });
    // The front display stays at the 31 of its override, while the other two drop to their entries
    // for level 0.
    EXPECT_EQ(outputs(), (Outputs{31, 4, 5}));
}

TEST_F(BrightnessControlTest, TheModeAndTheManualPercentageSurviveARestart) {
    start_all(4);
    run([&] { brightness_control_set_manual_brightness(control, 72); });
    // The tab after the colon belongs to the text as the service writes it, so a change in the
    // file's layout fails here too.
    EXPECT_NE(settings_file().find("\"mode\":\t\"manual\""), std::string::npos) << settings_file();
    EXPECT_NE(settings_file().find("\"brightness\":\t72"), std::string::npos) << settings_file();

    restart_brightness();
    // The stored 72 leads to entry 7. The sensor still reports level 4, so a start that ignored
    // the file would show other values.
    EXPECT_EQ(outputs(), at_level(7));
    BrightnessControlState s = state();
    EXPECT_EQ(s.mode, BrightnessControlBrightnessModeManual);
    EXPECT_EQ(s.effective_brightness, 70);
    EXPECT_EQ(s.brightness_setting, 72);

    run([&] { brightness_control_set_auto_brightness(control); });
    restart_brightness();
    s = state();
    EXPECT_EQ(s.mode, BrightnessControlBrightnessModeAuto);
    EXPECT_EQ(s.effective_brightness, 40);
    // Automatic mode is saved without discarding the percentage: 72 comes back from the file
    // although level 4 drives the outputs.
    EXPECT_EQ(s.brightness_setting, 72);
    EXPECT_EQ(outputs(), at_level(4));
}

TEST_F(BrightnessControlTest, ASettingsFileWithValuesOutOfRangeFallsBackToTheDefaults) {
    // Each value falls back on its own. A brightness of 101 becomes 50 but leaves the manual mode
    // standing, and an unknown mode becomes automatic but leaves the 20. Only a file that cannot
    // be parsed loses both.
    const struct {
        const char* name;
        const char* file;
        BrightnessControlBrightnessMode mode;
        int setting;
    } cases[] = {
        {"brightness 101", R"({"version": 1, "values": {"mode": "manual", "brightness": 101}})",
            BrightnessControlBrightnessModeManual, 50},
        {"brightness -1", R"({"version": 1, "values": {"mode": "manual", "brightness": -1}})",
            BrightnessControlBrightnessModeManual, 50},
        {"an unknown mode", R"({"version": 1, "values": {"mode": "dim", "brightness": 20}})",
            BrightnessControlBrightnessModeAuto, 20},
        {"not JSON", "brightness=20", BrightnessControlBrightnessModeAuto, 50},
    };
    start_outputs(3);
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The file has to be in place before the service starts, because that is when it is read.
        put_host_file(kSettingsFile, c.file);
        // The outputs are installed once for all cases. In the first round there is no service yet
        // to restart, so it is started; the later rounds replace the running one.
        if(control) {
            restart_brightness();
        } else {
            start_brightness();
        }
        BrightnessControlState s = state();
        EXPECT_EQ(s.mode, c.mode);
        EXPECT_EQ(s.brightness_setting, c.setting);
    }
}

TEST_F(BrightnessControlTest, ALightLevelThatFindsTheQueueFullIsAppliedLater) {
    start_all(0);
    /* The service hangs in a request to the status lights: its queue (4) fills with levels, and
     * the sensor's callback gives up on the next ones after 10 ms each. */
    fake_status_lights_hold(true);
    // Handling level 1 takes the service into the held request. Levels 2 to 5 then fill the four
    // places of the queue, so 9, the last one, comes when there is no room.
    run([&] { fake_light_sensor_publish(1); });
    // Capturing starts after level 1, so the text holds only what the burst of levels produced.
    mivo_test::LogCapture log;
    run([&] {
        for(uint8_t level = 2; level <= 9; level++) fake_light_sensor_publish(level);
    });
    EXPECT_NE(log.text().find("[W][BrightCtrl] \x1b[0mQueue full, light level 9 follows later"), std::string::npos)
        << log.text();
    fake_status_lights_hold(false);
    mivo_test::advance(100);
    // The outputs must end at the newest level, not at the last one that found a place in the
    // queue.
    EXPECT_EQ(outputs(), at_level(9));
    EXPECT_EQ(state().effective_brightness, 90);
}

using BrightnessControlDeathTest = BrightnessTest;

TEST_F(BrightnessControlDeathTest, AnUnknownModuleIsACheckFailure) {
    start_all();
    // The value 3 is cast from a number because it stands for none of the three outputs. The
    // service is fully started first, so the crash comes from the module and not from a missing
    // service.
    MIVO_EXPECT_CRASH(mivo_test::run([&] {
        brightness_control_set_brightness_override(control, BrightnessControlModule(3), 50);
    }), "mivo_check failed");
}

} // namespace
} // namespace brightness_test
