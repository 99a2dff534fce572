/* The front and back display tests, started from the debug list in stepped time: their
 * patterns checked pixel by pixel in the frames the GUI drew. */
#include <gtest/gtest.h>

#include "back_display_test.h"
#include "debug_apps_fixture.h"
#include "front_display_test.h"
#include "mivo_hal_display_power.h"

namespace debug_apps_test {

namespace {

// FrontDisplayTest is reached with no Up press and BackDisplayTest with one.
constexpr VarloInternalApplication kRows[] = {
    {front_display_test_app, "FrontDisplayTest", "front_display_test", 2048, VarloInternalApplicationFlagDefault},
    {back_display_test, "BackDisplayTest", "back_display_test", 4096, VarloInternalApplicationFlagDefault},
};

} // namespace

std::span<const VarloInternalApplication> rows(void) {
    return kRows;
}

namespace {

// Used to index the back frame, which has one byte per pixel: the pixel at x, y is at y * 160 + x.
constexpr uint32_t kBackWidth = 160;
constexpr uint32_t kBackHeight = 80;

class DisplayTestAppsTest : public DebugAppTest {
protected:
    /* Red, green, blue of a front pixel (the frame holds blue, green, red). */
    static uint32_t front_pixel(const std::vector<uint8_t>& frame, uint32_t x, uint32_t y) {
        // Three bytes per pixel, row by row. With a width of 72, pixel (1, 1) starts at (72 + 1) *
        // 3 = 219.
        const uint8_t* p = &frame[(y * GUI_FRONT_WIDTH + x) * 3];
        // Packs the bytes as 0xRRGGBB, so pure green reads 0x00FF00 and a red value v reads v <<
        // 16.
        return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    }
    /* The frames come after a redraw: the app's own 16 ms and the GUI's. */
    std::vector<uint8_t> front_after_redraw() {
        mivo_test::advance(100);
        return frame(GuiDisplayIdFront);
    }
    std::vector<uint8_t> back_after_redraw() {
        mivo_test::advance(100);
        return frame(GuiDisplayIdBack);
    }
};

TEST_F(DisplayTestAppsTest, FrontTestDrawsEachPatternInItsColour) {
    ASSERT_TRUE(start_from_list("FrontDisplayTest"));
    EXPECT_EQ(texts(GuiDisplayIdBack), "Start/Ok - change pattern\nEncoder - change color|Pattern: Chess|Color: Red");
    // Listed in the order the app steps through them, because the loop moves on with a single Ok.
    // Each function gives the colour expected at x, y when c is the chosen colour. Chess has cells
    // of 4 by 4: (0, 0) is lit, (4, 0) dark and (4, 4) lit again. Rectangulars lights columns 0 to
    // 11, leaves 12 to 23 dark, and so on.
    const struct {
        const char* name;
        uint32_t (*expected)(uint32_t x, uint32_t y, uint32_t c);
    } patterns[] = {
        {"Chess", [](uint32_t x, uint32_t y, uint32_t c) { return (x / 4) % 2 == (y / 4) % 2 ? c : 0u; }},
        {"Horizontal Lines", [](uint32_t x, uint32_t y, uint32_t c) { return (void)x, y % 2 == 0 ? c : 0u; }},
        {"Vertical Lines", [](uint32_t x, uint32_t y, uint32_t c) { return (void)y, x % 2 == 0 ? c : 0u; }},
        {"Full Fill", [](uint32_t x, uint32_t y, uint32_t c) { return (void)x, (void)y, c; }},
        {"Rectangulars", [](uint32_t x, uint32_t y, uint32_t c) { return (void)y, (x / 12) % 2 == 0 ? c : 0u; }},
    };
    /* Encoder down to green: one colour on. */
    press(InputKeyDown);
    for(const auto& pattern : patterns) {
        std::string shown = texts(GuiDisplayIdBack);
        // Stops the test at once if the app is on another pattern, since the pixel checks that
        // follow would all be made against the wrong one.
        ASSERT_NE(shown.find(std::string("Pattern: ") + pattern.name), std::string::npos) << shown;
        EXPECT_NE(shown.find("Color: Green"), std::string::npos) << shown;
        std::vector<uint8_t> drawn = front_after_redraw();
        // Wrong pixels are counted and reported once per pattern, not as up to 1,152 separate
        // failures.
        int wrong = 0;
        for(uint32_t y = 0; y < GUI_FRONT_HEIGHT; y++) {
            for(uint32_t x = 0; x < GUI_FRONT_WIDTH; x++) {
                if(front_pixel(drawn, x, y) != pattern.expected(x, y, 0x00FF00)) wrong++;
            }
        }
        EXPECT_EQ(wrong, 0) << pattern.name;
        press(InputKeyOk);
    }
}

TEST_F(DisplayTestAppsTest, FrontTestGradientsAndFrameByPixel) {
    ASSERT_TRUE(start_from_list("FrontDisplayTest"));
    press(InputKeyUp); /* from Red back to the last colour, White */
    EXPECT_NE(texts(GuiDisplayIdBack).find("Color: White"), std::string::npos);
    // Start steps through the patterns as Ok does; Frame is six steps after Chess.
    for(int i = 0; i < 6; i++) press(InputKeyStart);
    EXPECT_NE(texts(GuiDisplayIdBack).find("Pattern: Frame"), std::string::npos);
    std::vector<uint8_t> drawn = front_after_redraw();
    EXPECT_EQ(front_pixel(drawn, 0, 0), 0xFFFFFFu);
    // The last pixel of the 72 by 16 matrix, so the outline reaches the far corner.
    EXPECT_EQ(front_pixel(drawn, 71, 15), 0xFFFFFFu);
    EXPECT_EQ(front_pixel(drawn, 35, 0), 0xFFFFFFu);
    EXPECT_EQ(front_pixel(drawn, 35, 8), 0u) << "only the outline";

    press(InputKeyDown); /* White to Red */
    press(InputKeyOk);
    // The "|" that joins the labels closes the name, so a longer name beginning with Gradient does
    // not match.
    EXPECT_NE(texts(GuiDisplayIdBack).find("Pattern: Gradient|"), std::string::npos);
    drawn = front_after_redraw();
    for(uint32_t x : {0u, 1u, 36u, 71u}) {
        // Integer division comes before the shift into red: column 0 gives 1, column 36 gives 1 +
        // 127 = 128 and column 71 gives 1 + 251 = 252. The gradient therefore starts just above
        // black and stops short of 255.
        EXPECT_EQ(front_pixel(drawn, x, 7), (1 + 255 * x / 72) << 16) << x;
    }
    press(InputKeyOk);
    drawn = front_after_redraw();
    // In this pattern the red value is the column number itself, from 0 to 71, which checks the
    // darkest steps one by one.
    for(uint32_t x : {0u, 5u, 71u}) EXPECT_EQ(front_pixel(drawn, x, 3), x << 16) << "low brightness " << x;
}

TEST_F(DisplayTestAppsTest, FrontTestPatternsWrapAndAnimatedOnesMove) {
    ASSERT_TRUE(start_from_list("FrontDisplayTest"));
    // Nine steps from Chess; four more below reach the last of the 14 patterns, and one after that
    // wraps to Chess.
    for(uint32_t i = 0; i < 9; i++) press(InputKeyOk);
    EXPECT_NE(texts(GuiDisplayIdBack).find("Pattern: Animated Rectangulars Fill"), std::string::npos);
    // Counts bytes, not pixels. The two agree here because the colour is still Red, which lights
    // one channel per pixel.
    auto lit = [](const std::vector<uint8_t>& drawn) {
        return std::count_if(drawn.begin(), drawn.end(), [](uint8_t b) { return b != 0; });
    };
    std::vector<uint8_t> first = front_after_redraw();
    std::vector<uint8_t> later = front_after_redraw();
    EXPECT_NE(first, later) << "the bars grow with every redraw";
    for(uint32_t i = 0; i < 4; i++) press(InputKeyOk);
    EXPECT_NE(texts(GuiDisplayIdBack).find("Pattern: Animated Fill 50% Noise"), std::string::npos);
    std::vector<uint8_t> noise = front_after_redraw();
    /* About half of 1,152 pixels, one channel each. */
    EXPECT_GT(lit(noise), 400);
    EXPECT_LT(lit(noise), 750);
    press(InputKeyOk);
    EXPECT_NE(texts(GuiDisplayIdBack).find("Pattern: Chess"), std::string::npos) << "from the last to the first";
}

TEST_F(DisplayTestAppsTest, FrontTestLongStartSwitchesTheMatrixOffAndLeavingSwitchesItOn) {
    // The pin is set up and switched on before the app starts, so that a low reading later can be
    // put down to the long Start.
    run([] {
        mivo_hal_display_power_pin_init();
        mivo_hal_display_power_enable();
    });
    ASSERT_TRUE(start_from_list("FrontDisplayTest"));
    ASSERT_TRUE(mivo_hal_display_power_pin_read());
    press(InputKeyStart, InputTypeLong);
    EXPECT_FALSE(mivo_hal_display_power_pin_read());
    // Another key must not bring the matrix back; it stays off until the app ends.
    press(InputKeyOk);
    EXPECT_TRUE(app_running()) << "the test keeps running";
    EXPECT_FALSE(mivo_hal_display_power_pin_read());
    press(InputKeyBack);
    ASSERT_TRUE(wait_app_end(500));
    EXPECT_TRUE(mivo_hal_display_power_pin_read()) << "the front display stays dark after the test";
    EXPECT_EQ(texts(GuiDisplayIdBack), "");
}

TEST_F(DisplayTestAppsTest, BackTestGradientsFromTheChosenGrey) {
    ASSERT_TRUE(start_from_list("BackDisplayTest"));
    EXPECT_EQ(texts(GuiDisplayIdFront), "Color: 100%\nPattern: Fill");
    std::vector<uint8_t> drawn = back_after_redraw();
    // The app starts at colour index 0, which is grey 15 and shown as 100%. Grey 15 is 0xFF in the
    // frame, since each grey step is worth 0x11.
    EXPECT_TRUE(std::all_of(drawn.begin(), drawn.end(), [](uint8_t v) { return v == 0xFF; })) << "Fill in 15";

    for(int i = 0; i < 3; i++) press(InputKeyOk);
    EXPECT_EQ(texts(GuiDisplayIdFront), "Color: 100%\nPattern: Gradient H");
    drawn = back_after_redraw();
    // Sixteen bands of 10 columns fill the width of 160. One pixel is read from inside each band,
    // on row 40, away from the edges. Band 0 gives 0x11 * 15 = 0xFF, band 3 gives 0xCC and band 15
    // gives 0.
    for(uint32_t band = 0; band < 16; band++) {
        uint32_t x = band * 10 + 5;
        EXPECT_EQ(drawn[40 * kBackWidth + x], 0x11 * (15 - band)) << band;
    }
    /* Grey 0 (index 15, one step below the first): only the black band, the rest cleared. */
    press(InputKeyUp);
    EXPECT_EQ(texts(GuiDisplayIdFront), "Color: 0%\nPattern: Gradient H");
    drawn = back_after_redraw();
    EXPECT_TRUE(std::all_of(drawn.begin(), drawn.end(), [](uint8_t v) { return v == 0; }));
    // Two steps, because another pattern lies between Gradient H and Gradient HR.
    for(int i = 0; i < 2; i++) press(InputKeyOk);
    EXPECT_EQ(texts(GuiDisplayIdFront), "Color: 0%\nPattern: Gradient HR");
    drawn = back_after_redraw();
    EXPECT_TRUE(std::all_of(drawn.begin(), drawn.end(), [](uint8_t v) { return v == 0; })) << "nothing drawn";

    /* Grey 8 (index 7): Gradient HR draws the bands whose mirror index is above 7. */
    for(int i = 0; i < 8; i++) press(InputKeyUp);
    std::string label = texts(GuiDisplayIdFront);
    EXPECT_EQ(label, "Color: 53%\nPattern: Gradient HR");
    drawn = back_after_redraw();
    for(uint32_t band = 0; band < 16; band++) {
        // Band 0 has mirror index 15 and is 0xFF, band 7 has 8 and is 0x88, and band 8 has 7,
        // which is not above 7, so it stays dark. The left half is lit and the right half is not.
        uint8_t expected = 15 - band > 7 ? uint8_t(0x11 * (15 - band)) : 0;
        EXPECT_EQ(drawn[40 * kBackWidth + band * 10 + 5], expected) << band;
    }
    press(InputKeyBack);
    EXPECT_TRUE(wait_app_end(500));
    // Asks for the system layer by name, as texts() would otherwise look at the main layer.
    EXPECT_EQ(texts(GuiDisplayIdBack, GuiLayerIdSystem), "");
}

TEST_F(DisplayTestAppsTest, BackTestCheckerAndTheTearingBar) {
    ASSERT_TRUE(start_from_list("BackDisplayTest"));
    press(InputKeyOk);
    press(InputKeyOk);
    EXPECT_EQ(texts(GuiDisplayIdFront), "Color: 100%\nPattern: Checker");
    std::vector<uint8_t> drawn = back_after_redraw();
    int wrong = 0;
    for(uint32_t y = 0; y < kBackHeight; y++) {
        for(uint32_t x = 0; x < kBackWidth; x++) {
            // Squares of 16 pixels with the top left one lit: (0, 0) is 0xFF, (16, 0) is 0 and
            // (16, 16) is 0xFF again.
            uint8_t expected = (x / 16 + y / 16) % 2 == 0 ? 0xFF : 0;
            if(drawn[y * kBackWidth + x] != expected) wrong++;
        }
    }
    EXPECT_EQ(wrong, 0);
    /* Down to the Tearing V pattern: a bar that moves on by 5 columns each redraw. */
    for(int i = 0; i < 9; i++) press(InputKeyOk);
    EXPECT_EQ(texts(GuiDisplayIdFront), "Color: 100%\nPattern: Tearing V");
    std::vector<uint8_t> first = back_after_redraw();
    std::vector<uint8_t> second = back_after_redraw();
    // The frames are 100 ms apart, long enough for at least one redraw to move the bar.
    EXPECT_NE(first, second);
    // Counts along row 40 alone, which is enough for a bar that stands upright. The position is
    // not checked, because it depends on how many redraws have passed.
    auto lit_columns = [](const std::vector<uint8_t>& f) {
        int count = 0;
        for(uint32_t x = 0; x < kBackWidth; x++) count += f[40 * kBackWidth + x] != 0;
        return count;
    };
    /* One bar 10 columns wide; at the right edge only its first 5 show. */
    EXPECT_GE(lit_columns(second), 5);
    EXPECT_LE(lit_columns(second), 10);
}

} // namespace

} // namespace debug_apps_test
