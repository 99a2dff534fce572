/* The panel's controls of the device's surroundings, from outside: the ambient light, the battery
 * and the USB supply, what the device's world shows of them, and what the panel refuses. */
#include <string>

#include "panel_sim.h"

namespace {

using PanelControlsTest = PanelSimTest;

// SetUp starts a new simulator for each test, so these are the values before any control is used.
// RefusalsOfTheControls compares with the same 300 and 60 at its end, so a changed default has to
// be changed there too.
TEST_F(PanelControlsTest, TheWorldStartsInAnOfficeOnABatteryWithTheCableIn) {
    Json world = get("/api/world");
    EXPECT_EQ(json_number(world, {"light", "lux"}), 300);
    EXPECT_TRUE(cJSON_IsTrue(json_at(world, {"battery", "present"})));
    EXPECT_NEAR(json_number(world, {"battery", "charge"}), 60, 1);
    EXPECT_TRUE(cJSON_IsTrue(json_at(world, {"usb", "plugged"})));
}

// The steps share one simulator and run in order, so each starts from the world the one before it
// left: the battery taken out by present false is put back by the next step, together with a
// charge of 20. The unplug is sent twice because repeating a state must be accepted as well.
TEST_F(PanelControlsTest, ControlsChangeTheWorldAndItsReadings) {
    const struct {
        const char* path;
        std::string body;
        std::initializer_list<const char*> field;
        double value; /* for a bool: 1 true, 0 false */
    } steps[] = {
        {"/api/light", "{\"lux\":1234}", {"light", "lux"}, 1234},
        {"/api/light", "{\"lux\":0}", {"light", "lux"}, 0},
        {"/api/light", "{\"lux\":100000}", {"light", "lux"}, 100000},
        {"/api/battery", "{\"charge\":35}", {"battery", "charge"}, 35},
        {"/api/battery", "{\"charge\":100}", {"battery", "charge"}, 100},
        {"/api/battery", "{\"present\":false}", {"battery", "present"}, 0},
        {"/api/battery", "{\"present\":true,\"charge\":20}", {"battery", "charge"}, 20},
        {"/api/usb", "{\"plugged\":false}", {"usb", "plugged"}, 0},
        {"/api/usb", "{\"plugged\":false}", {"usb", "plugged"}, 0},
        {"/api/usb", "{\"plugged\":true}", {"usb", "plugged"}, 1},
    };
    for(const auto& step : steps) {
        SCOPED_TRACE(std::string(step.path) + " " + step.body);
        HttpReply reply = post(step.path, step.body);
        ASSERT_EQ(reply.status, 200) << reply.body;
        Json world = get("/api/world");
        const cJSON* item = json_at(world, step.field);
        // Bools become 1 or 0 so that one table serves both kinds of field. A missing field is no
        // bool and json_number gives -1 for it, which is at least 1 away from each expected value
        // and so fails the check below.
        double value = cJSON_IsBool(item) ? (cJSON_IsTrue(item) ? 1 : 0) : json_number(world, step.field);
        EXPECT_NEAR(value, step.value, 0.5);
    }
}

TEST_F(PanelControlsTest, TheChargerShowsTheCableAndTheBatteryAsTheyChange) {
    ASSERT_EQ(post("/api/battery", "{\"charge\":30}").status, 200);
    advance(1000);
    Json world = get("/api/world");
    EXPECT_TRUE(cJSON_IsTrue(json_at(world, {"battery", "charging"}))) << json_string(world, {"battery", "charger"});
    // The sign tells the direction: above 0 while the battery charges, below 0 once the cable is
    // out and the device draws on it.
    EXPECT_GT(json_number(world, {"battery", "ibat_ma"}), 0);

    ASSERT_EQ(post("/api/usb", "{\"plugged\":false}").status, 200);
    advance(1000);
    world = get("/api/world");
    EXPECT_FALSE(cJSON_IsTrue(json_at(world, {"battery", "charging"})));
    EXPECT_EQ(json_string(world, {"battery", "charger"}), "not charging");
    EXPECT_LT(json_number(world, {"battery", "ibat_ma"}), 0) << "the device runs on its battery";
    EXPECT_EQ(json_number(world, {"usb", "vbus_mv"}), 0);
}

// Several bodies lie one step outside what ControlsChangeTheWorldAndItsReadings sees accepted:
// 100001 against 100000 lux, 101 against a charge of 100. The body with charge 50 and a present
// that is no bool must be refused whole: were its charge applied first, the final check would read
// 50 instead of 60.
TEST_F(PanelControlsTest, RefusalsOfTheControls) {
    const struct {
        const char* path;
        const char* body;
    } cases[] = {
        {"/api/light", "{\"lux\":-1}"},
        {"/api/light", "{\"lux\":100001}"},
        {"/api/light", "{\"lux\":1.5}"},
        {"/api/light", "{\"lux\":\"bright\"}"},
        {"/api/light", "{}"},
        {"/api/battery", "{}"},
        {"/api/battery", "{\"charge\":101}"},
        {"/api/battery", "{\"charge\":-1}"},
        {"/api/battery", "{\"present\":1}"},
        {"/api/battery", "{\"charge\":50,\"present\":\"yes\"}"},
        {"/api/usb", "{\"plugged\":1}"},
        {"/api/usb", "{}"},
    };
    for(const auto& c : cases) {
        HttpReply reply = post(c.path, c.body);
        EXPECT_EQ(reply.status, 400) << c.path << " " << c.body << " -> " << reply.body;
        EXPECT_TRUE(cJSON_IsString(json_at(parse_json(reply.body), {"error"}))) << reply.body;
    }
    /* Nothing changed. */
    Json world = get("/api/world");
    EXPECT_EQ(json_number(world, {"light", "lux"}), 300);
    EXPECT_NEAR(json_number(world, {"battery", "charge"}), 60, 1);
    // The world and the display can only be read and the three controls only written, so the wrong
    // method on a known path is 405, not 404.
    for(const char* path : {"/api/world", "/api/oled"}) {
        EXPECT_EQ(http_request(panel_port_, "POST", path, "{}").status, 405) << path;
    }
    for(const char* path : {"/api/light", "/api/battery", "/api/usb"}) {
        EXPECT_EQ(http_request(panel_port_, "GET", path).status, 405) << path;
    }
}

TEST_F(PanelControlsTest, TheBackDisplaysControllerIsSeenWithItsTearingPulse) {
    /* The back display service started the panel at contrast 25 (brightness control, when it
     * runs, sets its own value) and its tearing pulse runs at 60 Hz. */
    advance(100);
    Json before = get("/api/oled");
    EXPECT_TRUE(cJSON_IsTrue(json_at(before, {"display_on"})));
    EXPECT_TRUE(cJSON_IsTrue(json_at(before, {"panel_supply"})));
    advance(1000);
    Json after = get("/api/oled");
    // Taking the difference drops the pulses from before the first reading. 1000 ticks of 1 ms at
    // 60 Hz make 60 pulses, and the tolerance of 1 covers where in a period the two readings fall.
    EXPECT_NEAR(json_number(after, {"tearing_pulses"}) - json_number(before, {"tearing_pulses"}), 60, 1);
}

} // namespace
