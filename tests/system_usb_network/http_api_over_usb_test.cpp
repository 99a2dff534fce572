/* The API resources from the computer on the USB cable, with curl, one test per group of
 * resources, on the whole simulated device. */
#include <cJSON.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "curl_over_usb_fixture.h"

namespace {

class HttpApiOverUsbTest : public CurlOverUsbTest {
protected:
    struct Case {
        std::vector<std::string> options;
        std::string path;
        int status;
        std::string body; /* "*": not checked */
    };

    void check(const std::vector<Case>& cases) {
        for(const Case& c : cases) {
            CurlReply reply = curl(c.options, c.path);
            ASSERT_EQ(reply.exit_code, 0) << c.path << "\n" << reply.err << "\n" << sim_->output();
            EXPECT_EQ(reply.status, c.status) << c.path << "\n" << reply.body;
            if(c.body != "*") {
                EXPECT_EQ(reply.body, c.body) << c.path;
            }
        }
    }
};

/* The size of the bytes a standard base64 text (without padding errors) stands for. */
size_t base64_decoded_size(const std::string& text) {
    size_t padding = 0;
    while(padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
    return text.size() / 4 * 3 - padding;
}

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
    EXPECT_EQ(status.body.rfind("{\"device\":{\"serial_number\":\"", 0), 0u) << status.body;
    EXPECT_NE(status.body.find("},\"power\":{\"state\":\""), std::string::npos) << status.body;
    const CurlReply power = curl({}, "/api/status/power");
    EXPECT_EQ(power.status, 200);
    /* The readings move between two requests; the keys and their order do not. */
    EXPECT_EQ(power.body.rfind("{\"state\":\"", 0), 0u) << power.body;
    size_t at = 0;
    for(const char* key : {"\"battery_charge\":", "\"battery_voltage\":", "\"battery_current\":", "\"usb_voltage\":"}) {
        at = power.body.find(key, at);
        EXPECT_NE(at, std::string::npos) << key << " in " << power.body;
    }
}

TEST_F(HttpApiOverUsbTest, StorageWriteReadListAndRemove) {
    const std::string file = state_.path() + "/upload.bin";
    std::string content;
    for(int i = 0; i < 5000; ++i) content.push_back(static_cast<char>(i * 7));
    std::ofstream(file, std::ios::binary) << content;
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
    EXPECT_TRUE(read.body == content) << read.body.size();
    check({
        {{"-X", "DELETE"}, "/api/storage/remove?path=/ext/curl", 200, "{\"result\":\"OK\"}\n"},
        {{}, "/api/storage/list?path=/ext/curl", 400, "{\"error\":\"Bad Request\"}\n"},
        {{"--data-binary", "@" + file}, "/api/assets/upload?application_name=curl&file=a.bin", 200,
            "{\"result\":\"OK\"}\n"},
        {{"-X", "DELETE"}, "/api/assets/upload?application_name=curl", 200, "{\"result\":\"OK\"}\n"},
    });
}

TEST_F(HttpApiOverUsbTest, ScreenBrightnessAndVolume) {
    /* The link can be up before the GUI has started (503 until its record exists). */
    CurlReply back;
    ASSERT_TRUE(sim_->step_until([&] {
        back = curl({}, "/api/screen?display=1");
        return back.status == 200;
    }, 5000, 100)) << back.status << " " << back.body << "\n" << sim_->output();
    EXPECT_EQ(back.content_type, "image/bmp");
    ASSERT_GE(back.body.size(), 2u);
    EXPECT_EQ(back.body.substr(back.body.size() - 2), "\r\n");
    EXPECT_EQ(base64_decoded_size(back.body.substr(0, back.body.size() - 2)), 6400u);
    const CurlReply front = curl({}, "/api/screen?display=0");
    EXPECT_EQ(base64_decoded_size(front.body.substr(0, front.body.size() - 2)), 3456u);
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

class HttpApiServicesOverUsbTest : public HttpApiOverUsbTest {};

TEST_F(HttpApiServicesOverUsbTest, TimeUpdateAccountAndDrawing) {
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
    const CurlReply first = curl({"-HContent-Type: application/json", "--data", body}, "/api/display/draw");
    ASSERT_EQ(first.status, 200) << first.body << "\n" << sim_->output();
    TcpStream stream(sim_->http_port());
    ASSERT_TRUE(stream.connected());
    ASSERT_TRUE(stream.send("DELETE /api/display/draw HTTP/1.1\r\n\r\nPOST /api/display/draw HTTP/1.1\r\n"
                            "Content-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\n\r\n" + body));
    std::string replies;
    ASSERT_TRUE(sim_->step_until([&] {
        stream.wait(std::chrono::milliseconds(10));
        replies += stream.take();
        return stream.closed();
    }, 10000)) << replies << "\n" << sim_->output();
    const size_t second = replies.find("HTTP/1.1 ", 1);
    ASSERT_NE(second, std::string::npos) << replies;
    EXPECT_EQ(replies.rfind("HTTP/1.1 200 ", 0), 0u) << replies;
    EXPECT_EQ(replies.substr(second, 13), "HTTP/1.1 200 ") << replies << "\n" << sim_->output();
}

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
    ASSERT_TRUE(sim_->step_until([&] {
        pairing = curl({}, "/api/smart_home/pairing");
        return pairing.status == 200;
    }, 20000, 100)) << pairing.status << " " << pairing.body << "\n" << sim_->output();
    EXPECT_EQ(pairing.body, "{\"fabric_count\":0,\"latest_pairing_status\":{\"value\":\"never_started\"}}\n");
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
    HttpReply node = http_request(sim_->panel_port(), "GET", "/api/matter");
    EXPECT_NE(node.body.find("\"switch\":\"off\""), std::string::npos) << node.body;
    EXPECT_NE(node.body.find("\"startup_mode\":2"), std::string::npos) << node.body;

    /* A window's codes commission the panel's controller, which then drives the switch. */
    const CurlReply window = curl({"-X", "POST"}, "/api/smart_home/pairing");
    ASSERT_EQ(window.status, 200) << window.body;
    cJSON* codes = cJSON_Parse(window.body.c_str());
    ASSERT_NE(codes, nullptr) << window.body;
    const cJSON* until = cJSON_GetObjectItemCaseSensitive(codes, "available_until");
    const cJSON* qr = cJSON_GetObjectItemCaseSensitive(codes, "qr_code");
    const cJSON* manual = cJSON_GetObjectItemCaseSensitive(codes, "manual_code");
    ASSERT_TRUE(cJSON_IsString(until) && cJSON_IsString(qr) && cJSON_IsString(manual)) << window.body;
    EXPECT_EQ(window.body.rfind("{\"available_until\":\"", 0), 0u) << window.body;
    EXPECT_GT(std::strtoull(until->valuestring, nullptr, 10), 900000ull) << window.body;
    EXPECT_EQ(std::string(qr->valuestring).rfind("MT:", 0), 0u) << window.body;
    const std::string manual_code = manual->valuestring;
    cJSON_Delete(codes);
    HttpReply commissioned = http_request(sim_->panel_port(), "POST", "/api/matter/commission",
        "{\"code\":\"" + manual_code + "\"}");
    EXPECT_EQ(commissioned.body.find("\"result\":\"ok\""), 1u) << commissioned.body;
    ASSERT_TRUE(sim_->step_until([&] {
        pairing = curl({}, "/api/smart_home/pairing");
        return pairing.body.find("completed_successfully") != std::string::npos;
    }, 5000, 100)) << pairing.body;
    EXPECT_EQ(pairing.body.rfind("{\"fabric_count\":1,\"latest_pairing_status\":{\"value\":"
                                 "\"completed_successfully\",\"timestamp\":", 0), 0u) << pairing.body;
    EXPECT_EQ(http_request(sim_->panel_port(), "POST", "/api/matter/switch", "{\"on\":true}").status, 200);
    CurlReply state;
    EXPECT_TRUE(sim_->step_until([&] {
        state = curl({}, "/api/smart_home/switch");
        return state.body == "{\"state\":true}\n";
    }, 5000, 100)) << state.body;

    /* A node that does not answer, or has no codes to give: the smart home is unavailable. */
    ASSERT_EQ(http_request(sim_->panel_port(), "POST", "/api/matter/fault", "{\"name\":\"silent\",\"on\":true}").status, 200);
    check({{{"-X", "POST"}, "/api/smart_home/pairing", 503, "{\"error\":\"Smart home unavailable\"}\n"}});
    ASSERT_EQ(http_request(sim_->panel_port(), "POST", "/api/matter/fault", "{\"name\":\"silent\",\"on\":false}").status, 200);
    ASSERT_EQ(http_request(sim_->panel_port(), "POST", "/api/matter/fault", "{\"name\":\"unprovisioned\",\"on\":true}").status, 200);
    check({{{"-X", "POST"}, "/api/smart_home/pairing", 503, "{\"error\":\"Smart home unavailable\"}\n"}});
    ASSERT_EQ(http_request(sim_->panel_port(), "POST", "/api/matter/fault", "{\"name\":\"unprovisioned\",\"on\":false}").status, 200);

    /* The factory reset's answer leaves before the device restarts. */
    check({{{"-X", "DELETE"}, "/api/smart_home/pairing", 200, "{\"result\":\"OK\"}\n"}});
    auto starts = [&] {
        const std::vector<std::string> lines = sim_->lines();
        return std::count_if(lines.begin(), lines.end(),
            [](const std::string& line) { return line.find("Startup complete") != std::string::npos; });
    };
    EXPECT_EQ(starts(), 1);
    EXPECT_TRUE(sim_->step_until([&] { return starts() == 2; }, 20000, 100)) << sim_->output();
}

} // namespace
