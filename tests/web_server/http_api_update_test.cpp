/* Updates over the API with the updater itself: the status report, what is refused while no
 * update is available, the auto-update window, and bundle uploads that are refused, broken off
 * or not bundles at all. */
#include <string>

#include "fake_power_service.h"
#include "heap_leak_check.h"
#include "http_api_services_fixture.h"
#include "mivo/core/kernel.h"

using namespace web_test;

namespace {

const char* const kOk = "{\"result\":\"OK\"}\n";
const char* const kBad = "{\"error\":\"Bad Request\"}\n";

std::string error(const char* text) {
    return std::string("{\"error\":\"") + text + "\"}\n";
}

/* The keys of `body` appear in this order. */
void expect_in_order(const std::string& body, const std::vector<std::string>& keys) {
    size_t at = 0;
    for(const std::string& key : keys) {
        const size_t found = body.find("\"" + key + "\":", at);
        ASSERT_NE(found, std::string::npos) << key << " after " << at << " in " << body;
        at = found;
    }
}

/* One raw request on a connection of its own; `close_early` closes it after sending. */
Reply raw(const std::string& bytes, bool close_early = false) {
    Reply reply;
    EXPECT_TRUE(run([&] {
        StackThread stack;
        {
            Client client(Via::Usb);
            client.send(bytes);
            if(!close_early) reply = client.read_reply(20000);
            mivo_delay_ms(20);
        }
        mivo_delay_ms(50);
    }));
    return reply;
}

class HttpApiUpdateTest : public HttpApiServicesTest {};

TEST_F(HttpApiUpdateTest, RequestsWithoutAnAvailableUpdate) {
    struct Case {
        const char* method;
        std::string target;
        int status;
        std::string body;
    };
    const Case cases[] = {
        {"GET", "/api/update/changelog", 400, error("Version parameter missing")},
        {"GET", "/api/update/changelog?version=9.9.9", 400, error("Changelog not available")},
        {"POST", "/api/update/install", 400, error("Version parameter missing")},
        {"POST", "/api/update/install?version=9.9.9", 400, error("Update not available")},
        {"POST", "/api/update/install?version=" + std::string(64, '9'), 400, kBad},
        {"POST", "/api/update/abort_download", 200, kOk},
        {"GET", "/api/update", 405, error("Method Not Allowed")},
        {"POST", "/api/update/other", 400, kBad},
        {"GET", "/api/update/check", 405, error("Method Not Allowed")},
    };
    for(const Case& c : cases) {
        const Reply reply = api(c.method, c.target);
        EXPECT_EQ(reply.status, c.status) << c.method << " " << c.target;
        EXPECT_EQ(reply.body, c.body) << c.method << " " << c.target;
    }
    EXPECT_EQ(api("GET", "/api/update").header("Allow"), "POST");

    const Reply status = api("GET", "/api/update/status");
    ASSERT_EQ(status.status, 200);
    expect_in_order(status.body, {"install", "is_allowed", "event", "action", "status", "detail", "download",
        "speed_bytes_per_sec", "received_bytes", "total_bytes", "check", "available_version", "event", "status"});
    EXPECT_NE(status.body.find("\"is_allowed\":\ttrue"), std::string::npos) << status.body;
    EXPECT_EQ(status.body.back(), '\n');
}

TEST_F(HttpApiUpdateTest, TheAutoUpdateWindowTakesOnlyWellFormedValues) {
    ASSERT_EQ(api("POST", "/api/update/autoupdate",
                  "{\"is_enabled\":true,\"interval_start\":\"1:05\",\"interval_end\":\"23:59\"}")
                  .body,
        kOk);
    const std::string window = "{\n\t\"is_enabled\":\ttrue,\n\t\"interval_start\":\t\"01:05\",\n\t\"interval_end\":\t\"23:59\"\n}\n";
    EXPECT_EQ(api("GET", "/api/update/autoupdate").body, window);
    /* The status report follows the updater's flag. */
    EXPECT_NE(api("GET", "/api/status/system").body.find("\"auto_update_enabled\":true}"), std::string::npos);
    const char* const refused[] = {
        "{\"interval_start\":\"24:00\"}", "{\"interval_end\":\"12:60\"}", "{\"interval_start\":\"-1:00\"}",
        "{\"interval_start\":\"12:5x\"}", "{\"interval_start\":\"12\"}", "{\"interval_start\":\"12: 5\"}",
        "{\"interval_start\":720}", "{\"is_enabled\":\"no\",\"interval_start\":\"02:00\"}",
        "{\"is_enabled\":false,\"interval_end\":\"25:00\"}", "[true]", "not json", "",
    };
    for(const char* body : refused) {
        const Reply reply = api("POST", "/api/update/autoupdate", body);
        EXPECT_EQ(reply.status, 400) << body;
        EXPECT_EQ(reply.body, kBad) << body;
        EXPECT_EQ(api("GET", "/api/update/autoupdate").body, window) << body;
    }
    /* Only the flag changes. */
    ASSERT_EQ(api("POST", "/api/update/autoupdate", "{\"is_enabled\":false}").body, kOk);
    EXPECT_EQ(api("GET", "/api/update/autoupdate").body,
        "{\n\t\"is_enabled\":\tfalse,\n\t\"interval_start\":\t\"01:05\",\n\t\"interval_end\":\t\"23:59\"\n}\n");
    EXPECT_NE(api("GET", "/api/status/system").body.find("\"auto_update_enabled\":false}"), std::string::npos);
}

TEST_F(HttpApiUpdateTest, BundleUploadsThatCannotInstallLeaveNoBundleAndNoSession) {
    /* The updater's session keeps 16 bytes more for good once the clock or its settings have
     * changed in an earlier test (seen in the updater's own tests too; not the upload's). */
    mivo_test::allow_heap_growth("the updater's session after an earlier test changed its clock or settings");
    const std::string head = "POST /api/update HTTP/1.1\r\n";
    struct Case {
        const char* what;
        std::string bytes;
        bool close_early;
        int status; /* 0: the connection is gone before a reply */
        std::string body;
    };
    const Case cases[] = {
        {"200 MiB announced", head + "Content-Length: 209715200\r\n\r\n0123", false, 413, error("Payload Too Large")},
        {"nothing announced", head + "Content-Length: 0\r\n\r\n", false, 400, kBad},
        {"no length", head + "\r\n", false, 400, kBad},
        {"broken off", head + "Content-Length: 1000\r\n\r\n0123456789", true, 0, ""},
        {"not a bundle", head + "Content-Length: 600\r\n\r\n" + std::string(600, 'x'), false, 400,
            error("Failed to unpack tar file")},
    };
    for(const Case& c : cases) {
        const Reply reply = raw(c.bytes, c.close_early);
        EXPECT_EQ(reply.status, c.status) << c.what << "\n" << reply.head << reply.body;
        EXPECT_EQ(reply.body, c.body) << c.what;
        ASSERT_TRUE(run([&] {
            EXPECT_EQ(read_card_file("/ext/update/bundle.tar~"), "<missing>") << c.what;
            if(c.status != 400 || c.body == kBad) {
                EXPECT_EQ(read_card_file("/ext/update/bundle.tar"), "<missing>") << c.what;
            }
            /* No session is left open for the next installation. */
            ASSERT_EQ(updater_session_start(updater()), UpdaterStatusOk) << c.what;
            updater_session_stop(updater());
        }));
    }
    EXPECT_EQ(fake_power_service::reboots(), 0u);
}

} // namespace
