/* The simulated device boots in stepped time; a frame drawn through the back display service
 * (the simulator's test command "sim_back_draw") shows in the panel's capture of the OLED pixel
 * for pixel, in the levels the panel emits at the contrast its controller was given. */
#include <array>
#include <string>
#include <vector>

#include "display_capture.h"
#include "display_test_patterns.h"
#include "panel_sim.h"

namespace {

class SystemBackDisplay : public PanelSimTest {
protected:
    bool quiet_displays() const override { return true; }
};

TEST_F(SystemBackDisplay, AFrameDrawnThroughTheServiceShowsInThePanelsCapture) {
    /* Bright light drives the panel at the top of its contrast table (five readings to settle),
     * where the most grey levels stay apart. */
    ASSERT_EQ(post("/api/light", "{\"lux\":100000}").status, 200);
    advance(7000);
    const double contrast = json_number(get("/api/oled"), {"contrast"});
    ASSERT_GT(contrast, 0) << console();
    EXPECT_TRUE(cJSON_IsTrue(json_at(get("/api/oled"), {"display_on"}))) << console();
    /* Nothing drawn yet but the status bar: the panel is dark. */
    EXPECT_EQ(back_capture_without_status_bar(panel_port_), std::vector<uint8_t>(kBackCaptureWidth * kBackCaptureHeight, 0));

    TcpStream shell(cli_port_);
    ASSERT_TRUE(shell.connected());
    for(uint8_t n : {uint8_t(5), uint8_t(130)}) {
        SCOPED_TRACE(int(n));
        ASSERT_TRUE(shell.send("sim_back_draw " + std::to_string(n) + "\r\n"));
        std::array<uint8_t, kBackCaptureWidth * kBackCaptureHeight> frame{};
        back_test_pattern(n, frame.data());
        const std::vector<uint8_t> expected = without_status_bar(expected_back_capture(frame.data(), uint8_t(contrast)));
        std::vector<uint8_t> shown;
        EXPECT_TRUE(step_until([&] {
            shown = back_capture_without_status_bar(panel_port_);
            return shown == expected;
        }, 500)) << shell.take() << console();
    }
    EXPECT_EQ(json_number(get("/api/oled"), {"contrast"}), contrast) << "steady light, steady contrast";
}

} // namespace
