/* The panel's phone: the simulated phone in range of the co-processor's BLE radio. It connects,
 * pairs, disconnects, sends an HTTP request through the tunnel and shows what it received: the
 * API answers and the state messages of the stream.
 *   GET  /api/phone          {"status","linked","paired","address","bonds":[...],
 *                             "answer": the tunnel's bytes as text, "sessions":[...],
 *                             "messages": number of state messages, "last_message": hex}
 *   POST /api/phone          {"action":"connect"|"disconnect"|"pair"|"clear"} or
 *                            {"action":"request","text":"GET /api/status HTTP/1.1\r\n\r\n"}
 *                            (at most 4096 bytes, sent in 237-byte pieces) or
 *                            {"action":"session","value":0}
 *   POST /api/ble_fault      {"name":"silent"|"late"|"duplicate"|"wrong_size","on":true|false}
 *                            {"name":"release"}: the held answers go out */
#pragma once

#include <string>

#include "panel/panel_request.h"

namespace panel {

/* True when the path is the phone's; the reply is then in `reply`. */
bool phone_api(const std::string& method, const std::string& path, const std::string& body, Reply* reply);

} // namespace panel
