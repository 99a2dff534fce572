/* The API's description (openapi.json beside the handlers) against the handler tree: every route
 * and method it lists is answered by a resource, not by the web UI's files, and every API node
 * that serves requests has its routes in it. */
#include <cJSON.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "http_api.h"
#include "http_api_fixture.h"

using namespace web_test;

namespace {

class HttpApiOpenApiTest : public HttpApiTest {};

struct Route {
    std::string path;
    std::string method;
    bool websocket; /* "x-websocket": the GET is an upgrade to a WebSocket */
    std::set<int> codes; /* the documented response codes */
    bool secured; /* a security requirement is applied */
};

std::vector<Route> documented_routes() {
    std::ifstream file(ZOLTBAR_OPENAPI_PATH);
    std::stringstream text;
    text << file.rdbuf();
    cJSON* doc = cJSON_Parse(text.str().c_str());
    EXPECT_NE(doc, nullptr) << ZOLTBAR_OPENAPI_PATH;
    std::vector<Route> routes;
    const cJSON* paths = cJSON_GetObjectItemCaseSensitive(doc, "paths");
    const cJSON* path = nullptr;
    cJSON_ArrayForEach(path, paths) {
        const cJSON* method = nullptr;
        cJSON_ArrayForEach(method, path) {
            std::string name = method->string;
            if(name == "parameters") continue;
            for(char& c : name) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
            const bool websocket = cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(method, "x-websocket"));
            std::set<int> codes;
            const cJSON* response = nullptr;
            cJSON_ArrayForEach(response, cJSON_GetObjectItemCaseSensitive(method, "responses")) {
                codes.insert(atoi(response->string));
            }
            const cJSON* security = cJSON_GetObjectItemCaseSensitive(method, "security");
            routes.push_back({path->string, name, websocket, codes, cJSON_GetArraySize(security) > 0});
        }
    }
    cJSON_Delete(doc);
    return routes;
}

TEST_F(HttpApiOpenApiTest, EveryDocumentedRouteIsAResourcesOwn) {
    const std::vector<Route> routes = documented_routes();
    ASSERT_FALSE(routes.empty());
    for(const Route& route : routes) {
        std::string target = route.path;
        const size_t brace = target.find('{');
        if(brace != std::string::npos) target = target.substr(0, brace) + "zolt";
        /* A body that no resource takes as valid, so nothing on the card or the device changes. */
        if(route.websocket) {
            EXPECT_EQ(api(route.method, target, "", kWebSocketUpgradeHeaders).status, 101) << target;
            continue;
        }
        const bool has_body = route.method == "POST" || route.method == "PUT";
        const Reply reply = api(route.method, target, has_body ? "{}" : "");
        EXPECT_NE(reply.status, 0) << route.method << " " << target;
        /* The web UI's files would answer 404 to a GET and 405 to anything else. */
        EXPECT_NE(reply.status, 404) << route.method << " " << target << "\n" << reply.head;
        EXPECT_NE(reply.status, 405) << route.method << " " << target << "\n" << reply.head;
        EXPECT_TRUE(reply.header("Content-Type").rfind("application/json", 0) == 0 || reply.status == 200)
            << route.method << " " << target << "\n" << reply.head;
    }
}

std::string target_of(const Route& route) {
    const size_t brace = route.path.find('{');
    return brace == std::string::npos ? route.path : route.path.substr(0, brace) + "zolt";
}

/* The refusals every operation can meet before its resource runs: the access check over Wi-Fi
 * and the version check. Each is answered in the first pass, so nothing on the device changes. */
TEST_F(HttpApiOpenApiTest, TheCodesOfTheAccessAndVersionChecksAreDocumented) {
    ASSERT_TRUE(run([] {
        StackThread stack;
        set_access("mode=disabled");
    }));
    const std::vector<Route> routes = documented_routes();
    for(const Route& route : routes) {
        const std::string what = route.method + " " + route.path;
        const std::string target = target_of(route);
        const std::string upgrade = route.websocket ? kWebSocketUpgradeHeaders : "";
        EXPECT_TRUE(route.codes.count(503) || route.websocket) << what << " lacks the overload's 503";
        Reply reply;
        ASSERT_TRUE(run([&] {
            StackThread stack;
            reply = request(Via::Wifi, route.method, target, upgrade);
        }));
        if(reply.status == 403) {
            EXPECT_TRUE(route.codes.count(403) && route.secured) << what << " is refused over Wi-Fi";
        } else {
            EXPECT_FALSE(route.secured) << what << " is open, yet documented with a key";
        }
        if(route.path == "/api/version") continue;
        const std::string query = route.websocket ? (target.find('?') == std::string::npos ? "?" : "&") : "";
        for(const auto& [version, status] : {std::pair<const char*, int>{"21.0.0", 405}, {"abc", 400}}) {
            const Reply refused = route.websocket
                                      ? api(route.method, target + query + "x-api-sem-ver=" + version, "", upgrade)
                                      : api(route.method, target, "", std::string("X-API-Sem-Ver: ") + version + "\r\n");
            EXPECT_EQ(refused.status, status) << what << " " << version;
            EXPECT_TRUE(route.codes.count(status)) << what << " lacks " << status;
        }
    }
}

TEST_F(HttpApiOpenApiTest, EveryServingNodeIsDocumented) {
    const std::vector<Route> routes = documented_routes();
    for(size_t i = 0; i < http_api_nodes_count; ++i) {
        const HttpHandler& node = http_api_nodes[i];
        if(node.on_request == nullptr && node.on_headers == nullptr) continue;
        const std::string prefix = std::string("/api/") + node.uri;
        bool found = false;
        for(const Route& route : routes) found = found || route.path.rfind(prefix, 0) == 0;
        EXPECT_TRUE(found) << prefix;
    }
}

} // namespace
