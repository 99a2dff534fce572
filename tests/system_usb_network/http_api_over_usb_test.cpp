/* The API resources from the computer on the USB cable, with curl, one test per group of
 * resources, on the whole simulated device; every answer is also checked against the API's
 * description (openapi.json), and one test sends every operation it describes. */
#include <cJSON.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>

#include "curl_over_usb_fixture.h"
#include "openapi_check.h"

namespace {

/* The method curl sends with `options`: "-X NAME", else POST with a body, else GET. */
std::string method_of(const std::vector<std::string>& options) {
    // Starts from curl's own default. A body option only changes this value and the loop goes on,
    // while "-X" returns at once, so {"--data", "{}", "-X", "PUT"} gives PUT.
    std::string method = "GET";
    for(size_t i = 0; i < options.size(); ++i) {
        // The bound keeps a trailing "-X" without a name from reading past the end; such an option
        // leaves the method as it stands.
        if(options[i] == "-X" && i + 1 < options.size()) return options[i + 1];
        // Only whole words count: the name of an option and its value must be separate elements of
        // the list. A joined word such as "-HContent-Type: application/json" matches neither test
        // and is passed over.
        if(options[i] == "--data" || options[i] == "--data-binary") method = "POST";
    }
    return method;
}

// Base of the API tests. A reply is compared twice, with the literal status and body a test
// expects and with the description, so a change of either the device or openapi.json alone shows
// up.
class HttpApiOverUsbTest : public CurlOverUsbTest {
protected:
    void SetUp() override {
        CurlOverUsbTest::SetUp();
        // A description that did not load must stop the test here: expect_described() returns
        // without a word when it finds no operation, so the schema checks could otherwise pass
        // unseen.
        ASSERT_EQ(doc_.error(), "");
    }

    /* The answer is one the description gives for the request; a method that a route does not
     * take (answered 405) is no operation of it. */
    void expect_described(const std::vector<std::string>& options, const std::string& path, const CurlReply& reply) {
        // Derived from the same option list curl is given, so the operation looked up is the one
        // that was sent.
        const std::string method = method_of(options);
        // An undescribed request is no failure here, since check() has already compared its
        // status. EveryOperationAnswersAsItsDescriptionSays asserts on the lookup instead.
        if(doc_.find(method, path) == nullptr) return;
        // An empty text means the answer fits; comparing with "" puts the complaint itself into
        // the test's output.
        EXPECT_EQ(doc_.check_answer(method, path, reply.status, reply.content_type, reply.body), "");
    }

    // One request and its expected answer. Empty options make a plain GET, and the body must match
    // to the last byte, line end included.
    struct Case {
        std::vector<std::string> options;
        std::string path;
        int status;
        std::string body; /* "*": not checked */
    };

    // Sends the cases in order to one running device, so a case may build on those before it: the
    // brightness set to 40 is read back by the next case. Reordering a list can change what it
    // proves.
    void check(const std::vector<Case>& cases) {
        for(const Case& c : cases) {
            CurlReply reply = curl(c.options, c.path);
            // Without a successful curl run there is no answer to compare, so the remaining cases
            // are dropped. The assertion leaves only this method; the calling test carries on
            // after it.
            ASSERT_EQ(reply.exit_code, 0) << c.path << "\n" << reply.err << "\n" << sim_->output();
            EXPECT_EQ(reply.status, c.status) << c.path << "\n" << reply.body;
            if(c.body != "*") {
                EXPECT_EQ(reply.body, c.body) << c.path;
            }
            // Runs for "*" cases too: their text is free, but the body is still held against the
            // description.
            expect_described(c.options, c.path, reply);
        }
    }

