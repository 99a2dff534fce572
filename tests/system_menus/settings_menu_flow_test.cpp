/* The settings menu with the device's own list of settings apps: coming back from one of them,
 * its line is the one lit on the back display. */
#include <algorithm>
#include <string>

#include "display_capture.h"
#include "menus_sim.h"

namespace {

using SystemSettingsMenu = MenusSim;

/* The most pixels with any light that one row of the back display has: a lit (inverted) menu
 * line fills most of its rows, plain text only a few pixels of each. The panel's contrast follows
 * the room's light, so any light counts. */
uint32_t brightest_row(const std::vector<uint8_t>& back) {
    uint32_t best = 0;
    for(uint32_t y = 0; y < kBackCaptureHeight; y++) {
        uint32_t lit = 0;
        for(uint32_t x = 0; x < kBackCaptureWidth; x++) lit += back[y * kBackCaptureWidth + x] > 0;
        best = std::max(best, lit);
    }
    return best;
}

TEST_F(SystemSettingsMenu, BackFromAboutLightsAboutsLine) {
    open_setting(0);
    ASSERT_TRUE(started("About")) << console();
    advance(500);
    click("back");
    ASSERT_TRUE(started("Settings menu", 1)) << console();
    advance(1000);
    const std::vector<uint8_t> back = back_capture_without_status_bar(panel_port_);
    ASSERT_EQ(back.size(), size_t{kBackCaptureWidth} * kBackCaptureHeight);
    EXPECT_GT(brightest_row(back), 100u) << "no line of the list is lit";
}

} // namespace
