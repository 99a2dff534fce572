/* Drawing over the API: the body's rules and what the canvas app gets, and the replies of the
 * display resource before the canvas app is asked. */
#include <string>

#include "canvas_app.h"
#include "http_api_display_draw.h"
#include "http_api_fixture.h"

using namespace web_test;

namespace {

// Splices both arguments in as raw JSON, so a case can be malformed on purpose. `extra` lands
// right after the name and must bring its own leading comma; an empty `elements` gives
// `"elements":[]`, the empty-array case.
std::string draw_body(const std::string& elements, const std::string& extra = "") {
    return "{\"application_name\":\"weather\"" + extra + ",\"elements\":[" + elements + "]}";
}

// Valid as it stands when `extra` is empty. `extra` must start with a comma; a case that drops the
// id or the font has to spell its element out, since both are always written here.
std::string text_element(const std::string& extra) {
    return "{\"id\":\"t\",\"type\":\"text\",\"text\":\"Hi\",\"font\":\"tiny\"" + extra + "}";
}

struct Parsed {
    bool ok;
    std::string error;
    HttpApiDrawRequest request;
};

/* The request's outcome; the caller clears `request`. */
Parsed parse(const std::string& body) {
    Parsed parsed;
    // Initialised before parsing, so that the caller can clear the request whether the body was
    // taken or refused.
    http_api_draw_request_init(&parsed.request);
    const char* error = "";
    parsed.ok = http_api_draw_parse(body.data(), body.size(), &parsed.request, &error);
    parsed.error = parsed.ok ? "" : error;
    return parsed;
}

TEST(HttpApiDrawParse, RequestRulesAndTheirTexts) {
    struct Case {
        std::string body;
        const char* error; /* nullptr: accepted */
    };
    // A good element, so that in the cases below about the name, the priority or the array nothing
    // else is at fault.
    const std::string text = text_element("");
    // The expected text also pins which rule answers: unparsable or empty input is reported as a
    // missing name, priority 0 and -3 break the lower bound and 101 the upper, while a priority of
    // the wrong type is a plain Bad Request. `timeout` and `display_until` exclude each other,
    // except that "-1" counts as no end time, so 10 with "-1" passes. `display_until` must be a
    // string holding a number; the bare number is refused. The 20-digit countdown timestamp is
    // beyond a signed 64-bit integer, whose largest value has 19 digits.
    const Case cases[] = {
        {draw_body(text), nullptr},
        {"{\"elements\":[" + text + "]}", "Missing application_name"},
        {"{\"application_name\":7,\"elements\":[" + text + "]}", "Missing application_name"},
        {"not json", "Missing application_name"},
        {"", "Missing application_name"},
        {draw_body(text, ",\"priority\":0"), "Priority must be >= 1"},
        {draw_body(text, ",\"priority\":-3"), "Priority must be >= 1"},
        {draw_body(text, ",\"priority\":101"), "Priority must be <= 100"},
        {draw_body(text, ",\"priority\":\"high\""), "Bad Request"},
        {"{\"application_name\":\"weather\"}", "Missing or invalid elements array"},
        {"{\"application_name\":\"weather\",\"elements\":{}}", "Missing or invalid elements array"},
        {draw_body(""), "Elements array is empty"},
        /* One bad element refuses the whole request. */
        {draw_body(text + ",{\"id\":\"x\",\"type\":\"video\"}"), "Bad Request"},
        {draw_body("{\"type\":\"text\",\"text\":\"Hi\",\"font\":\"tiny\"}"), "Bad Request"},
        {draw_body(text_element(",\"timeout\":10,\"display_until\":\"4102444800\"")), "Bad Request"},
        {draw_body(text_element(",\"timeout\":10,\"display_until\":\"-1\"")), nullptr},
        {draw_body(text_element(",\"display_until\":\"soon\"")), "Bad Request"},
        {draw_body(text_element(",\"display_until\":4102444800")), "Bad Request"},
        {draw_body(text_element(",\"align\":\"middle\"")), "Bad Request"},
        {draw_body(text_element(",\"display\":\"side\"")), "Bad Request"},
        {draw_body(text_element(",\"x\":40000")), "Bad Request"},
        {draw_body(text_element(",\"x\":1.5")), "Bad Request"},
        {draw_body(text_element(",\"width\":0")), "Bad Request"},
        {draw_body(text_element(",\"scroll_rate\":-1")), "Bad Request"},
        {draw_body(text_element(",\"color\":\"#ff00ff\"")), "Bad Request"},
        {draw_body("{\"id\":\"t\",\"type\":\"text\",\"text\":\"Hi\",\"font\":\"unknown\"}"), "Bad Request"},
        {draw_body("{\"id\":\"t\",\"type\":\"text\",\"text\":\"Hi\"}"), "Bad Request"},
        /* Files: exactly one of the two, never outside the client's own folder. */
        {draw_body("{\"id\":\"i\",\"type\":\"image\",\"path\":\"a.image\",\"stock_path\":\"b.image\"}"), "Bad Request"},
        {draw_body("{\"id\":\"i\",\"type\":\"image\"}"), "Bad Request"},
        {draw_body("{\"id\":\"i\",\"type\":\"image\",\"path\":\"../other/a.image\"}"), "Bad Request"},
        {draw_body("{\"id\":\"i\",\"type\":\"image\",\"path\":\"sub\\\\..\\\\..\\\\a.image\"}"), "Bad Request"},
        {draw_body("{\"id\":\"i\",\"type\":\"image\",\"stock_path\":\"images/\"}"), "Bad Request"},
        {"{\"application_name\":\"..\",\"elements\":[{\"id\":\"i\",\"type\":\"image\",\"path\":\"a.image\"}]}",
            "Bad Request"},
        /* Countdown values that match no name are refused, not taken as the first one. */
        {draw_body("{\"id\":\"c\",\"type\":\"countdown\",\"timestamp\":\"1900000000\",\"direction\":\"time_left\","
                   "\"show_hours\":\"sometimes\"}"),
            "Bad Request"},
        {draw_body("{\"id\":\"c\",\"type\":\"countdown\",\"timestamp\":\"1900000000\",\"direction\":\"up\","
                   "\"show_hours\":\"always\"}"),
            "Bad Request"},
        {draw_body("{\"id\":\"c\",\"type\":\"countdown\",\"direction\":\"time_left\",\"show_hours\":\"always\"}"),
            "Bad Request"},
        {draw_body("{\"id\":\"c\",\"type\":\"countdown\",\"timestamp\":\"99999999999999999999\","
                   "\"direction\":\"time_left\",\"show_hours\":\"always\"}"),
            "Bad Request"},
    };
    for(const Case& c : cases) {
        Parsed parsed = parse(c.body);
        EXPECT_EQ(parsed.ok, c.error == nullptr) << c.body << ": " << parsed.error;
        // An accepted case has a null `error`, which must not reach the comparison with a
        // std::string.
        if(c.error != nullptr) {
            EXPECT_EQ(parsed.error, c.error) << c.body;
        }
        // Runs for refused bodies as well: in the case of a good element followed by a `video`
        // one, the first may already be stored.
        http_api_draw_request_clear(&parsed.request);
    }
}

// One body with four element types, each leaving out or bending some members, so that defaults and
// conversions show as well as plain copies. Elements are read back by index, in the order they
// were sent.
TEST(HttpApiDrawParse, ElementsCarryWhatTheClientAskedFor) {
    const std::string body =
        "{\"application_name\":\"weather\",\"elements\":["
        "{\"id\":\"t\",\"type\":\"text\",\"text\":\"Rain\",\"font\":\"extra_large\",\"color\":\"#10203040\","
        "\"width\":30,\"scroll_rate\":120,\"x\":36,\"y\":-2,\"align\":\"center\",\"timeout\":-5},"
        "{\"id\":\"i\",\"type\":\"image\",\"stock_path\":\"/any/where/sun.image\",\"display\":\"back\","
        "\"display_until\":\"1900000000\"},"
        "{\"id\":\"a\",\"type\":\"animation\",\"path\":\"sub/cloud.anim\",\"loop\":true,\"await_previous_end\":true,"
        "\"timeout\":12},"
        "{\"id\":\"c\",\"type\":\"countdown\",\"timestamp\":\"1900000000\",\"direction\":\"time_since\","
        "\"show_hours\":\"when_non_zero\",\"align\":\"mid_right\"}]}";
    Parsed parsed = parse(body);
    ASSERT_TRUE(parsed.ok) << parsed.error;
    const HttpApiDrawRequest& r = parsed.request;
    EXPECT_STREQ(mivo_string_get_cstr(r.application_name), "weather");
    // The body names no priority; 50 is the default.
    EXPECT_EQ(r.priority, 50u);
    ASSERT_EQ(canvas_elements_array_size(r.elements), 4u);

    const CanvasElement* text = canvas_elements_array_get(r.elements, 0);
    EXPECT_EQ(text->type, CanvasElementTypeText);
    EXPECT_STREQ(text->id, "t");
    EXPECT_STREQ(text->text.text_str, "Rain");
    EXPECT_STREQ(text->text.font_path, "/ext/apps_assets/shared/fonts/zolt_bold_10.font");
    // `#10203040` is read as red, green, blue, alpha, two hex digits each, so alpha comes last.
    // The six-digit form without alpha is refused in the test above.
    EXPECT_EQ(text->text.color.r, 0x10);
    EXPECT_EQ(text->text.color.g, 0x20);
    EXPECT_EQ(text->text.color.b, 0x30);
    EXPECT_EQ(text->text.color.a, 0x40);
    EXPECT_EQ(text->text.width, 30);
    EXPECT_EQ(text->text.scroll_rate_cpm, 120u);
    EXPECT_EQ(text->x, 36);
    EXPECT_EQ(text->y, -2);
    EXPECT_EQ(text->align, AlignCenter);
    EXPECT_EQ(text->display, GuiDisplayIdFront);
    // A negative timeout is taken as 0 rather than refused, unlike a negative `scroll_rate`.
    EXPECT_EQ(text->timeout, 0u);

    const CanvasElement* image = canvas_elements_array_get(r.elements, 1);
    EXPECT_EQ(image->type, CanvasElementTypeImage);
    // Of a stock path just the file name is kept: `/any/where/sun.image` becomes `sun.image` in
    // the shared images folder. That is why `images/`, with nothing after the slash, is refused.
    EXPECT_STREQ(mivo_string_get_cstr(image->image.file_path), "/ext/apps_assets/shared/images/sun.image");
    EXPECT_EQ(image->display, GuiDisplayIdBack);
    EXPECT_EQ(image->align, AlignDefault);
    EXPECT_EQ(image->display_until, 1900000000);
    // The end time is exclusive: still shown one second before 1900000000, gone at that second
    // itself.
    EXPECT_TRUE(http_api_draw_element_visible(image, 1899999999));
    EXPECT_FALSE(http_api_draw_element_visible(image, 1900000000));

    const CanvasElement* anim = canvas_elements_array_get(r.elements, 2);
    // Unlike a stock path, a client's path keeps its subfolder and is joined to a folder named by
    // the application, so an application name of `..` would lead out of it.
    EXPECT_STREQ(mivo_string_get_cstr(anim->anim.file_path), "/ext/user_assets/weather/sub/cloud.anim");
    EXPECT_STREQ(mivo_string_get_cstr(anim->anim.section), "default");
    EXPECT_EQ(anim->anim.flags, AnimFilePlayFlagLoop | AnimFilePlayFlagFinishCurrent);
    EXPECT_EQ(anim->timeout, 12u);
    // A relative timeout of 12 sets no end time, so the element is visible even at a far later
    // clock value.
    EXPECT_TRUE(http_api_draw_element_visible(anim, 4102444800));

    const CanvasElement* countdown = canvas_elements_array_get(r.elements, 3);
    EXPECT_EQ(countdown->countdown.timestamp, 1900000000);
    EXPECT_EQ(countdown->countdown.direction, CountdownDirectionTimeSince);
    EXPECT_EQ(countdown->countdown.hours, CountdownShowHourWhenNonZero);
    EXPECT_EQ(countdown->align, AlignRightMid);
    http_api_draw_request_clear(&parsed.request);
}

class HttpApiDrawTest : public HttpApiTest {};

// Goes through the server with `api`, so status, JSON wrapping and the closing newline are checked
// along with the text. The bad draws get 400 with the parser's own message and not the 503 of the
// valid one, which shows that the body is judged before the canvas app is started.
TEST_F(HttpApiDrawTest, RepliesBeforeTheCanvasAppIsAsked) {
    struct Case {
        const char* method;
        std::string target;
        std::string body;
        int status;
        std::string reply;
    };
    const Case cases[] = {
        {"POST", "/api/display/draw", draw_body(text_element(""), ",\"priority\":0"), 400,
            "{\"error\":\"Priority must be >= 1\"}\n"},
        {"POST", "/api/display/draw", draw_body(""), 400, "{\"error\":\"Elements array is empty\"}\n"},
        /* This program has no loader: nothing can be started. */
        {"POST", "/api/display/draw", draw_body(text_element("")), 503, "{\"error\":\"Failed to load canvas app\"}\n"},
        /* Nothing runs, nothing to clear. */
        {"DELETE", "/api/display/draw?application_name=weather", "", 200, "{\"result\":\"OK\"}\n"},
        {"DELETE", "/api/display/draw", "", 200, "{\"result\":\"OK\"}\n"},
        /* An unreadable name is not "every client". */
        {"DELETE", "/api/display/draw?application_name=" + std::string(64, 'w'), "", 400,
            "{\"error\":\"Bad Request\"}\n"},
        {"GET", "/api/display/draw", "", 405, "{\"error\":\"Method Not Allowed\"}\n"},
    };
    for(const Case& c : cases) {
        const Reply reply = api(c.method, c.target, c.body);
        EXPECT_EQ(reply.status, c.status) << c.method << " " << c.target << " " << c.body;
        EXPECT_EQ(reply.body, c.reply) << c.method << " " << c.target;
    }
}

} // namespace
