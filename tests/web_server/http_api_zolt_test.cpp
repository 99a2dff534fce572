/* The Zolt timer's resource while the timer service has no record: what is refused before the
 * service is asked, and the 503 of what needs it. */
#include "http_api_fixture.h"

using namespace web_test;

namespace {

class HttpApiZoltTest : public HttpApiTest {};

TEST_F(HttpApiZoltTest, SlotNamesAndBodiesAreCheckedBeforeTheService) {
    const auto error = [](const char* text) { return std::string("{\"error\":\"") + text + "\"}\n"; };
    struct Case {
        const char* method;
        const char* target;
        const char* body;
        int status;
        std::string reply;
    };
    const Case cases[] = {
        {"PUT", "/api/zolt/profiles/other", "{}", 400, error("Invalid profile slot name")},
        {"GET", "/api/zolt/profiles/", "", 400, error("Invalid profile slot name")},
        {"PUT", "/api/zolt/profiles/zolt", "not json", 400, error("Failed to parse profile")},
        {"PUT", "/api/zolt/profiles/custom", "{\"a\":1}", 400, error("Failed to parse profile")},
        {"PUT", "/api/zolt/snapshot", "[]", 400, error("Failed to parse snapshot")},
        {"PUT", "/api/zolt/snapshot", "", 400, error("Failed to parse snapshot")},
        {"GET", "/api/zolt/snapshot", "", 503, error("Zolt timer not available")},
        /* The snapshot node takes whatever follows its name. */
        {"GET", "/api/zolt/snapshot/latest", "", 503, error("Zolt timer not available")},
        {"GET", "/api/zolt/profiles/zolt", "", 503, error("Zolt timer not available")},
        {"DELETE", "/api/zolt/snapshot", "", 405, error("Method Not Allowed")},
    };
    for(const Case& c : cases) {
        const Reply reply = api(c.method, c.target, c.body);
        EXPECT_EQ(reply.status, c.status) << c.method << " " << c.target;
        EXPECT_EQ(reply.body, c.reply) << c.method << " " << c.target;
    }
}

} // namespace
