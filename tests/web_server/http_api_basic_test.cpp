/* The small resources: version, transport, status, name and remote key presses. */
#include <string>
#include <vector>

#include "card/card.h"
#include "fake_input_service.h"
#include "fake_power_service.h"
#include "http_api_fixture.h"
#include "http_api_resources.h"

using namespace web_test;

namespace {

// Requests are sent from tables of cases and compared by status code, body and, for a refused
// method, the Allow header. The power, input and card fakes stand in for the device: a test sets
// them before a request or reads them after it. Cases of the name test build on one another
// through the stored name, so their order matters. The uptime text is checked by calling its
// formatter directly, without a server.
class HttpApiBasicTest : public HttpApiTest {};

TEST_F(HttpApiBasicTest, VersionAndTransportAnswerOnlyTheirOwnPath) {
    struct Case {
        Via via;
        const char* target;
        int status;
        const char* body; /* nullptr: not checked (the static files' reply) */
    };
    // The transport reply depends on the interface the client came in by, and loopback counts as
    // usb. A longer path such as /api/transportx must not match by its beginning.
    const Case cases[] = {
        {Via::Wifi, "/api/version", 200, "{\"api_semver\":\"22.0.0\"}\n"},
        {Via::Usb, "/api/version", 200, "{\"api_semver\":\"22.0.0\"}\n"},
        {Via::Usb, "/api/version/extra", 404, nullptr},
        {Via::Wifi, "/api/transport", 200, "{\"type\":\"wifi\"}\n"},
        {Via::Usb, "/api/transport", 200, "{\"type\":\"usb\"}\n"},
        {Via::Loopback, "/api/transport", 200, "{\"type\":\"usb\"}\n"},
        {Via::Usb, "/api/transportx", 404, nullptr},
    };
    // The cases use different interfaces, so they go through request(), which takes one, and share
    // a single stack thread.
    ASSERT_TRUE(run([&] {
        StackThread stack;
        for(const Case& c : cases) {
            const Reply reply = request(c.via, "GET", c.target);
            EXPECT_EQ(reply.status, c.status) << via_name(c.via) << " " << c.target << "\n" << reply.head;
            if(c.body != nullptr) {
                EXPECT_EQ(reply.body, c.body) << c.target;
                EXPECT_EQ(reply.header("Content-Type"), "application/json");
                EXPECT_EQ(reply.header("Access-Control-Allow-Origin"), "*");
            }
        }
    }));
}

TEST_F(HttpApiBasicTest, StatusReportsItsSectionsInOrderAndEachAlone) {
    PowerInfo info = {};
    info.is_charging = true;
    info.is_full_charged = false;
    info.charge = 87;
    // The fractions show that voltages are cut, not rounded: 4012.9 is reported as 4012 and 5098.6
    // as 5098, where rounding would give 4013 and 5099.
    info.voltage_battery = 4012.9f;
    info.current_battery = -350;
    info.voltage_usb = 5098.6f;
    fake_power_service::set_info(info);
    // Used twice: as the last section of the whole status and as the reply of /api/status/power
    // alone.
    const std::string power =
        "{\"state\":\"charging\",\"battery_charge\":87,\"battery_voltage\":4012,\"battery_current\":-350,"
        "\"usb_voltage\":5098}";

    const Reply whole = api("GET", "/api/status");
    ASSERT_EQ(whole.status, 200) << whole.body;
    const std::string& body = whole.body;
    ASSERT_EQ(body.back(), '\n');
    /* Sections, and the keys within each, in their fixed order. */
    const char* keys[] = {"{\"device\":{\"serial_number\":\"", "\"usb_mac\":\"", "\"otp_valid\":",
        "},\"firmware\":{\"version\":", "\"target\":", "\"branch\":", "\"build_date\":", "\"commit_hash\":",
        "\"matter_version\":\"1.0\"}", ",\"system\":{\"api_semver\":\"22.0.0\"", "\"uptime\":\"", "\"boot_time\":",
        "\"auto_update_enabled\":false}", ",\"power\":"};
    size_t at = 0;
    // Each search starts where the previous key was found, so a key that is present but too early
    // in the text fails like a missing one.
    for(const char* key : keys) {
        const size_t found = body.find(key, at);
        ASSERT_NE(found, std::string::npos) << key << " after " << at << " in " << body;
        at = found;
    }
    // The last key found was the power section's, so the rest of the body from there is compared
    // exactly, with the brace that closes the document.
    EXPECT_EQ(body.substr(at), ",\"power\":" + power + "}\n");

    struct Case {
        const char* method;
        const char* target;
        int status;
        std::string body;
    };
    const Case cases[] = {
        {"GET", "/api/status/power", 200, power + "\n"},
        {"POST", "/api/status/power", 405, "{\"error\":\"Method Not Allowed\"}\n"},
        {"DELETE", "/api/status", 405, "{\"error\":\"Method Not Allowed\"}\n"},
        /* Not the status node's: it ends at the static files. */
        {"GET", "/api/status/other", 404, ""},
        {"GET", "/api/status/powerx", 404, ""},
    };
    for(const Case& c : cases) {
        const Reply reply = api(c.method, c.target);
        EXPECT_EQ(reply.status, c.status) << c.method << " " << c.target << "\n" << reply.head << reply.body;
        if(c.status != 404) {
            EXPECT_EQ(reply.body, c.body) << c.target;
        }
        if(c.status == 405) {
            EXPECT_EQ(reply.header("Allow"), "GET");
        }
    }
    const Reply device = api("GET", "/api/status/device");
    // The opening {"device": is 10 characters long, so the cut starts at the section's own brace
    // and ends before the comma ahead of "firmware". The section alone must equal that text plus a
    // newline.
    EXPECT_EQ(device.body, body.substr(10, body.find(",\"firmware\"") - 10) + "\n");
}

TEST_F(HttpApiBasicTest, PowerStateFollowsTheCharger) {
    struct Case {
        bool charging;
        bool full;
        const char* state;
    };
    // The full flag counts only while charging: a full battery off the charger is "discharging".
    const Case cases[] = {{true, true, "charged"}, {true, false, "charging"}, {false, true, "discharging"},
        {false, false, "discharging"}};
    for(const Case& c : cases) {
        PowerInfo info = {};
        info.is_charging = c.charging;
        info.is_full_charged = c.full;
        fake_power_service::set_info(info);
        const Reply reply = api("GET", "/api/status/power");
        // Searching backwards from position 0 can match only at the start, so this tests that the
        // body begins with the state.
        EXPECT_EQ(reply.body.rfind(std::string("{\"state\":\"") + c.state + "\",", 0), 0u) << reply.body;
    }
}

TEST(HttpApiUptime, DaysHoursMinutesSeconds) {
    struct Case {
        uint64_t seconds;
        const char* text;
    };
    // The second case is 93784 seconds, one of each larger unit's share: 86400 + 7200 + 180 + 4.
    // Days are padded to two digits but not limited to them, as 123d shows.
    const Case cases[] = {
        {0, "00d 00h 00m 00s"},
        {86400 + 2 * 3600 + 3 * 60 + 4, "01d 02h 03m 04s"},
        {59, "00d 00h 00m 59s"},
        {3600 * 24 - 1, "00d 23h 59m 59s"},
        {123ull * 86400 + 60, "123d 00h 01m 00s"},
    };
    for(const Case& c : cases) {
        // A fresh string for each case. The check below does not leave the test when it fails, so
        // the string is still freed.
        MivoString* out = mivo_string_alloc();
        http_api_format_uptime(c.seconds, out);
        EXPECT_STREQ(mivo_string_get_cstr(out), c.text) << c.seconds;
        mivo_string_free(out);
    }
}

TEST_F(HttpApiBasicTest, NameIsReadAndSetThroughTheService) {
    struct Case {
        const char* method;
        std::string body;
        int status;
        std::string reply;
    };
    // The cases run in order on one stored name. The first sets a name with quotes, and the GET
    // after it shows them escaped again. An empty name, one of only spaces and one of 40 letters
    // have their own errors, while a missing name, a wrong type or broken JSON is a plain Bad
    // Request.
    const Case cases[] = {
        {"POST", "{\"name\":\"Desk \\\"one\\\"\"}", 200, "{\"result\":\"OK\"}\n"},
        {"GET", "", 200, "{\"name\":\"Desk \\\"one\\\"\"}\n"},
        {"POST", "{\"name\":\"\"}", 400, "{\"error\":\"Name is empty\"}\n"},
        {"POST", "{\"name\":\"   \"}", 400, "{\"error\":\"Name consists of only spaces\"}\n"},
        {"POST", "{\"name\":\"" + std::string(40, 'a') + "\"}", 400, "{\"error\":\"Name is too long\"}\n"},
        {"POST", "{\"title\":\"x\"}", 400, "{\"error\":\"Bad Request\"}\n"},
        {"POST", "{\"name\":5}", 400, "{\"error\":\"Bad Request\"}\n"},
        {"POST", "[\"name\"]", 400, "{\"error\":\"Bad Request\"}\n"},
        {"POST", "{\"name\":", 400, "{\"error\":\"Bad Request\"}\n"},
        {"POST", "", 400, "{\"error\":\"Bad Request\"}\n"},
        /* A refused name leaves the last good one. */
        {"GET", "", 200, "{\"name\":\"Desk \\\"one\\\"\"}\n"},
        {"PUT", "", 405, "{\"error\":\"Method Not Allowed\"}\n"},
    };
    for(const Case& c : cases) {
        const Reply reply = api(c.method, "/api/name", c.body);
        EXPECT_EQ(reply.status, c.status) << c.method << " " << c.body << "\n" << reply.body;
        EXPECT_EQ(reply.body, c.reply) << c.method << " " << c.body;
        if(c.status == 405) {
            EXPECT_EQ(reply.header("Allow"), "GET, POST");
        }
    }
}

TEST_F(HttpApiBasicTest, ANameTheCardCannotKeepIsAnErrorReplyAndTheOldNameStays) {
    // Stops the test if it fails, since the check for the old name needs one that was saved.
    ASSERT_EQ(api("POST", "/api/name", "{\"name\":\"Desk\"}").status, 200);
    sim_card_set_full(true);
    const Reply refused = api("POST", "/api/name", "{\"name\":\"Hall\"}");
    // The card is given its room back before the checks, so the later requests here can save
    // again.
    sim_card_set_full(false);
    EXPECT_EQ(refused.status, 500) << refused.body;
    EXPECT_EQ(refused.body, "{\"error\":\"Name could not be saved\"}\n");
    EXPECT_EQ(api("GET", "/api/name").body, "{\"name\":\"Desk\"}\n");
    // The name refused before is accepted now, so the failed save left nothing that blocks a
    // second try.
    EXPECT_EQ(api("POST", "/api/name", "{\"name\":\"Hall\"}").status, 200);
    EXPECT_EQ(api("GET", "/api/name").body, "{\"name\":\"Hall\"}\n");
}

TEST_F(HttpApiBasicTest, InputTakesTheFirstKeyNameThatBeginsWithTheText) {
    struct Case {
        const char* query;
        const char* stroke; /* nullptr: refused with 400 */
    };
    // Start wins for "s" although Settings begins with it too, and Ok wins for "o" until "of"
    // leaves Off. The text may be shorter than the name but not longer, and case counts. An empty
    // text is refused, although it begins any name.
    const Case cases[] = {
        {"?key=s", "toggle Start"},
        {"?key=o", "toggle Ok"},
        {"?key=of", "toggle Off"},
        {"?key=setting", "toggle Settings"},
        {"?key=settings", "toggle Settings"},
        /* The encoder's directions are swapped. */
        {"?key=up", "toggle Down"},
        {"?key=down", "toggle Up"},
        {"?key=zolt", "toggle Zolt"},
        {"?key=c", "toggle Custom"},
        {"?key=a", "toggle Apps"},
        {"?key=b", "toggle Back"},
        {"?key=upx", nullptr},
        {"?key=settingsx", nullptr},
        {"?key=", nullptr},
        {"?key=Ok", nullptr},
        {"?button=ok", nullptr},
        {"", nullptr},
        {"?key=%zz", nullptr},
    };
    for(const Case& c : cases) {
        fake_input_service::clear();
        const Reply reply = api("POST", std::string("/api/input") + c.query);
        if(c.stroke != nullptr) {
            EXPECT_EQ(reply.status, 200) << c.query;
            EXPECT_EQ(reply.body, "{\"result\":\"OK\"}\n");
            // The list must hold exactly this one stroke, so a request that pressed a second
            // matching key would fail.
            EXPECT_EQ(fake_input_service::strokes(), std::vector<std::string>{c.stroke}) << c.query;
        } else {
            EXPECT_EQ(reply.status, 400) << c.query;
            EXPECT_EQ(reply.body, "{\"error\":\"Bad Request\"}\n");
            EXPECT_TRUE(fake_input_service::strokes().empty()) << c.query;
        }
    }
    const Reply get = api("GET", "/api/input?key=ok");
    EXPECT_EQ(get.status, 405);
    EXPECT_EQ(get.header("Allow"), "POST");
}

} // namespace
