/* The ambient-light slider of the panel drives the brightness both displays are driven at: the
 * light sensor's level reaches brightness control, which sets the back display controller's
 * contrast and the front matrix's brightness. Seen from outside only: the panel's controls, the
 * controller model's contrast, the matrix as its LEDs show a test pattern, and the console. */
#include <array>
#include <string>

#include "display_capture.h"
#include "display_test_patterns.h"
#include "panel_sim.h"

namespace {

class PanelBrightnessTest : public PanelSimTest {
protected:
    bool quiet_displays() const override { return true; }
};

TEST_F(PanelBrightnessTest, TheLightSliderMovesBothDisplaysBrightnessThroughTheLevels) {
    auto contrast = [&] { return json_number(get("/api/oled"), {"contrast"}); };
    std::array<uint8_t, kFrontCaptureWidth * kFrontCaptureHeight * 3> pattern{};
    front_test_pattern(9, pattern.data());
    auto front_at = [&](uint8_t brightness) { return expected_front_capture(pattern.data(), brightness); };

    /* The office the simulator starts in: 300 lux averages to level 5 within five readings. */
    ASSERT_TRUE(step_until([&] { return contrast() == 17; }, 8000)) << contrast() << "\n" << console();
    /* Drawn once the GUI has put up its black screen, which would cover it. */
    Shell shell(cli_port_);
    ASSERT_TRUE(step_until([&] { return shell.shows(">: "); }, 3000)) << shell.screen;
    ASSERT_TRUE(shell.stream.send("sim_front_draw 9\r"));
    ASSERT_TRUE(step_until([&] { return shell.shows("Drawn pattern 9"); }, 2000)) << shell.screen;
    ASSERT_TRUE(step_until([&] { return front_capture(panel_port_) == front_at(43); }, 2000))
        << capture_light(front_capture(panel_port_)) << " " << capture_light(front_at(43)) << "\n" << console();
    uint64_t light_before = capture_light(front_at(43));
    double contrast_before = 17;
    const struct {
        int lux;
        double contrast;    /* the back table's value of the level the light averages to */
        uint8_t brightness; /* the front table's */
    } steps[] = {
        {10000, 71, 100}, /* level 10 */
        {1000, 30, 61},   /* level 7 */
        {0, 4, 25},       /* level 0 */
        {100, 9, 31},     /* level 3 */
    };
    for(const auto& step : steps) {
        SCOPED_TRACE(step.lux);
        ASSERT_EQ(post("/api/light", "{\"lux\":" + std::to_string(step.lux) + "}").status, 200);
        /* Five readings, a second apart, fill the averaging window with the new light; the
         * matrix then fades to its new brightness. */
        EXPECT_TRUE(step_until([&] { return contrast() == step.contrast; }, 8000)) << contrast();
        const std::vector<uint8_t> front = front_at(step.brightness);
        EXPECT_TRUE(step_until([&] { return front_capture(panel_port_) == front; }, 3000)) << console();
        advance(3000);
        EXPECT_EQ(contrast(), step.contrast) << "steady light, steady contrast";
        EXPECT_EQ(front_capture(panel_port_), front) << "steady light, steady matrix";
        /* Both follow the light the same way. */
        uint64_t light = capture_light(front);
        EXPECT_EQ(light > light_before, step.contrast > contrast_before);
        EXPECT_NE(light, light_before);
        light_before = light;
        contrast_before = step.contrast;
    }
    EXPECT_NE(console().find("[BrightCtrl] \x1b[0mLight sensor brightness: 3"), std::string::npos) << console();
}

} // namespace
