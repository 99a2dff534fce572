/* The simulated device boots in stepped time with the GUI on both displays: the GUI's test screen
 * (the simulator's test command "sim_gui_screen") shows in both of the panel's captures exactly
 * as its widgets lie, and a key pressed on the panel reaches a callback on the Main layer. */
#include <array>
#include <string>
#include <vector>

#include "display_capture.h"
#include "gui_test_screen.h"
#include "panel_sim.h"

namespace {

class SystemGui : public PanelSimTest {
protected:
    bool quiet_displays() const override { return true; }
};

constexpr uint32_t kFrontPixels = kFrontCaptureWidth * kFrontCaptureHeight;
constexpr uint32_t kBackPixels = kBackCaptureWidth * kBackCaptureHeight;

/* The frames the GUI must draw for the test screen: black screens, each box filled in order and
 * cut at its display's Main root. */
struct TestScreenFrames {
    std::array<uint8_t, kFrontPixels * 3> front{}; /* blue, green, red */
    std::array<uint8_t, kBackPixels> back{};
};

TestScreenFrames test_screen_frames() {
    TestScreenFrames frames;
    for(const GuiTestBox& box : gui_test_screen) {
        bool front = box.display == GuiTestFront;
        int32_t width = front ? int32_t(kFrontCaptureWidth) : GuiTestBackMainWidth;
        int32_t height = front ? int32_t(kFrontCaptureHeight) : int32_t(kBackCaptureHeight);
        for(int32_t y = box.y; y < box.y + box.height && y < height; y++) {
            for(int32_t x = box.x; x < box.x + box.width && x < width; x++) {
                if(front) {
                    uint8_t* pixel = &frames.front[(uint32_t(y) * kFrontCaptureWidth + uint32_t(x)) * 3];
                    pixel[0] = box.blue;
                    pixel[1] = box.green;
                    pixel[2] = box.red;
                } else {
                    frames.back[uint32_t(y) * kBackCaptureWidth + uint32_t(x)] = box.red;
                }
            }
        }
    }
    return frames;
}

TEST_F(SystemGui, TheGuisTestScreenShowsOnBothDisplaysAndAPanelKeyReachesTheMainLayer) {
    ASSERT_TRUE(link_up()) << console();
    /* Bright light: the matrix at full brightness, the panel at the top of its contrast table. */
    ASSERT_EQ(post("/api/light", "{\"lux\":100000}").status, 200);
    advance(7000);
    const double contrast = json_number(get("/api/oled"), {"contrast"});
    ASSERT_GT(contrast, 0) << console();
    /* The GUI's black screens, beside the status bar. */
    EXPECT_EQ(front_capture(panel_port_), std::vector<uint8_t>(kFrontPixels * 3, 0));
    EXPECT_EQ(back_capture_without_status_bar(panel_port_), std::vector<uint8_t>(kBackPixels, 0));

    Shell shell(cli_port_);
    ASSERT_TRUE(shell.stream.connected());
    ASSERT_TRUE(shell.stream.send("sim_gui_screen\r\n"));
    ASSERT_TRUE(step_until([&] { return shell.shows("Test screen shown"); }, 1000)) << shell.screen << console();

    const TestScreenFrames frames = test_screen_frames();
    const std::vector<uint8_t> front = expected_front_capture(frames.front.data(), 100);
    const std::vector<uint8_t> back = without_status_bar(expected_back_capture(frames.back.data(), uint8_t(contrast)));
    std::vector<uint8_t> front_shown, back_shown;
    EXPECT_TRUE(step_until([&] {
        front_shown = front_capture(panel_port_);
        back_shown = back_capture_without_status_bar(panel_port_);
        return front_shown == front && back_shown == back;
    }, 500)) << console();
    EXPECT_EQ(front_shown, front);
    EXPECT_EQ(back_shown, back);

    ASSERT_EQ(post("/api/key", "{\"key\":\"ok\",\"action\":\"click\"}").status, 200);
    EXPECT_TRUE(step_until([&] {
        std::string log = console();
        return log.find("Main layer got InputKeyOk InputTypePress") != std::string::npos &&
               log.find("Main layer got InputKeyOk InputTypeShort") != std::string::npos &&
               log.find("Main layer got InputKeyOk InputTypeRelease") != std::string::npos;
    }, 2000)) << console();
}

} // namespace
