/* Brightness settings on the whole device, reached as a person reaches them: the switch to
 * Settings, the menu, the encoder. Its level drives both displays together, and leaving the
 * screen hands the status lights back to whoever lit them. */
#include <string>

#include "display_capture.h"
#include "panel_sim.h"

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

class SystemBrightness : public PanelSimTest {
protected:
    void SetUp() override {
        mark_welcome_seen(state_.path());
        PanelSimTest::SetUp();
        ASSERT_TRUE(link_up()) << console();
        shell_ = std::make_unique<Shell>(cli_port_);
        ASSERT_TRUE(shell_->stream.connected());
    }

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
    bool started(const std::string& app, size_t from = 0) {
        const std::string line = std::string("Starting ") + app;
        return step_until([&] { return count(line) > from; }, 3000);
    }
    size_t count(const std::string& text) {
        const std::string log = console();
        size_t n = 0;
        for(size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) n++;
        return n;
    }
    void click(const char* key) {
        ASSERT_EQ(post("/api/key", std::string("{\"key\":\"") + key + "\",\"action\":\"click\"}").status, 200);
        advance(100);
    }
    /* One detent: +1 is Up (the next item, or a step up while a value is edited). */
    void turn(int delta, int times = 1) {
        for(int i = 0; i < times; i++) {
            ASSERT_EQ(post("/api/encoder", "{\"delta\":" + std::to_string(delta) + "}").status, 200);
            advance(100);
        }
    }
    /* From the settings menu's title card to the Brightness line, counted from the end of the
     * list (About, System, Firmware, Time, Brightness), and into the app. */
    void open_brightness_from_title_card() {
        click("ok");
        turn(+1, 20);
        turn(-1, 4);
        click("ok");
    }

    struct Displays {
        double back_contrast;
        uint64_t front_light;
    };
    Displays displays() {
        advance(200);
        return {json_number(get("/api/oled"), {"contrast"}), capture_light(front_capture(panel_port_))};
    }

    std::unique_ptr<Shell> shell_;
};

TEST_F(SystemBrightness, TheLevelDrivesBothDisplaysAndLeavingGivesTheLightsBack) {
    shell_colour("255 0 0");
    ASSERT_TRUE(lights_become(kRed)) << lights() << console();
    ASSERT_EQ(post("/api/switch", "{\"position\":4}").status, 200);
    ASSERT_TRUE(started("Settings menu")) << console();
    open_brightness_from_title_card();
    ASSERT_TRUE(started("Brightness settings")) << console();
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
    ASSERT_EQ(post("/api/switch", "{\"position\":4}").status, 200);
    ASSERT_TRUE(started("Settings menu")) << console();
    open_brightness_from_title_card();
    ASSERT_TRUE(started("Brightness settings")) << console();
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
    ASSERT_EQ(post("/api/switch", "{\"position\":4}").status, 200);
    ASSERT_TRUE(started("Settings menu")) << console();
    open_brightness_from_title_card();
    ASSERT_TRUE(started("Brightness settings")) << console();
    ASSERT_TRUE(lights_become(kWhite)) << lights();
    click("back");
    EXPECT_TRUE(step_until([&] { return lights().preset == 0; }, 1000)) << lights();
}

} // namespace
