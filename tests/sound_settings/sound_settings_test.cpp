/* Sound settings against a test record of the audio service: the fraction shown as percent, the
 * menu line, the slider's limits, arrows and images, and the app applying each step. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_host.h"
#include "fake_audio_service.h"
#include "heap_leak_check.h"
#include "settings_helpers/settings_app_descriptor.h"
#include "slider_view.h"
#include "sound_settings.h"

// Registers the entry point under the app's name, which is the name the tests below hand to
// start_app.
APP_HOST_SETTINGS_APP(sound_settings_entry, SOUND_SETTINGS_APP_NAME, SOUND_SETTINGS_APP_ID, 4096)

namespace {

// The cases pin two roundings, not one. The fraction first goes to the nearest whole percent and
// then up to a multiple of five: 0.004 is 0.4 %, becomes 0 and stays 0, while 0.006 is 0.6 %,
// becomes 1 and shows as 5. Without the first step, a float a hair above 0.45 would show as 50.
TEST(VolumeModelTest, AFractionShowsAsTheNextMultipleOfFiveAtOrAboveIt) {
    const struct {
        float fraction;
        uint8_t percent;
    } cases[] = {
        {0.42f, 45}, {0.45f, 45}, {0.46f, 50}, {0.0f, 0}, {1.0f, 100}, {0.004f, 0}, {0.006f, 5}, {0.999f, 100},
        /* Outside the service's range: its limit. */
        {1.5f, 100}, {-0.2f, 0},
    };
    for(const auto& c : cases) EXPECT_EQ(volume_to_model(c.fraction), c.percent) << c.fraction;
    // The way back is a plain division by 100, so a shown step such as 45 becomes exactly the
    // fraction the service gets. The float comparison leaves room for the last bits.
    EXPECT_FLOAT_EQ(volume_from_model(45), 0.45f);
    EXPECT_FLOAT_EQ(volume_from_model(100), 1.0f);
}

class SoundSettingsTest : public app_host::AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        mivo_test::LastingSetUp set_up;
        // The record has to exist before the app or its descriptor asks for the volume. Clearing
        // the log afterwards lets a test compare the whole list of calls without entries from the
        // set-up.
        run([] { fake_audio_service::create(); });
        fake_audio_service::clear_calls();
    }
};

// Calls the entry point directly with a descriptor in place of starting the app. It then fills in
// the menu line and returns 0.
TEST_F(SoundSettingsTest, MenuLineShowsTheVolumeInPercent) {
    const struct {
        float volume;
        const char* value;
    } cases[] = {{0.42f, "45%"}, {0.0f, "0%"}, {1.0f, "100%"}, {0.46f, "50%"}};
    run([&] {
        SettingsAppDescriptor* descriptor = settings_app_descriptor_alloc();
        for(const auto& c : cases) {
            fake_audio_service::set_volume(c.volume);
            // One descriptor serves all the cases, so it is emptied first; otherwise a text left
            // by the previous case could pass for a fresh one.
            settings_app_descriptor_reset(descriptor);
            EXPECT_EQ(sound_settings_entry(descriptor), 0);
            EXPECT_STREQ(mivo_string_get_cstr(descriptor->menu_extra), c.value) << c.volume;
            EXPECT_STREQ(mivo_string_get_cstr(descriptor->front_title), "Sound");
            EXPECT_STREQ(mivo_string_get_cstr(descriptor->back_title), "Sound");
            EXPECT_STREQ(mivo_string_get_cstr(descriptor->front_icon),
                "/ext/apps_assets/sound_settings/images/speaker_front_8x8.image");
            EXPECT_STREQ(mivo_string_get_cstr(descriptor->back_icon),
                "/ext/apps_assets/sound_settings/images/speaker_back_100_11x11.image");
            EXPECT_TRUE(descriptor->display_in_menu);
        }
        settings_app_descriptor_free(descriptor);
    });
    /* Describing itself touches no sound. */
    EXPECT_TRUE(fake_audio_service::calls().empty());
}

