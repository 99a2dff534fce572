/* The API's description (openapi.json beside the handlers) against the handler tree: every route
 * and method it lists is answered by a resource, not by the web UI's files, with a status and a
 * body that the description gives for it; every API node that serves requests has its routes in
 * it; and every JSON body it describes has a schema of its members. */
#include <cJSON.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "http_api.h"
#include "http_api_fixture.h"
#include "openapi_check.h"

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
    const OpenApiDocument doc(ZOLTBAR_OPENAPI_PATH);
    ASSERT_EQ(doc.error(), "");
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
        EXPECT_EQ(doc.check_answer(route.method, target, reply.status, reply.header("Content-Type"), reply.body), "")
            << reply.head;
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

/* The places in `schema` (followed through its "$ref"s) where an object's members are not named:
 * a schema that lets any object through would let every answer pass the checks against it. */
void find_unnamed_members(const OpenApiDocument& doc, const cJSON* schema, const std::string& where,
    std::vector<std::string>* loose) {
    std::string why;
    schema = doc.resolve(schema, &why);
    if(schema == nullptr) {
        loose->push_back(where + ": " + why);
        return;
    }
    const cJSON* type = cJSON_GetObjectItemCaseSensitive(schema, "type");
    const cJSON* properties = cJSON_GetObjectItemCaseSensitive(schema, "properties");
    const cJSON* options = cJSON_GetObjectItemCaseSensitive(schema, "oneOf");
    const cJSON* additional = cJSON_GetObjectItemCaseSensitive(schema, "additionalProperties");
    if(cJSON_IsString(type) && std::string(type->valuestring) == "object" && properties == nullptr &&
        options == nullptr && !cJSON_IsObject(additional)) {
        loose->push_back(where);
    }
    const cJSON* member = nullptr;
    cJSON_ArrayForEach(member, properties) find_unnamed_members(doc, member, where + "." + member->string, loose);
    cJSON_ArrayForEach(member, options) find_unnamed_members(doc, member, where + "|", loose);
    if(cJSON_IsObject(additional)) find_unnamed_members(doc, additional, where + ".*", loose);
    if(const cJSON* items = cJSON_GetObjectItemCaseSensitive(schema, "items"); items != nullptr) {
        find_unnamed_members(doc, items, where + "[]", loose);
    }
}

/* Every JSON body the description gives, asked for or answered, has a schema that names its
 * members, down to the innermost object. */
TEST_F(HttpApiOpenApiTest, EveryJsonBodyHasASchemaOfItsMembers) {
    const OpenApiDocument doc(ZOLTBAR_OPENAPI_PATH);
    ASSERT_EQ(doc.error(), "");
    std::vector<std::string> loose;
    auto look = [&](const std::string& what, const cJSON* content) {
        const cJSON* json = cJSON_GetObjectItemCaseSensitive(content, "application/json");
        if(json == nullptr) return;
        const cJSON* schema = cJSON_GetObjectItemCaseSensitive(json, "schema");
        if(schema == nullptr) loose.push_back(what + ": no schema");
        else find_unnamed_members(doc, schema, what + " $", &loose);
    };
    for(const OpenApiDocument::Operation& op : doc.operations()) {
        const std::string what = op.method + " " + op.path;
        look(what + " request", cJSON_GetObjectItemCaseSensitive(
                                    cJSON_GetObjectItemCaseSensitive(op.node, "requestBody"), "content"));
        const cJSON* response = nullptr;
        cJSON_ArrayForEach(response, cJSON_GetObjectItemCaseSensitive(op.node, "responses")) {
            look(what + " " + response->string, cJSON_GetObjectItemCaseSensitive(response, "content"));
        }
    }
    EXPECT_TRUE(loose.empty()) << ::testing::PrintToString(loose);
}

/* The check itself, on bodies of the device's forms: what the schemas let through and what not. */
TEST_F(HttpApiOpenApiTest, TheSchemasTakeTheDevicesFormsAndNothingElse) {
    const OpenApiDocument doc(ZOLTBAR_OPENAPI_PATH);
    ASSERT_EQ(doc.error(), "");
    const std::string interval =
        "{\"type\":\"INTERVAL\",\"interval_work_ms\":1200000,\"interval_rest_ms\":300000,"
        "\"interval_work_cycles_count\":3,\"is_autostart_enabled\":false}";
    const std::string app = "{\"theme\":\"zolt\",\"show_work_phase_only\":false,\"trigger_smart_home\":true}";
    const struct {
        const char* schema;
        std::string body;
        bool fits;
    } cases[] = {
        {"Access", "{\"mode\":\"disabled\",\"key_valid\":false}", true},
        {"Access", "{\"mode\":\"open\",\"key_valid\":false}", false},
        {"Access", "{\"mode\":\"key\"}", false},
        {"Volume", "{\"volume\":30}", true},
        {"Volume", "{\"volume\":\"30\"}", false},
        {"Volume", "{\"volume\":101}", false},
        {"Ok", "{\"result\":\"OK\"}\n", true},
        {"Ok", "{\"result\":\"OK\"} trailing", false},
        {"Snapshot", "{\"snapshot\":{\"type\":\"NOT_STARTED\",\"zolt_bar_settings\":" + app + "},\"snapshot_timestamp_ms\":0}", true},
        {"Snapshot", "{\"snapshot\":{\"type\":\"INTERVAL\",\"card_id\":\"00000000-0000-0000-0000-000000000000\","
                     "\"is_paused\":false,\"current_interval\":1,\"current_interval_time_total_ms\":300000,"
                     "\"current_interval_time_left_ms\":120000,\"interval_settings\":" + interval +
                     ",\"zolt_bar_settings\":" + app + "},\"snapshot_timestamp_ms\":1700000000000}", true},
        /* An interval snapshot without its phase is no snapshot of the device's. */
        {"Snapshot", "{\"snapshot\":{\"type\":\"INTERVAL\",\"card_id\":\"00000000-0000-0000-0000-000000000000\","
                     "\"is_paused\":false,\"zolt_bar_settings\":" + app + "},\"snapshot_timestamp_ms\":0}", false},
        {"Snapshot", "{\"snapshot\":{\"type\":\"NONE\"},\"snapshot_timestamp_ms\":0}", false},
        {"Profile", "{\"sort_order\":-1,\"title\":\"ZOLT\",\"id\":\"00000000-0000-0000-0000-000000000000\","
                    "\"timer_settings\":" + interval + ",\"zolt_bar_settings\":" + app + ",\"profile_timestamp_ms\":0}", true},
        {"Profile", "{\"sort_order\":-1,\"title\":\"ZEN\",\"id\":\"00000000-0000-0000-0000-000000000001\","
                    "\"timer_settings\":{\"type\":\"SIMPLE\"},\"zolt_bar_settings\":" + app + ",\"profile_timestamp_ms\":0}", false},
        {"TimeZone", "{\"name\":\"Berlin\",\"offset\":\"+01:00\",\"abbr\":\"CET\"}", true},
        {"TimeZone", "{\"name\":\"Berlin\",\"offset\":60,\"abbr\":\"CET\"}", false},
    };
    for(const auto& c : cases) {
        const std::string fault = doc.check_schema(c.schema, c.body);
        EXPECT_EQ(fault.empty(), c.fits) << c.schema << " " << c.body << "\n" << fault;
    }
}

} // namespace
