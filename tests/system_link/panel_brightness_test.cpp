/* The ambient-light slider of the panel drives the brightness the displays are driven at: the
 * light sensor's level reaches brightness control, which sets the back display controller's
 * contrast. Seen from outside only: the panel's controls, the controller model's contrast and
 * the device's console. */
#include <string>

#include "panel_sim.h"

namespace {

using PanelBrightnessTest = PanelSimTest;

TEST_F(PanelBrightnessTest, TheLightSliderMovesTheBackPanelsContrastThroughTheLevels) {
    auto contrast = [&] { return json_number(get("/api/oled"), {"contrast"}); };
    /* The office the simulator starts in: 300 lux averages to level 5 within five readings. */
    ASSERT_TRUE(step_until([&] { return contrast() == 17; }, 8000)) << contrast() << "\n" << console();
    const struct {
        int lux;
        double contrast; /* the back table's value of the level the light averages to */
    } steps[] = {
        {10000, 71}, /* level 10 */
        {1000, 30},  /* level 7 */
        {0, 4},      /* level 0 */
        {100, 9},    /* level 3 */
    };
    for(const auto& step : steps) {
        SCOPED_TRACE(step.lux);
        ASSERT_EQ(post("/api/light", "{\"lux\":" + std::to_string(step.lux) + "}").status, 200);
        /* Five readings, a second apart, fill the averaging window with the new light. */
        EXPECT_TRUE(step_until([&] { return contrast() == step.contrast; }, 8000)) << contrast();
        advance(3000);
        EXPECT_EQ(contrast(), step.contrast) << "steady light, steady contrast";
    }
    EXPECT_NE(console().find("[BrightCtrl] \x1b[0mLight sensor brightness: 3"), std::string::npos) << console();
}

} // namespace