TEST_F(SoundSettingsTest, SliderClampsAndShowsItsLevelImageAndArrows) {
    SliderView* view = nullptr;
    // The slider calls in this test run inside locked, including the alloc and the free; new ones
    // belong there as well.
    locked([&] {
        view = slider_view_alloc(gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), GuiDisplayIdFront));
        slider_view_set_range(view, 0, 100);
        slider_view_set_suffix(view, "%");
        // A level is the lowest value at which its image applies, and the highest level reached
        // wins: 45 is past 1 but not 100, so it shows half.image. The levels are added from the
        // top down here.
        slider_view_add_level_image(view, 100, "full.image");
        slider_view_add_level_image(view, 1, "half.image");
        slider_view_add_level_image(view, 0, "mute.image");
    });
    const struct {
        int32_t set;
        const char* text;
        const char* image;
        bool left_disabled;
        bool right_disabled;
    } cases[] = {
        {45, "45%", "half.image", false, false},
        {100, "100%", "full.image", false, true},
        {1, "1%", "half.image", false, false},
        {0, "0%", "mute.image", true, false},
        {130, "100%", "full.image", false, true},
        {-5, "0%", "mute.image", true, false},
    };
    // The cases share one view, so each also checks that the image and arrows of the one before
    // are replaced. 130 is held at 100 and greys the right arrow; -5 is held at 0 and greys the
    // left one.
    for(const auto& c : cases) {
        locked([&] {
            slider_view_set_value(view, c.set);
            EXPECT_STREQ(slider_view_get_text(view), c.text) << c.set;
            EXPECT_STREQ(slider_view_get_image_path(view), c.image) << c.set;
            EXPECT_EQ(slider_view_is_left_arrow_disabled(view), c.left_disabled) << c.set;
            EXPECT_EQ(slider_view_is_right_arrow_disabled(view), c.right_disabled) << c.set;
        });
    }
    locked([&] {
        /* A narrower range pulls the value in; without a suffix the number stands alone. */
        slider_view_set_range(view, 10, 20);
        // The last case left the value at 0, so the range 10 to 20 lifts it to 10, its lower
        // limit, without a call to set_value.
        slider_view_set_suffix(view, nullptr);
        EXPECT_STREQ(slider_view_get_text(view), "10");
        EXPECT_TRUE(slider_view_is_left_arrow_disabled(view));
        /* Below every level: no image. */
        slider_view_set_range(view, -10, 20);
        // The lowest level is 0, so -3 reaches none of them and the earlier image must go.
        slider_view_set_value(view, -3);
        EXPECT_EQ(slider_view_get_image_path(view), nullptr);
        slider_view_free(view);
    });
}

TEST_F(SoundSettingsTest, EachStepSetsTheVolumeAndPlaysTheStepSound) {
    const std::string step = "play " SOUND_SETTINGS_STEP_SOUND;
    // Set before the start because the app takes its opening value from the service: 0.42 opens as
    // 45. A step from the raw value would give 0.47.
    run([] { fake_audio_service::set_volume(0.42f); });
    ASSERT_EQ(start_app(SOUND_SETTINGS_APP_NAME), LoaderStatusOk);
    // The list holds only the switching on: neither the volume set above nor the opening itself
    // plays a sound.
    EXPECT_EQ(fake_audio_service::calls(), (std::vector<std::string>{"enable"}));
    /* Opened at 45 %: one step up is 50 %. */
    press(InputKeyUp);
    EXPECT_FLOAT_EQ(fake_audio_service::volume(), 0.50f);
    fake_audio_service::clear_calls();
    /* Ten steps down reach 0; the eleventh stays there, and still sounds. */
    for(int i = 0; i < 11; i++) press(InputKeyDown);
    EXPECT_FLOAT_EQ(fake_audio_service::volume(), 0.0f);
    EXPECT_EQ(fake_audio_service::calls(), std::vector<std::string>(11, step));
    fake_audio_service::clear_calls();
    // Twenty steps of five lead from 0 to 100; the last two press against the upper limit and
    // still sound, hence 22 calls.
    for(int i = 0; i < 22; i++) press(InputKeyUp);
    EXPECT_FLOAT_EQ(fake_audio_service::volume(), 1.0f);
    EXPECT_EQ(fake_audio_service::calls().size(), 22u);
    /* Ok leaves like Back: back to the menu on this app's line, and the output is switched off. */
    fake_audio_service::clear_calls();
    press(InputKeyOk);
    EXPECT_EQ(desktop_requests(), (std::vector<std::string>{"settings_menu sound_settings"}));
    // The log is read after the app has ended, so it includes what the app does on its way out.
    EXPECT_TRUE(stop_app());
    EXPECT_EQ(fake_audio_service::calls(), (std::vector<std::string>{"disable"}));
}

TEST_F(SoundSettingsTest, StartAndBackLeaveToo) {
    for(InputKey key : {InputKeyStart, InputKeyBack}) {
        ASSERT_EQ(start_app(SOUND_SETTINGS_APP_NAME), LoaderStatusOk);
        press(key);
        // One request per pass is expected, so the request of the first key must not carry over to
        // the second.
        EXPECT_EQ(desktop_requests(), (std::vector<std::string>{"settings_menu sound_settings"})) << key;
        EXPECT_TRUE(stop_app());
    }
}

} // namespace
