/* The smart-home resource over the API while the Matter service has no record: a request that
 * asks for nothing valid is refused as such, everything else is unavailable, and each route takes
 * only its own methods. Against the service itself: the curl test over the USB cable. */
#include <string>

#include "http_api_fixture.h"

using namespace web_test;

namespace {

class HttpApiSmartHomeTest : public HttpApiTest {};

constexpr const char* kUnavailable = "{\"error\":\"Smart home unavailable\"}\n";
constexpr const char* kBadRequest = "{\"error\":\"Bad Request\"}\n";

TEST_F(HttpApiSmartHomeTest, WithoutTheServiceOnlyValidRequestsReachIt) {
    struct Case {
        const char* method;
        const char* target;
        const char* body;
        int status;
        const char* reply; /* of anything but a 405 */
        const char* allow; /* of a 405 */
    };
    const Case cases[] = {
        {"GET", "/api/smart_home/pairing", "", 503, kUnavailable, nullptr},
        {"POST", "/api/smart_home/pairing", "", 503, kUnavailable, nullptr},
        {"DELETE", "/api/smart_home/pairing", "", 503, kUnavailable, nullptr},
        {"GET", "/api/smart_home/switch", "", 503, kUnavailable, nullptr},
        {"POST", "/api/smart_home/switch", R"({"state":true})", 503, kUnavailable, nullptr},
        {"POST", "/api/smart_home/switch", R"({"startup":"last"})", 503, kUnavailable, nullptr},
        {"POST", "/api/smart_home/switch", R"({"state":false,"startup":"toggle"})", 503, kUnavailable, nullptr},
        /* Nothing asked for, or a value that is none of the allowed ones: nothing is changed. */
        {"POST", "/api/smart_home/switch", "", 400, kBadRequest, nullptr},
        {"POST", "/api/smart_home/switch", "{}", 400, kBadRequest, nullptr},
        {"POST", "/api/smart_home/switch", "[true]", 400, kBadRequest, nullptr},
        {"POST", "/api/smart_home/switch", "{\"state\":", 400, kBadRequest, nullptr},
        {"POST", "/api/smart_home/switch", R"({"state":"on"})", 400, kBadRequest, nullptr},
        {"POST", "/api/smart_home/switch", R"({"state":1})", 400, kBadRequest, nullptr},
        {"POST", "/api/smart_home/switch", R"({"startup":"sometimes"})", 400, kBadRequest, nullptr},
        {"POST", "/api/smart_home/switch", R"({"startup":"Off"})", 400, kBadRequest, nullptr},
        {"POST", "/api/smart_home/switch", R"({"state":true,"startup":""})", 400, kBadRequest, nullptr},
        {"POST", "/api/smart_home/switch", R"({"state":true,"startup":3})", 400, kBadRequest, nullptr},
        {"PUT", "/api/smart_home/pairing", "", 405, nullptr, "GET, POST, DELETE"},
        {"DELETE", "/api/smart_home/switch", "", 405, nullptr, "GET, POST"},
    };
    for(const Case& c : cases) {
        const Reply reply = api(c.method, c.target, c.body);
        EXPECT_EQ(reply.status, c.status) << c.method << " " << c.target << " " << c.body;
        if(c.allow == nullptr) {
            EXPECT_EQ(reply.body, c.reply) << c.method << " " << c.target << " " << c.body;
        } else {
            EXPECT_EQ(reply.header("Allow"), c.allow) << c.method << " " << c.target;
        }
    }
    /* Only the two routes themselves. */
    EXPECT_EQ(api("GET", "/api/smart_home/switch/extra").status, 404);
    EXPECT_EQ(api("GET", "/api/smart_home").status, 404);
}

} // namespace
