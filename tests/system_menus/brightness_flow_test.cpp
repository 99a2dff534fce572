/* Brightness settings on the whole device, reached as a person reaches them: the switch to
 * Settings, the menu, the encoder. Its level drives both displays together, and leaving the
 * screen hands the status lights back to whoever lit them. */
#include <string>

#include "display_capture.h"
#include "menus_sim.h"

namespace {

struct Lights {
    int preset, r, g, b;
    bool operator==(const Lights&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Lights& lights) {
    return out << "preset " << lights.preset << " rgb " << lights.r << "," << lights.g << "," << lights.b;
}

constexpr Lights kRed{1, 255, 0, 0};
constexpr Lights kGreen{1, 0, 255, 0};
constexpr Lights kWhite{1, 255, 255, 255};

class SystemBrightness : public MenusSim {
protected:
    Lights lights() {
        Json json = get("/api/lights");
        return {int(json_number(json, {"preset"})), int(json_number(json, {"r"})), int(json_number(json, {"g"})),
            int(json_number(json, {"b"}))};
    }
    bool lights_become(const Lights& wanted) {
        return step_until([&] { return lights() == wanted; }, 1000);
    }
    /* The shell's own colour, as another owner of the lights. */
    void shell_colour(const char* rgb) {
        ASSERT_TRUE(shell_->stream.send(std::string("status_lights ") + rgb + "\r\n"));
    }
    /* Brightness is the fifth line from the end (About, System, Firmware, Time, Brightness). */
    void open_brightness() {
        open_setting(4);
        ASSERT_TRUE(started("Brightness settings")) << console();
    }

    struct Displays {
        double back_contrast;
        uint64_t front_light;
    };
    Displays displays() {
        advance(200);
        return {json_number(get("/api/oled"), {"contrast"}), capture_light(front_capture(panel_port_))};
    }
};

TEST_F(SystemBrightness, TheLevelDrivesBothDisplaysAndLeavingGivesTheLightsBack) {
    shell_colour("255 0 0");
    ASSERT_TRUE(lights_become(kRed)) << lights() << console();
    open_brightness();
    EXPECT_TRUE(lights_become(kWhite)) << lights();

    /* Mode: from Auto (a new device's) to Manual, which applies the 50 shown. */
    click("ok");
    turn(-1);
    click("ok");
    const Displays at_50 = displays();
    /* Level: ten steps up to 100, then eighteen down to 10, each applied at once. */
    turn(+1);
    click("ok");
    turn(+1, 10);
    const Displays at_100 = displays();
    turn(-1, 18);
    const Displays at_10 = displays();
    click("ok");
    EXPECT_GT(at_100.back_contrast, at_50.back_contrast);
    EXPECT_GT(at_50.back_contrast, at_10.back_contrast);
    EXPECT_GT(at_100.front_light, at_50.front_light);
    EXPECT_GT(at_50.front_light, at_10.front_light);
    EXPECT_GT(at_10.front_light, 0u);

    /* Back: the settings menu again, and the shell's red on the lights, not darkness. */
    const size_t menus = count("Starting Settings menu");
    click("back");
    ASSERT_TRUE(started("Settings menu", menus)) << console();
    EXPECT_TRUE(lights_become(kRed)) << lights();
}

TEST_F(SystemBrightness, AColourSetWhileTheScreenIsOpenStaysAfterIt) {
    open_brightness();
    ASSERT_TRUE(lights_become(kWhite)) << lights();
    shell_colour("0 255 0");
    ASSERT_TRUE(lights_become(kGreen)) << lights();
    const size_t menus = count("Starting Settings menu");
    click("back");
    ASSERT_TRUE(started("Settings menu", menus)) << console();
    advance(500);
    EXPECT_EQ(lights(), kGreen);
}

TEST_F(SystemBrightness, LightsThatWereOffAreOffAgainAfterTheScreen) {
    ASSERT_EQ(lights().preset, 0);
    open_brightness();
    ASSERT_TRUE(lights_become(kWhite)) << lights();
    click("back");
    EXPECT_TRUE(step_until([&] { return lights().preset == 0; }, 1000)) << lights();
}

} // namespace
