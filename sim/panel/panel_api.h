/* The panel's JSON control API, apart from HTTP: one request in, one reply out. */
#pragma once

#include <string>

#include "panel/panel_request.h"

namespace panel {

/* `path` starts with "/api/"; `query` is the text after "?" (may be empty). */
Reply api_handle(const std::string& method, const std::string& path, const std::string& query,
    const std::string& body);

} // namespace panel
