/* The app's main screens on both displays, compared with reviewed pictures in reference/ (a
 * picture that differs is written next to the test's output for a person to look at). */
#include <gtest/gtest.h>

#include "fake_displays.h"
#include "graphics/graphics.h"
#include "reference.h"
#include "zolt_app_fixture.h"

namespace {

using zolt_app_test::ZoltAppTest;

// Each check takes the last frame of both fake displays and compares it with the pictures filed
// under one name. The test reaches its screens by key presses alone, so every step starts from the
// scene and selection the step before it left. The longer waits let a screen settle before its
// frame is taken.
class ZoltReferenceTest : public ZoltAppTest {
protected:
    ::testing::AssertionResult matches(const std::string& name) {
        // lv_draw_buf_init borrows the pixels instead of copying them, so these vectors must live
        // until both comparisons are done.
        std::vector<uint8_t> front = fake_displays::last_front();
        std::vector<uint8_t> back = fake_displays::last_back();
        lv_draw_buf_t front_buf;
        lv_draw_buf_init(&front_buf, 72, 16, LV_COLOR_FORMAT_RGB888, 0, front.data(), uint32_t(front.size()));
        auto front_result = graphics_png::matches_reference(&front_buf, ZOLT_REFERENCE_DIR, ZOLT_OUTPUT_DIR,
            "front_" + name);
        lv_draw_buf_t back_buf;
        lv_draw_buf_init(&back_buf, fake_displays::kBackWidth, fake_displays::kBackHeight, LV_COLOR_FORMAT_L8, 0,
            back.data(), uint32_t(back.size()));
        auto back_result = graphics_png::matches_reference(&back_buf, ZOLT_REFERENCE_DIR, ZOLT_OUTPUT_DIR,
            "back_" + name);
        // Both comparisons have already run here; if both fail, only the front's message is
        // returned.
        return front_result ? back_result : front_result;
    }
};

TEST_F(ZoltReferenceTest, StartSetupAndTimerScreens) {
    set_preset(ZoltTimerProfileIdZolt, zolt_app_test::simple_preset(25));
    start_app();
    step(1500);
    EXPECT_TRUE(matches("start"));
    press(InputKeyUp);
    press(InputKeyOk, 1500);
    EXPECT_TRUE(matches("setup"));
    press(InputKeyBack, 600);
    press(InputKeyDown);
    press(InputKeyOk, 3000);
    ASSERT_EQ(scene(), ZoltAppSceneIdTimer);
    EXPECT_TRUE(matches("timer"));
    press(InputKeyStart, 1500);
    EXPECT_TRUE(matches("paused"));
}

} // namespace