    // Built with the fixture object, which GoogleTest makes anew for each test, so its error can
    // be looked at in SetUp() before a request is sent.
    const OpenApiDocument doc_{ZOLTBAR_OPENAPI_PATH};
};

/* The size of the bytes a standard base64 text (without padding errors) stands for. */
size_t base64_decoded_size(const std::string& text) {
    size_t padding = 0;
    while(padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
    // Four characters carry three bytes, less one for each '=' at the end: "TWE=" gives 4 / 4 * 3
    // - 1 = 2. Line ends would be counted as text, so callers cut them off first.
    return text.size() / 4 * 3 - padding;
}

// Fixed answers go through check() as whole bodies; the status answers hold live readings, so for
// those only the start and the keys are compared.
TEST_F(HttpApiOverUsbTest, VersionTransportStatusAndInput) {
    check({
        {{}, "/api/version", 200, "{\"api_semver\":\"22.0.0\"}\n"},
        {{}, "/api/transport", 200, "{\"type\":\"usb\"}\n"},
        {{"-X", "POST"}, "/api/input?key=ok", 200, "{\"result\":\"OK\"}\n"},
        {{"-X", "POST"}, "/api/input?key=upx", 400, "{\"error\":\"Bad Request\"}\n"},
        {{"-X", "POST"}, "/api/status/power", 405, "{\"error\":\"Method Not Allowed\"}\n"},
    });
    const CurlReply status = curl({}, "/api/status");
    ASSERT_EQ(status.status, 200) << status.body << "\n" << sim_->output();
    // rfind with position 0 can match only at the very start, which makes it a "starts with" test
    // without a search through the rest of the body.
    EXPECT_EQ(status.body.rfind("{\"device\":{\"serial_number\":\"", 0), 0u) << status.body;
    // The closing brace before the key shows that "power" follows another finished object and is
    // not nested inside it.
    EXPECT_NE(status.body.find("},\"power\":{\"state\":\""), std::string::npos) << status.body;
    const CurlReply power = curl({}, "/api/status/power");
    EXPECT_EQ(power.status, 200);
    /* The readings move between two requests; the keys and their order do not. */
    EXPECT_EQ(power.body.rfind("{\"state\":\"", 0), 0u) << power.body;
    // Each search starts where the last key was found, which is how the order is checked. Once a
    // key is missing, the position is npos and the keys after it are reported as well; the first
    // failure is the one to read.
    size_t at = 0;
    for(const char* key : {"\"battery_charge\":", "\"battery_voltage\":", "\"battery_current\":", "\"usb_voltage\":"}) {
        at = power.body.find(key, at);
        EXPECT_NE(at, std::string::npos) << key << " in " << power.body;
    }
}

// Follows one file through its life: written from the computer, listed, read back and removed with
// its folder. The listing comes before mkdir, so it expects exactly one entry.
TEST_F(HttpApiOverUsbTest, StorageWriteReadListAndRemove) {
    const std::string file = state_.path() + "/upload.bin";
    std::string content;
    // The step of 7 has no factor in common with 256, so the bytes run through all 256 values
    // before they repeat (0, 7, ... 252, 3, ...). Zero bytes and line ends are therefore in the
    // upload and would show a transfer that treats it as text.
    for(int i = 0; i < 5000; ++i) content.push_back(static_cast<char>(i * 7));
    // The temporary stream is closed at the end of this statement, so the whole file is on disk
    // before curl opens it.
    std::ofstream(file, std::ios::binary) << content;
    // Nothing in this test makes /ext/curl beforehand: the write has to succeed without it. The
    // refused removal of /ext matters for what follows, as the file is read back after it.
    check({
        {{"--data-binary", "@" + file, "-H", "Content-Type: application/octet-stream"},
            "/api/storage/write?path=/ext/curl/upload.bin", 200, "{\"result\":\"OK\"}\n"},
        {{}, "/api/storage/list?path=/ext/curl", 200,
            "{\"list\":[{\"type\":\"file\",\"name\":\"upload.bin\",\"size\":5000}]}\n"},
        {{"-X", "POST"}, "/api/storage/mkdir?path=/ext/curl/sub", 200, "{\"result\":\"OK\"}\n"},
        {{"-X", "POST"}, "/api/storage/rename?path=/ext/curl/sub&new_path=/ext/curl/dir", 200,
            "{\"result\":\"OK\"}\n"},
        {{"-X", "DELETE"}, "/api/storage/remove?path=/ext", 400, "{\"error\":\"Bad Request\"}\n"},
        {{}, "/api/storage/status", 200, "*"},
    });
    const CurlReply read = curl({}, "/api/storage/read?path=/ext/curl/upload.bin");
    EXPECT_EQ(read.status, 200);
    EXPECT_EQ(read.content_type, "application/octet-stream");
    // Compared inside EXPECT_TRUE so that a failure prints the size received and not 5000 bytes of
    // binary data.
    EXPECT_TRUE(read.body == content) << read.body.size();
    // The folder is removed while it still holds upload.bin and dir, so the removal must take the
    // contents along; the 400 from the listing shows that it is gone.
    check({
        {{"-X", "DELETE"}, "/api/storage/remove?path=/ext/curl", 200, "{\"result\":\"OK\"}\n"},
        {{}, "/api/storage/list?path=/ext/curl", 400, "{\"error\":\"Bad Request\"}\n"},
        {{"--data-binary", "@" + file}, "/api/assets/upload?application_name=curl&file=a.bin", 200,
            "{\"result\":\"OK\"}\n"},
        {{"-X", "DELETE"}, "/api/assets/upload?application_name=curl", 200, "{\"result\":\"OK\"}\n"},
    });
}

// Checks the size of both screen pictures, then sets and reads back brightness and volume, with a
// refused value for each setting.
TEST_F(HttpApiOverUsbTest, ScreenBrightnessAndVolume) {
    /* The link can be up before the GUI has started (503 until its record exists). */
    CurlReply back;
    // Each round sends a new request and keeps its reply in back, so the checks below look at the
    // very answer that ended the wait.
    ASSERT_TRUE(sim_->step_until([&] {
        back = curl({}, "/api/screen?display=1");
        return back.status == 200;
    }, 5000, 100)) << back.status << " " << back.body << "\n" << sim_->output();
    EXPECT_EQ(back.content_type, "image/bmp");
    // The next lines subtract 2 from the size. For a shorter body that unsigned value would wrap
    // and substr would throw, so the test has to stop here.
    ASSERT_GE(back.body.size(), 2u);
    EXPECT_EQ(back.body.substr(back.body.size() - 2), "\r\n");
    // The line end is cut off before counting. 6400 bytes are 8536 characters of base64 ending in
    // two '=': 8536 / 4 * 3 - 2 = 6400.
    EXPECT_EQ(base64_decoded_size(back.body.substr(0, back.body.size() - 2)), 6400u);
    const CurlReply front = curl({}, "/api/screen?display=0");
    // 3456 divides by three, so this text is 4608 characters without padding. An error body in
    // place of the picture would give another size and fail here.
    EXPECT_EQ(base64_decoded_size(front.body.substr(0, front.body.size() - 2)), 3456u);
    // Each accepted brightness is read back before the next is set. The value returns as a JSON
    // string, "40" as well as "auto", while the volume returns as a number.
    check({
        {{}, "/api/screen?display=2", 400, "{\"error\":\"Wrong display\"}\n"},
        {{"-X", "POST"}, "/api/display/brightness?value=40", 200, "{\"result\":\"OK\"}\n"},
        {{}, "/api/display/brightness", 200, "{\"value\":\"40\"}\n"},
        {{"-X", "POST"}, "/api/display/brightness?value=auto", 200, "{\"result\":\"OK\"}\n"},
        {{}, "/api/display/brightness", 200, "{\"value\":\"auto\"}\n"},
        {{"-X", "POST"}, "/api/display/brightness?value=101", 400, "{\"error\":\"Bad Request\"}\n"},
        {{"-X", "POST"}, "/api/audio/volume?volume=30&silent=1", 200, "{\"result\":\"OK\"}\n"},
        {{}, "/api/audio/volume", 200, "{\"volume\":30}\n"},
        {{"-X", "POST"}, "/api/audio/volume?volume=30&silent=2", 400, "{\"error\":\"Bad Request\"}\n"},
    });
}

} // namespace

namespace {

// Adds nothing to its base; it gives the tests of the services a suite name of their own with the
// same set-up and checks.
class HttpApiServicesOverUsbTest : public HttpApiOverUsbTest {};

TEST_F(HttpApiServicesOverUsbTest, TimeUpdateAccountAndDrawing) {
    // The clock is set before the zone, and the read of /api/time below depends on both. The clear
    // answers 200 although this test has drawn nothing, so clearing an empty display is no error.
    check({
        {{"-X", "POST"}, "/api/time/timestamp?timestamp=2031-02-03T04:05:06Z", 200, "{\"result\":\"OK\"}\n"},
        {{"-X", "POST"}, "/api/time/timezone?timezone=Berlin", 200, "{\"result\":\"OK\"}\n"},
        {{}, "/api/time/timezone", 200, "{\"name\":\"Berlin\",\"offset\":\"+01:00\",\"abbr\":\"CET\"}"},
        {{"-X", "POST"}, "/api/time/timezone?timezone=Nowhere", 400, "{\"error\":\"Bad Request\"}\n"},
        {{}, "/api/update/autoupdate", 200, "*"},
        {{"-X", "POST"}, "/api/update/install?version=9.9.9", 400, "{\"error\":\"Update not available\"}\n"},
        {{}, "/api/update", 405, "{\"error\":\"Method Not Allowed\"}\n"},
        {{}, "/api/account/status", 200, "{\"status\":\"disconnected\"}\n"},
        {{}, "/api/account/info", 200, "{\"linked\":false}\n"},
        {{"-X", "POST"}, "/api/account/link", 400, "{\"error\":\"Not connected\"}\n"},
        {{"-X", "DELETE"}, "/api/display/draw", 200, "{\"result\":\"OK\"}\n"},
        {{"--data", "{\"application_name\":\"curl\",\"priority\":100,\"elements\":[{\"id\":\"t\",\"type\":\"text\",\"text\":\"x\","
                    "\"font\":\"tiny\",\"display_until\":\"1\"}]}"},
            "/api/display/draw", 400, "{\"error\":\"Nothing to display\"}\n"},
    });
    // 04:05:06Z is 05:05:06 at Berlin's winter offset of +01:00. The prefix ends after the first
    // digit of the minutes, so the clock may run on to 05:09:59 before this fails.
    const CurlReply time = curl({}, "/api/time");
    EXPECT_EQ(time.body.rfind("{\"timestamp\":\"2031-02-03T05:0", 0), 0u) << time.body;
    const CurlReply status = curl({}, "/api/update/status");
    EXPECT_EQ(status.status, 200);
    EXPECT_NE(status.body.find("\"available_version\""), std::string::npos) << status.body;
}

/* A clear ends the canvas app; a draw right behind it (pipelined on the clear's connection, so
 * that no tick passes between the two) starts a new one instead of reaching the one ending. */
TEST_F(HttpApiServicesOverUsbTest, ADrawRightAfterAClearIsDrawn) {
    const std::string body =
        "{\"application_name\":\"curl\",\"elements\":[{\"id\":\"t\",\"type\":\"text\",\"text\":\"x\",\"font\":\"tiny\"}]}";
    // This draw has to succeed first: without a running canvas app the clear below would have
    // nothing to end, and the test would prove nothing.
    const CurlReply first = curl({"-HContent-Type: application/json", "--data", body}, "/api/display/draw");
    ASSERT_EQ(first.status, 200) << first.body << "\n" << sim_->output();
    TcpStream stream(sim_->http_port());
    ASSERT_TRUE(stream.connected());
    // Both requests leave in one send. Only the second asks for the connection to be closed: on
    // the first, that header would end the connection before the draw was answered. The length is
    // taken from the body, so the text can be changed freely.
    ASSERT_TRUE(stream.send("DELETE /api/display/draw HTTP/1.1\r\n\r\nPOST /api/display/draw HTTP/1.1\r\n"
                            "Content-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\n\r\n" + body));
    std::string replies;
    // The replies may arrive in pieces, so they are gathered until the device closes the
    // connection, which is the sign that both have been sent.
    ASSERT_TRUE(sim_->step_until([&] {
        stream.wait(std::chrono::milliseconds(10));
        replies += stream.take();
        return stream.closed();
    }, 10000)) << replies << "\n" << sim_->output();
    // The first status line stands at position 0; searching from 1 finds the start of the second
    // reply.
    const size_t second = replies.find("HTTP/1.1 ", 1);
    ASSERT_NE(second, std::string::npos) << replies;
    EXPECT_EQ(replies.rfind("HTTP/1.1 200 ", 0), 0u) << replies;
    // "HTTP/1.1 200 " is 13 characters long, so exactly the second status line's beginning is
    // compared.
    EXPECT_EQ(replies.substr(second, 13), "HTTP/1.1 200 ") << replies << "\n" << sim_->output();
}

// The status body is expected with its line breaks and tabs, unlike the compact answers elsewhere,
// so a change in how the JSON is printed fails here even if its values stay the same.
TEST_F(HttpApiServicesOverUsbTest, BleAdvertisingOnAndOff) {
    check({
        {{"-X", "POST"}, "/api/ble/enable", 200, "{\"result\":\"OK\"}\n"},
        {{}, "/api/ble/status", 200, "{\n\t\"status\":\t\"enabled\"\n}\n"},
        {{"-X", "POST"}, "/api/ble/disable", 200, "{\"result\":\"OK\"}\n"},
        {{}, "/api/ble/status", 200, "{\n\t\"status\":\t\"disabled\"\n}\n"},
        {{"-X", "DELETE"}, "/api/ble/pairing", 200, "{\"result\":\"OK\"}\n"},
    });
}

TEST_F(HttpApiServicesOverUsbTest, SmartHomePairingAndSwitchOnTheMatterNode) {
    const std::string json = "-HContent-Type: application/json";
    /* The service answers once the co-processor's node has been initialised. */
    CurlReply pairing;
    // 503 and other answers are simply asked again; the reply that ends the wait is checked below
    // for a node that has never been paired. That check must come before a pairing window is
    // opened.
    ASSERT_TRUE(sim_->step_until([&] {
        pairing = curl({}, "/api/smart_home/pairing");
        return pairing.status == 200;
    }, 20000, 100)) << pairing.status << " " << pairing.body << "\n" << sim_->output();
    EXPECT_EQ(pairing.body, "{\"fabric_count\":0,\"latest_pairing_status\":{\"value\":\"never_started\"}}\n");
    // Both refused bodies are sent while the switch is off, and the first asks for on. The last
    // read of false therefore shows that its valid half was not applied either.
    check({
        {{json, "--data", "{\"state\":true}"}, "/api/smart_home/switch", 200, "{\"result\":\"OK\"}\n"},
        {{}, "/api/smart_home/switch", 200, "{\"state\":true}\n"},
        {{json, "--data", "{\"state\":false,\"startup\":\"toggle\"}"}, "/api/smart_home/switch", 200,
            "{\"result\":\"OK\"}\n"},
        {{}, "/api/smart_home/switch", 200, "{\"state\":false}\n"},
        /* A start-up mode that is none of the four changes nothing, the switch included. */
        {{json, "--data", "{\"state\":true,\"startup\":\"sometimes\"}"}, "/api/smart_home/switch", 400,
            "{\"error\":\"Bad Request\"}\n"},
        {{json, "--data", "{}"}, "/api/smart_home/switch", 400, "{\"error\":\"Bad Request\"}\n"},
        {{}, "/api/smart_home/switch", 200, "{\"state\":false}\n"},
    });
    /* The device answers once its frames have left for the co-processor, which takes them in
     * on its own thread: the node shows them a moment later. The frames arrive in order, so the
     * last one's start-up mode means the state frames before it are in too. */
    HttpReply node;
    // Read from the panel's side, not through the device's API, so it shows what reached the node.
    // The "toggle" sent above appears there as mode 2.
    EXPECT_TRUE(sim_->step_until([&] {
        node = http_request(sim_->panel_port(), "GET", "/api/matter");
        return node.body.find("\"startup_mode\":2") != std::string::npos;
    }, 2000, 10)) << node.body;
    EXPECT_NE(node.body.find("\"switch\":\"off\""), std::string::npos) << node.body;

    /* A window's codes commission the panel's controller, which then drives the switch. */
    const CurlReply window = curl({"-X", "POST"}, "/api/smart_home/pairing");
    ASSERT_EQ(window.status, 200) << window.body;
    // The parsed tree belongs to this test, and the three items found in it are only pointers into
    // it; they are valid until cJSON_Delete.
    cJSON* codes = cJSON_Parse(window.body.c_str());
    ASSERT_NE(codes, nullptr) << window.body;
    const cJSON* until = cJSON_GetObjectItemCaseSensitive(codes, "available_until");
    const cJSON* qr = cJSON_GetObjectItemCaseSensitive(codes, "qr_code");
    const cJSON* manual = cJSON_GetObjectItemCaseSensitive(codes, "manual_code");
    // Checked before valuestring is used, which is null for an item that is not a string. A
    // missing item fails here too, since cJSON_IsString is false for null.
    ASSERT_TRUE(cJSON_IsString(until) && cJSON_IsString(qr) && cJSON_IsString(manual)) << window.body;
    EXPECT_EQ(window.body.rfind("{\"available_until\":\"", 0), 0u) << window.body;
    // The time is sent as text. Text that is no number converts to 0 and so fails the comparison
    // as well.
    EXPECT_GT(std::strtoull(until->valuestring, nullptr, 10), 900000ull) << window.body;
    EXPECT_EQ(std::string(qr->valuestring).rfind("MT:", 0), 0u) << window.body;
    // Copied because the tree is deleted on the next line, while the code is still needed for the
    // commissioning request.
    const std::string manual_code = manual->valuestring;
    cJSON_Delete(codes);
    HttpReply commissioned = http_request(sim_->panel_port(), "POST", "/api/matter/commission",
        "{\"code\":\"" + manual_code + "\"}");
    // Position 1 is directly behind the opening brace, so the result must be the first member of
    // the answer.
    EXPECT_EQ(commissioned.body.find("\"result\":\"ok\""), 1u) << commissioned.body;
    ASSERT_TRUE(sim_->step_until([&] {
        pairing = curl({}, "/api/smart_home/pairing");
        return pairing.body.find("completed_successfully") != std::string::npos;
    }, 5000, 100)) << pairing.body;
    // The count has gone from 0 to 1. The comparison stops before the timestamp's value, which
    // differs from run to run.
    EXPECT_EQ(pairing.body.rfind("{\"fabric_count\":1,\"latest_pairing_status\":{\"value\":"
                                 "\"completed_successfully\",\"timestamp\":", 0), 0u) << pairing.body;
    // The switch was last read as off, so the wait for true below can only end once the panel's
    // command has come through to the device.
    EXPECT_EQ(http_request(sim_->panel_port(), "POST", "/api/matter/switch", "{\"on\":true}").status, 200);
    CurlReply state;
    EXPECT_TRUE(sim_->step_until([&] {
        state = curl({}, "/api/smart_home/switch");
        return state.body == "{\"state\":true}\n";
    }, 5000, 100)) << state.body;

    /* A node that does not answer, or has no codes to give: the smart home is unavailable. */
    ASSERT_EQ(http_request(sim_->panel_port(), "POST", "/api/matter/fault", "{\"name\":\"silent\",\"on\":true}").status, 200);
    check({{{"-X", "POST"}, "/api/smart_home/pairing", 503, "{\"error\":\"Smart home unavailable\"}\n"}});
    // The first fault is taken back before the second is set, so each 503 has a single cause.
    ASSERT_EQ(http_request(sim_->panel_port(), "POST", "/api/matter/fault", "{\"name\":\"silent\",\"on\":false}").status, 200);
    ASSERT_EQ(http_request(sim_->panel_port(), "POST", "/api/matter/fault", "{\"name\":\"unprovisioned\",\"on\":true}").status, 200);
    check({{{"-X", "POST"}, "/api/smart_home/pairing", 503, "{\"error\":\"Smart home unavailable\"}\n"}});
    // The node must be back in order before the factory reset, which is expected to succeed.
    ASSERT_EQ(http_request(sim_->panel_port(), "POST", "/api/matter/fault", "{\"name\":\"unprovisioned\",\"on\":false}").status, 200);

    /* The factory reset's answer leaves before the device restarts. */
    check({{{"-X", "DELETE"}, "/api/smart_home/pairing", 200, "{\"result\":\"OK\"}\n"}});
    // Counts the start-up lines in the whole output so far. The lines are kept in a local vector
    // so that begin and end belong to the same one.
    auto starts = [&] {
        const std::vector<std::string> lines = sim_->lines();
        return std::count_if(lines.begin(), lines.end(),
            [](const std::string& line) { return line.find("Startup complete") != std::string::npos; });
    };
    // Still one start right after the answer: the reset was acknowledged before the device came up
    // again. The wait below then needs the second.
    EXPECT_EQ(starts(), 1);
    EXPECT_TRUE(sim_->step_until([&] { return starts() == 2; }, 20000, 100)) << sim_->output();
}

/* Every operation of the description, sent to a device whose services are all its own: each
 * answer has a status the description gives for it and a body valid against its schema. A few
 * cannot succeed here and are sent for their refusal (see kNotSucceeding); the WebSocket upgrade
 * is the status stream's own test's. */
TEST_F(HttpApiServicesOverUsbTest, EveryOperationAnswersAsItsDescriptionSays) {
    const std::string json = "-HContent-Type: application/json";
    const std::string sound = state_.path() + "/tone.snd";
    // The same 4410 zero bytes serve as the sound to play, the file to store and, in POST
    // /api/update, a body that is not a bundle.
    std::ofstream(sound, std::ios::binary) << std::string(4410, '\0');
    const std::string app = "{\"theme\":\"zolt\",\"show_work_phase_only\":false,\"trigger_smart_home\":true}";
    // The order of the rows matters: the sound is uploaded before it is played and deleted
    // afterwards, the stored file is written before it is read, and the snapshot is read before
    // and after the PUT. A new row belongs after whatever it relies on.
    const struct {
        std::vector<std::string> options;
        std::string path;
    } requests[] = {
        {{}, "/api/version"},
        {{}, "/api/transport"},
        {{}, "/api/access"},
        {{"-X", "POST"}, "/api/access?mode=disabled"},
        {{}, "/api/status"},
        {{}, "/api/status/device"},
        {{}, "/api/status/firmware"},
        {{}, "/api/status/system"},
        {{}, "/api/status/power"},
        {{}, "/api/name"},
        {{json, "--data", "{\"name\":\"Desk 4\"}"}, "/api/name"},
        {{"-X", "POST"}, "/api/input?key=ok"},
        {{json, "--data", "{\"application_name\":\"curl\",\"elements\":[{\"id\":\"t\",\"type\":\"text\",\"text\":\"x\","
                          "\"font\":\"tiny\",\"display\":\"back\"}]}"},
            "/api/display/draw"},
        {{"-X", "DELETE"}, "/api/display/draw?application_name=curl"},
        {{"-X", "POST"}, "/api/display/brightness?value=40"},
        {{}, "/api/display/brightness"},
        {{}, "/api/screen?display=0"},
        {{"-X", "POST"}, "/api/audio/volume?volume=30"},
        {{}, "/api/audio/volume"},
        {{"--data-binary", "@" + sound}, "/api/assets/upload?application_name=curl&file=tone.snd"},
        {{json, "--data", "{\"application_name\":\"curl\",\"path\":\"tone.snd\"}"}, "/api/audio/play"},
        {{"-X", "DELETE"}, "/api/audio/play"},
        {{"-X", "DELETE"}, "/api/assets/upload?application_name=curl"},
        {{"--data-binary", "@" + sound}, "/api/storage/write?path=/ext/schema/tone.snd"},
        {{}, "/api/storage/read?path=/ext/schema/tone.snd"},
        {{"-X", "POST"}, "/api/storage/mkdir?path=/ext/schema/sub"},
        {{"-X", "POST"}, "/api/storage/rename?path=/ext/schema/sub&new_path=/ext/schema/dir"},
        {{}, "/api/storage/list?path=/ext/schema"},
        {{}, "/api/storage/status"},
        {{"-X", "DELETE"}, "/api/storage/remove?path=/ext/schema"},
        {{}, "/api/wifi/status"},
        {{}, "/api/wifi/networks"},
        {{json, "--data", "{\"ssid\":\"ZoltNet\",\"password\":\"zoltbar-sim\",\"security\":\"WPA2\","
                          "\"ip_config\":{\"ip_method\":\"dhcp\"}}"},
            "/api/wifi/connect"},
        {{}, "/api/wifi/status"},
        {{"-X", "POST"}, "/api/wifi/disconnect"},
        {{}, "/api/zolt/snapshot"},
        {{"-X", "PUT", json, "--data",
             "{\"snapshot\":{\"type\":\"INTERVAL\",\"card_id\":\"00000000-0000-0000-0000-000000000000\","
             "\"is_paused\":true,\"current_interval\":1,\"current_interval_time_total_ms\":300000,"
             "\"current_interval_time_left_ms\":120000,\"interval_settings\":{\"type\":\"INTERVAL\","
             "\"interval_work_ms\":1200000,\"interval_rest_ms\":300000,\"interval_work_cycles_count\":3,"
             "\"is_autostart_enabled\":false},\"zolt_bar_settings\":" + app + "},\"snapshot_timestamp_ms\":4102444800000}"},
            "/api/zolt/snapshot"},
        {{}, "/api/zolt/snapshot"}, /* the run handed over, in the device's words */
        {{}, "/api/zolt/profiles/zolt"},
        {{"-X", "PUT", json, "--data",
             "{\"sort_order\":-1,\"title\":\"ZEN\",\"id\":\"00000000-0000-0000-0000-000000000001\",\"timer_settings\":"
             "{\"type\":\"SIMPLE\",\"total_time_ms\":600000},\"zolt_bar_settings\":" + app +
             ",\"profile_timestamp_ms\":4102444800000}"},
            "/api/zolt/profiles/custom"},
        {{}, "/api/zolt/profiles/custom"},
        {{"-X", "POST"}, "/api/time/timestamp?timestamp=2031-02-03T04:05:06Z"},
        {{}, "/api/time"},
        {{"-X", "POST"}, "/api/time/timezone?timezone=Berlin"},
        {{}, "/api/time/timezone"},
        {{}, "/api/time/tzlist"},
        {{"--data-binary", "@" + sound}, "/api/update"},
        {{"-X", "POST"}, "/api/update/check"},
        {{}, "/api/update/status"},
        {{}, "/api/update/changelog?version=9.9.9"},
        {{"-X", "POST"}, "/api/update/install?version=9.9.9"},
        {{"-X", "POST"}, "/api/update/abort_download"},
        {{json, "--data", "{\"is_enabled\":true,\"interval_start\":\"2:30\",\"interval_end\":\"04:00\"}"},
            "/api/update/autoupdate"},
        {{}, "/api/update/autoupdate"},
        {{}, "/api/account/info"},
        {{}, "/api/account/status"},
        {{"-X", "POST"}, "/api/account/link"},
        {{}, "/api/account/backend"},
        {{"-X", "PUT", json, "--data", "{\"server_url\":\"default\",\"client_cert_type\":\"default\",\"ignore_server_cert\":false}"},
            "/api/account/backend"},
        {{"-X", "DELETE"}, "/api/account"},
        {{"-X", "POST"}, "/api/ble/enable"},
        {{}, "/api/ble/status"},
        {{"-X", "POST"}, "/api/ble/disable"},
        {{"-X", "DELETE"}, "/api/ble/pairing"},
        {{}, "/api/smart_home/pairing"},
        {{"-X", "POST"}, "/api/smart_home/pairing"},
        {{json, "--data", "{\"state\":true,\"startup\":\"last\"}"}, "/api/smart_home/switch"},
        {{}, "/api/smart_home/switch"},
    };
    /* Without a bundle, an update server, the cloud or a wish to lose the device's pairings. */
    const std::set<std::string> kNotSucceeding = {"POST /api/update", "POST /api/update/check",
        "GET /api/update/changelog", "POST /api/update/install", "POST /api/account/link"};
    // Both sets hold the description's own method and path, not the request's text:
    // "/api/update/changelog?version=9.9.9" is entered as "GET /api/update/changelog". Several
    // requests to one operation thus share one entry.
    std::set<std::string> succeeded, sent;
    for(const auto& request : requests) {
        const std::string method = method_of(request.options);
        const OpenApiDocument::Operation* op = doc_.find(method, request.path);
        // Every row must be a described operation; a misspelt path stops the test here and does
        // not slip by unchecked.
        ASSERT_NE(op, nullptr) << method << " " << request.path;
        const std::string name = op->method + " " + op->path;
        CurlReply reply;
        /* A resource answers 503 until its service has made its record (the GUI, the smart-home
         * node and the radio come up after the web server). */
        ASSERT_TRUE(sim_->step_until([&] {
            // A failed curl run also ends the wait, so it is reported by the next assertion at
            // once and not after the full time. A request is repeated only while the answer is
            // 503.
            reply = curl(request.options, request.path);
            return reply.exit_code != 0 || reply.status != 503;
        }, 20000, 100)) << name << "\n" << sim_->output();
        ASSERT_EQ(reply.exit_code, 0) << name << "\n" << reply.err << "\n" << sim_->output();
        EXPECT_EQ(doc_.check_answer(method, request.path, reply.status, reply.content_type, reply.body), "");
        /* A JSON body the device took fits the request's schema too. */
        const auto data = std::find(request.options.begin(), request.options.end(), "--data");
        // Each lookup gives null for a null object, so an operation without a JSON request body
        // ends in a null schema and not in a crash.
        const cJSON* schema = cJSON_GetObjectItemCaseSensitive(
            cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(
                cJSON_GetObjectItemCaseSensitive(op->node, "requestBody"), "content"), "application/json"),
            "schema");
        // Refused bodies are left out, since they need not fit the schema. "--data-binary" is a
        // different word and is not found above, so raw files are never parsed as JSON. In these
        // rows the body is the element right after "--data".
        if(data != request.options.end() && reply.status / 100 == 2) {
            ASSERT_NE(schema, nullptr) << name << " takes a JSON body";
            cJSON* body = cJSON_Parse(data[1].c_str());
            EXPECT_EQ(doc_.check(schema, body, "$"), "") << name;
            cJSON_Delete(body);
        }
        sent.insert(name);
        if(reply.status / 100 == 2) {
            succeeded.insert(name);
        } else {
            // Being on the list permits a refusal but does not demand one: a listed operation that
            // does succeed passes too.
            EXPECT_EQ(kNotSucceeding.count(name), 1u) << name << " answered " << reply.status << " " << reply.body;
        }
        // Lets the device run on a little between requests, so that what one has started can
        // proceed before the next arrives.
        ASSERT_TRUE(sim_->advance(100));
    }
    // The loop above goes from the rows to the description; this one goes back from the
    // description to the rows. An operation newly added to openapi.json fails here until it has a
    // row.
    for(const OpenApiDocument::Operation& op : doc_.operations()) {
        const std::string name = op.method + " " + op.path;
        // An operation without this mark gives null, which cJSON_IsTrue takes as false, so it
        // stays in the check.
        if(cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(op.node, "x-websocket"))) continue;
        /* The factory reset restarts the device: SmartHomePairingAndSwitchOnTheMatterNode ends with it. */
        if(name == "DELETE /api/smart_home/pairing") continue;
        EXPECT_EQ(sent.count(name), 1u) << name << " is not sent";
        if(kNotSucceeding.count(name) == 0) {
            // One success is enough for an operation sent more than once. The expectation does not
            // stop the loop, so a single run names all the operations that are lacking.
            EXPECT_EQ(succeeded.count(name), 1u) << name << " did not succeed";
        }
    }
}

} // namespace
