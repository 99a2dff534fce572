/* The power, light-sensor, input and sound tests, started from the debug list in stepped time. */
#include <gtest/gtest.h>

#include <cstring>

#include "board/bh1730.h"
#include "bq25798.h"
#include "debug_apps_fixture.h"
#include "desktop_i.h"
#include "fake_audio_service.h"
#include "fake_power_service.h"
#include "input_test.h"
#include "light_sensor.h"
#include "light_sensor_test.h"
#include "mivo/core/record.h"
#include "power_test.h"
#include "power_test_i.h"
#include "sound_test.h"

namespace debug_apps_test {

namespace {

// The order sets how many Up presses start_from_list() makes: none for Power, three for
// LightSensorTest.
constexpr VarloInternalApplication kRows[] = {
    {power_test_app, "Power", "power_test", 2048, VarloInternalApplicationFlagDefault},
    {sound_app, "Sound", "sound", 2048, VarloInternalApplicationFlagDefault},
    {input_test_app, "Input Test", "input_test", 2048, VarloInternalApplicationFlagDefault},
    {light_sensor_test_app, "LightSensorTest", "light_sensor_test", 2048, VarloInternalApplicationFlagDefault},
};

} // namespace

std::span<const VarloInternalApplication> rows(void) {
    return kRows;
}

namespace {

using DeviceTestAppsTest = DebugAppTest;

// Gives a plausible reading in which just the charge state varies. A zero chg_stat also means not
// charging; tests that need another combination overwrite the flags afterwards. The status goes in
// by memcpy because PowerInfo keeps the charger's registers as raw bytes.
PowerInfo charging_info(uint8_t chg_stat) {
    PowerInfo info = {};
    info.is_charging = chg_stat != 0;
    info.charge = 57;
    info.voltage_battery = 3871;
    info.voltage_usb = 5012;
    info.current_battery = -250;
    info.current_usb = 410;
    info.temperature_battery = 50.0f; /* a thermistor reading half of its reference */
    Bq25798ChargerStatus status = {};
    status.chg_stat = chg_stat;
    memcpy(info.debug.charger_status, &status, sizeof(status));
    return info;
}

// The flags in PowerInfo decide before the charger's own state does: with is_charging false, even
// a Fast state reads "Idle". Termination is the one state with two texts, "Chrgd" when
// is_full_charged is set and "Chrg" when it is not.
TEST(PowerTestTexts, ChargeStateFromTheChargersState) {
    const struct {
        bool charging;
        bool full;
        uint8_t chg_stat;
        const char* text;
    } cases[] = {
        {false, false, Bq25798ChargerStatusChargeStatFast, "Idle"},
        {true, false, Bq25798ChargerStatusChargeStatTrickle, "Tr chrg"},
        {true, false, Bq25798ChargerStatusChargeStatPre, "Prechrg"},
        {true, false, Bq25798ChargerStatusChargeStatFast, "Fast chrg"},
        {true, false, Bq25798ChargerStatusChargeStatTaper, "Tap chrg"},
        {true, false, Bq25798ChargerStatusChargeStatTopOff, "TopOff chrg"},
        {true, true, Bq25798ChargerStatusChargeStatTermination, "Chrgd"},
        {true, false, Bq25798ChargerStatusChargeStatTermination, "Chrg"},
    };
    for(const auto& c : cases) {
        PowerInfo info = charging_info(c.chg_stat);
        // Replaces the flag the helper derived from chg_stat, which is what makes the Idle case
        // with a Fast state possible.
        info.is_charging = c.charging;
        info.is_full_charged = c.full;
        EXPECT_STREQ(power_test_charge_state_text(info), c.text) << int(c.chg_stat);
    }
}

// The flags are taken in the order hot, warm, cool, cold, and a later one replaces an earlier one.
// Hot with warm gives "W", warm with cool gives "C", and hot with cold gives "-". With none set
// the text is empty.
TEST(PowerTestTexts, TheLastThermistorZoneSetWins) {
    const struct {
        bool hot, warm, cool, cold;
        const char* zone;
    } cases[] = {
        {false, false, false, false, ""},
        {true, false, false, false, "H"},
        {true, true, false, false, "W"},
        {false, true, true, false, "C"},
        {true, false, false, true, "-"},
    };
    for(const auto& c : cases) {
        PowerInfo info = charging_info(0);
        Bq25798ChargerStatus status = {};
        status.ts_hot_stat = c.hot;
        status.ts_warm_stat = c.warm;
        status.ts_cool_stat = c.cool;
        status.ts_cold_stat = c.cold;
        // Overwrites the whole status the helper stored, so the four zone bits are the only ones
        // that can be set.
        memcpy(info.debug.charger_status, &status, sizeof(status));
        EXPECT_STREQ(power_test_zone_text(info), c.zone);
    }
}

TEST_F(DeviceTestAppsTest, PowerTestShowsTheReadingsAndWalksItsScenesBackToTheEnd) {
    PowerInfo info = charging_info(Bq25798ChargerStatusChargeStatFast);
    Bq25798ChargerStatus status = {};
    status.chg_stat = Bq25798ChargerStatusChargeStatFast;
    // The warm bit supplies the "W" in the texts below; the other two bits are there for the log
    // check.
    status.ts_warm_stat = 1;
    status.treg_stat = 1;
    status.chg_timer_stat = 1;
    memcpy(info.debug.charger_status, &status, sizeof(status));
    fake_power_service::set_info(info);
    float celsius = 0;
    // The expected temperature goes through the same conversion and two-decimal format as the
    // display text, so the test does not fix the thermistor curve in numbers of its own.
    ASSERT_TRUE(power_get_temperature_battery_celsius(50.0f, &celsius));
    char temperature[16];
    snprintf(temperature, sizeof(temperature), "%.2fC", double(celsius));

    ASSERT_TRUE(start_from_list("Power"));
    EXPECT_EQ(texts(GuiDisplayIdFront), "Off|Reboot|Info");
    EXPECT_EQ(texts(GuiDisplayIdBack), "Off|Reboot|Info");
    // Two steps from Off, past Reboot, to Info.
    press(InputKeyUp);
    press(InputKeyUp);
    press(InputKeyOk);
    // Millivolts and milliamps are shown as volts and amps with two decimals: 3871 reads 3.87V,
    // 5012 reads 5.01V, -250 reads -0.25A and 410 reads 0.41A. The front has no room for the
    // currents, so just the back text carries them.
    EXPECT_EQ(texts(GuiDisplayIdFront), std::string("Fast chrg 57% W\nB3.87V U5.01V ") + temperature);
    EXPECT_EQ(texts(GuiDisplayIdBack),
        std::string("Fast chrg 57% W\n\nBAT: 3.87V -0.25A ") + temperature + "\n\nUSB: 5.01V 0.41A");
    // The search string runs from the tag to the line end, so a single letter cannot match inside
    // a longer message.
    EXPECT_NE(log_text().find("[I][PowerTest] \x1b[0mr\r\n"), std::string::npos) << log_text();
    EXPECT_NE(log_text().find("[I][PowerTest] \x1b[0mc\r\n"), std::string::npos);
    EXPECT_EQ(log_text().find("[I][PowerTest] \x1b[0mp\r\n"), std::string::npos) << "a flag that is not set";

    /* The readings follow the charger twice a second. */
    info.is_charging = false;
    fake_power_service::set_info(info);
    // One full period is enough for the next refresh to pick up the changed info.
    mivo_test::advance(POWER_TEST_INFO_PERIOD_MS);
    EXPECT_EQ(texts(GuiDisplayIdFront).substr(0, 9), "Idle 57% ");

    /* Ok: the white load screen at full brightness, over the readings. */
    press(InputKeyOk);
    mivo_test::advance(100);
    std::vector<uint8_t> white = frame(GuiDisplayIdFront);
    // White is 0xFF in each of the three channels, so the byte order of the frame does not matter
    // here.
    EXPECT_TRUE(std::all_of(white.begin(), white.end(), [](uint8_t byte) { return byte == 0xFF; }));
    // This call also removes the override from the queue, which is why the next one sees the reset
    // alone.
    EXPECT_EQ(brightness_requests(), (std::vector<std::string>{"override 0 10"}));

    press(InputKeyBack);
    EXPECT_EQ(brightness_requests(), (std::vector<std::string>{"reset 0"}));
    EXPECT_EQ(texts(GuiDisplayIdFront).substr(0, 9), "Idle 57% ") << "back to the readings";
    // Back goes up one scene at a time, from the readings to the menu; just the Back pressed in
    // the menu ends the app.
    press(InputKeyBack);
    EXPECT_EQ(texts(GuiDisplayIdFront), "Off|Reboot|Info");
    EXPECT_TRUE(app_running());
    press(InputKeyBack);
    EXPECT_TRUE(wait_app_end(500));
}

TEST_F(DeviceTestAppsTest, PowerTestOffAndRebootGoToThePowerService) {
    // Set before the app starts, so that the power-off request at the end is made without USB.
    fake_power_service::set_usb_connected(false);
    ASSERT_TRUE(start_from_list("Power"));
    press(InputKeyUp);
    press(InputKeyOk);
    EXPECT_EQ(fake_power_service::reboots(), 1u);
    EXPECT_EQ(fake_power_service::last_reboot_mode(), PowerRebootNormal);
    // Down returns from Reboot to Off. The menu is still there to use because the fake service
    // counts the reboot and does not carry it out.
    press(InputKeyDown);
    press(InputKeyOk);
    EXPECT_EQ(fake_power_service::power_off_granted(), 1u);
}

/* Leaving from the load screen takes both the screen and the override away. */
TEST_F(DeviceTestAppsTest, PowerTestLeavingFromTheLoadScreenResetsTheBrightness) {
    ASSERT_TRUE(start_from_list("Power"));
    press(InputKeyUp);
    press(InputKeyUp);
    press(InputKeyOk);
    // The first Ok opened the readings, this one opens the load screen over them.
    press(InputKeyOk);
    EXPECT_EQ(brightness_requests(), (std::vector<std::string>{"override 0 10"}));
    // The app is stopped from outside, with no Back press, so the reset has to come from its exit
    // path and not from leaving the scene by key.
    ASSERT_TRUE(stop_app());
    EXPECT_EQ(brightness_requests(), (std::vector<std::string>{"reset 0"}));
    EXPECT_EQ(texts(GuiDisplayIdFront), "");
}

TEST_F(DeviceTestAppsTest, LightSensorTestShowsTheSensorModelsLight) {
    // The light is set before the service starts, so its first measurements already see it.
    sim_bh1730_set_light(500, 0.2f);
    start_light_sensor();
    // Gives the mean and the level derived from the light time to settle before they are compared.
    mivo_test::advance(5000);
    ASSERT_TRUE(start_from_list("LightSensorTest"));
    /* What the labels must read: the sensor's own values as the app reads them. */
    auto expected = [&] {
        uint16_t data0 = 0, data1 = 0;
        float lux = 0, instant = 0;
        int level = -1;
        // The sensor getters are called inside a job, and all five values are taken in one go so
        // that they belong to the same moment of stepped time.
        run([&] {
            level = light_sensor_get_light_level().val;
            light_sensor_get_raw_data(LightSensorLightWavelength600nm, &data0);
            light_sensor_get_raw_data(LightSensorLightWavelength840nm, &data1);
            lux = light_sensor_get_lux();
            instant = light_sensor_get_lux_instant();
        });
        // A sensor that reported nothing would give zeros on both sides and the texts would still
        // match; this rules that out.
        EXPECT_GT(data0, 0);
        char text[160];
        snprintf(text, sizeof(text), "600nm: %d|840nm: %d|Lux instant: %.2f|Lux mean: %.2f|Light level: %d",
            int(data0), int(data1), double(instant), double(lux), level);
        return std::string(text);
    };
    mivo_test::advance(50);
    std::string before = texts(GuiDisplayIdBack);
    EXPECT_EQ(before, expected());
    // The comparison above only shows that app and service agree. The fixed level ties both to the
    // light that was set: 6 at 500, and 9 at 5000 further down.
    EXPECT_NE(before.find("Light level: 6"), std::string::npos) << before;

    /* A new light comes through the published level and the live readings. */
    sim_bh1730_set_light(5000, 0.2f);
    // The same wait as at the start, so that the mean and the level have moved to the new light
    // and not just the instant value.
    mivo_test::advance(5000);
    std::string after = texts(GuiDisplayIdBack);
    EXPECT_EQ(after, expected());
    EXPECT_NE(after.find("Light level: 9"), std::string::npos) << after;

    press(InputKeyBack, InputTypeLong);
    EXPECT_TRUE(app_running()) << "only a short Back leaves";
    press(InputKeyBack);
    EXPECT_TRUE(wait_app_end(500));
    EXPECT_EQ(texts(GuiDisplayIdBack), "");
}

// Works on the model alone, with no GUI or app. Up adds one to the encoder and Down takes one
// away, while the switch line keeps the last of the other keys pressed.
TEST(InputTestModel, KeysCountAndBackResets) {
    InputTestAppModel model;
    input_test_model_reset(&model);
    EXPECT_EQ(input_test_model_text(model), "OK: 0   Start: 0\nEncoder: 0\nSwitch: --");
    for(InputKey key : {InputKeyUp, InputKeyUp, InputKeyDown, InputKeyUp, InputKeyOk, InputKeyStart, InputKeyStart,
            InputKeyLeft, InputKeyRight, InputKeyApps}) {
        input_test_model_apply(&model, key);
    }
    // Up, Up, Down, Up gives 1 + 1 - 1 + 1 = 2. Left, Right and Apps follow each other, so Apps is
    // the one shown.
    EXPECT_EQ(input_test_model_text(model), "OK: 1   Start: 2\nEncoder: 2\nSwitch: InputKeyApps");
    for(int i = 0; i < 5; i++) input_test_model_apply(&model, InputKeyDown);
    // The encoder count is signed: 2 - 5 = -3, with no stop at zero.
    EXPECT_EQ(input_test_model_text(model), "OK: 1   Start: 2\nEncoder: -3\nSwitch: InputKeyApps");
    input_test_model_apply(&model, InputKeyBack);
    EXPECT_EQ(input_test_model_text(model), "OK: 0   Start: 0\nEncoder: 0\nSwitch: --");
}

TEST_F(DeviceTestAppsTest, InputTestCountsPinsItselfAndOnlyALongBackEndsIt) {
    ASSERT_TRUE(start_from_list("Input Test"));
    EXPECT_EQ(texts(GuiDisplayIdFront), "Look at back display");
    EXPECT_EQ(texts(GuiDisplayIdBack), "Input Test|OK: 0   Start: 0\nEncoder: 0\nSwitch: --|Hold 'Back' to exit");
    bool pinned = false;
    // The desktop's field is read in a job, with the record opened and closed again in the same
    // one.
    run([&] {
        auto* desktop = static_cast<Desktop*>(mivo_record_open(DESKTOP_RECORD));
        pinned = desktop->pin_current_app;
        mivo_record_close(DESKTOP_RECORD);
    });
    EXPECT_TRUE(pinned);

    press(InputKeyOk);
    press(InputKeyStart);
    press(InputKeyUp);
    press(InputKeyUp);
    press(InputKeyDown);
    press(InputKeySettings);
    /* Only Short strokes count. */
    press(InputKeyOk, InputTypePress);
    press(InputKeyOk, InputTypeRepeat);
    // The encoder shows 1 + 1 - 1 = 1, and OK is still 1 because the Press and Repeat strokes
    // added nothing.
    EXPECT_EQ(texts(GuiDisplayIdBack),
        "Input Test|OK: 1   Start: 1\nEncoder: 1\nSwitch: InputKeySettings|Hold 'Back' to exit");
    // A short Back clears the counts and the switch line, so it cannot serve as the way out; that
    // is left to the long Back.
    press(InputKeyBack);
    EXPECT_EQ(texts(GuiDisplayIdBack), "Input Test|OK: 0   Start: 0\nEncoder: 0\nSwitch: --|Hold 'Back' to exit");
    EXPECT_TRUE(app_running());
    press(InputKeyBack, InputTypeLong);
    EXPECT_TRUE(wait_app_end(500));
    // Read again after the app has ended, since the pin has to be given back on exit or the user
    // could not switch apps.
    run([&] {
        auto* desktop = static_cast<Desktop*>(mivo_record_open(DESKTOP_RECORD));
        pinned = desktop->pin_current_app;
        mivo_record_close(DESKTOP_RECORD);
    });
    EXPECT_FALSE(pinned) << "the switch is the desktop's again";
}

TEST_F(DeviceTestAppsTest, SoundTestPlaysTheChosenSoundOfEachKey) {
    // The START folder mixes names that should be offered with one that should not, and the OK
    // folder holds a directory whose own name ends in .snd. The fill bytes differ per file but are
    // not checked.
    put_host_file("/ext/sound/START/beep.snd", std::string(64, '\1'));
    put_host_file("/ext/sound/START/chime.snd", std::string(64, '\2'));
    put_host_file("/ext/sound/START/notes.txt", "not a sound");
    put_host_file("/ext/sound/START/old.snd.bak", std::string(64, '\3'));
    put_host_file("/ext/sound/OK/click.snd", std::string(64, '\4'));
    put_host_file("/ext/sound/OK/more.snd/inside.snd", std::string(64, '\5'));
    /* No BACK folder at all. */
    ASSERT_TRUE(start_from_list("Sound"));
    std::string back = texts(GuiDisplayIdBack);
    EXPECT_NE(back.find("No data"), std::string::npos) << back;
    EXPECT_NE(back.find("Hold 'Back' to exit"), std::string::npos) << back;
    EXPECT_EQ(back.find("notes"), std::string::npos) << "only files with .snd: " << back;
    EXPECT_EQ(back.find("more"), std::string::npos) << "no folders: " << back;
    // Drops the calls made while the app started, so the list compared below holds just the plays
    // caused by key presses.
    fake_audio_service::clear_calls();

    // The order of a folder listing depends on the storage, so the names are taken from the app's
    // own listing function and not assumed to be sorted.
    const std::vector<std::string> start_names = [&] {
        std::vector<std::string> names;
        run([&] {
            auto* storage = static_cast<Storage*>(mivo_record_open(RECORD_STORAGE));
            for(const auto& entry : sound_test_list_folder(storage, "/ext/sound/START")) names.push_back(entry.file);
            mivo_record_close(RECORD_STORAGE);
        });
        return names;
    }();
    // Three of the four files count: beep.snd, chime.snd and also old.snd.bak, so .snd may stand
    // anywhere in the name. Three entries also make index 1 below valid.
    ASSERT_EQ(start_names.size(), 3u);

    // Sounds play on the Press stroke, while the Short stroke works the selectors. The two kinds
    // can therefore be sent separately without one causing the other.
    press(InputKeyStart, InputTypePress);
    press(InputKeyOk, InputTypePress);
    press(InputKeyBack, InputTypePress);
    /* The chosen START sound moves on: its selector is the first entry. */
    press(InputKeyOk, InputTypeShort);
    // Between the two short Oks, Up changes the value of the selector by one, from start_names[0]
    // to start_names[1].
    press(InputKeyUp, InputTypeShort);
    press(InputKeyOk, InputTypeShort);
    press(InputKeyStart, InputTypePress);
    // Four Press strokes give three plays, as the one for Back has no sound to play.
    EXPECT_EQ(fake_audio_service::calls(), (std::vector<std::string>{
        "play /ext/sound/START/" + start_names[0],
        "play /ext/sound/OK/click.snd",
        "play /ext/sound/START/" + start_names[1],
    })) << "the BACK selector shows No data and plays nothing";

    press(InputKeyBack, InputTypeShort);
    EXPECT_TRUE(app_running());
    press(InputKeyBack, InputTypeLong);
    EXPECT_TRUE(wait_app_end(500));
    // Fetched again because leaving the app adds calls; the last one must switch the audio off.
    std::vector<std::string> calls = fake_audio_service::calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), "disable");
}

} // namespace

} // namespace debug_apps_test
