/*
 * Turns the JSON text of a switch request into the flags and values of an HttpApiSwitchRequest.
 * The parser looks up both keys with exact case, and read_startup maps the start-up text to a
 * mode. The output is cleared first and may be partly filled when the body is refused, so it
 * counts only after a true result.
 */
#include "http_api_smart_home_switch.h"

#include <cJSON.h>

#include <cstring>
#include <iterator>

#include "toolbox/json_parse/json_parse.h"

namespace {

// The index found here is cast to MatterSwitchStartupMode, so the order must follow that enum:
// "toggle" becomes 2.
constexpr const char* kStartupModeNames[] = {"off", "on", "toggle", "last"};

bool read_startup(const cJSON* item, MatterSwitchStartupMode* mode) {
    if(!cJSON_IsString(item)) return false;
    for(size_t i = 0; i < std::size(kStartupModeNames); ++i) {
        if(strcmp(item->valuestring, kStartupModeNames[i]) == 0) {
            *mode = MatterSwitchStartupMode(i);
            return true;
        }
    }
    return false;
}

} // namespace

bool http_api_smart_home_parse_switch(const char* body, size_t length, HttpApiSwitchRequest* request) {
    *request = {};
    if(length == 0) return false;
    cJSON* json = json_parse_bounded(body, length);
    bool valid = cJSON_IsObject(json);
    const cJSON* state = valid ? cJSON_GetObjectItemCaseSensitive(json, "state") : nullptr;
    const cJSON* startup = valid ? cJSON_GetObjectItemCaseSensitive(json, "startup") : nullptr;
    // A key that is present with a JSON null is still an item, so it is refused as a wrong type,
    // not treated as absent.
    if(state != nullptr) {
        valid = cJSON_IsBool(state);
        request->has_state = true;
        request->on = cJSON_IsTrue(state);
    }
    if(valid && startup != nullptr) {
        valid = read_startup(startup, &request->startup);
        request->has_startup = true;
    }
    cJSON_Delete(json);
    return valid && (request->has_state || request->has_startup);
}
