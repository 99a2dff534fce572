/* BLE over the API while the BLE service has no record: every route is unavailable, and each takes
 * only its own method. */
#include <string>

#include "http_api_fixture.h"

using namespace web_test;

namespace {

class HttpApiBleTest : public HttpApiTest {};

TEST_F(HttpApiBleTest, WithoutTheServiceEveryRouteIsUnavailable) {
    struct Case {
        const char* method;
        const char* target;
        int status;
        const char* allow; /* of a 405 */
    };
    const Case cases[] = {
        {"POST", "/api/ble/enable", 503, nullptr},
        {"POST", "/api/ble/disable", 503, nullptr},
        {"GET", "/api/ble/status", 503, nullptr},
        {"DELETE", "/api/ble/pairing", 503, nullptr},
        {"GET", "/api/ble/enable", 405, "POST"},
        {"POST", "/api/ble/status", 405, "GET"},
        {"POST", "/api/ble/pairing", 405, "DELETE"},
    };
    for(const Case& c : cases) {
        const Reply reply = api(c.method, c.target);
        EXPECT_EQ(reply.status, c.status) << c.method << " " << c.target;
        if(c.allow == nullptr) {
            EXPECT_EQ(reply.body, "{\"error\":\"BLE service not available\"}\n") << c.target;
        } else {
            EXPECT_EQ(reply.header("Allow"), c.allow) << c.target;
        }
    }
}

} // namespace
