/* The panel as the smart-home controller of the co-processor's Matter node:
 *   GET  /api/matter                      {"backend_ready", "switch":"unknown"|"off"|"on", "fabrics",
 *                                         "window_open", "manual_code", "qr_code", "qr":{"size",
 *                                         "rows":["0110...", ...]} (the QR text's modules, empty when no
 *                                         window was opened), "startup_mode", "frames", "malformed",
 *                                         "held", "resets", "faults":{name: bool}}
 *   POST /api/matter/commission {"code":S}  {"result":"ok"|"no_window"|"wrong_code"|"failed"|"not_framed"}
 *   POST /api/matter/switch {"on":B}        the controller switches (409 without a fabric)
 *   POST /api/matter/fault {"name":S,"on":B}  "silent", "late_answer", "commissioning_fails", "unprovisioned"
 *   POST /api/matter/release                sends the answers held by "late_answer" */
#pragma once

#include <string>

#include "panel/panel_request.h"

namespace panel {

/* True when `path` is one of the above; `reply` then holds the answer. */
bool matter_api(const std::string& method, const std::string& path, const std::string& body, Reply* reply);

} // namespace panel
