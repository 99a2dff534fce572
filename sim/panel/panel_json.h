/* The panel's JSON documents: owned cJSON trees and the reply made of one. */
#pragma once

#include <cjson/cJSON.h>

#include <memory>

#include "panel/panel_request.h"

namespace panel {

struct JsonDeleter {
    void operator()(cJSON* json) const { cJSON_Delete(json); }
};
using Json = std::unique_ptr<cJSON, JsonDeleter>;

/* The document as a compact reply with that status ("{}" if it cannot be printed). */
inline Reply json_reply(int status, const Json& json) {
    char* text = cJSON_PrintUnformatted(json.get());
    Reply out{status, text ? text : "{}"};
    cJSON_free(text);
    return out;
}

} // namespace panel
