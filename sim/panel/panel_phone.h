/* The panel's phone: the simulated phone in range of the co-processor's BLE radio. It connects,
 * pairs, disconnects, sends an HTTP request through the tunnel and shows what it received: the
 * API answers and the state messages of the stream.
 *   GET  /api/phone          {"status","linked","paired","address","bonds":[...],
 *                             "answer": the tunnel's bytes as text, "sessions":[...],
 *                             "messages": number of state messages, "bad_chunks", "last_message": hex}
 *   POST /api/phone/action   {"action":"connect"|"disconnect"|"pair"|"clear"} or
 *                            {"action":"request","text":"GET /api/status HTTP/1.1\r\n\r\n"}
 *                            (1 to 4096 bytes, sent in 237-byte pieces) or
 *                            {"action":"session","value":0}; 409 when the radio refuses
 *   POST /api/ble_fault      {"name":"silent"|"late"|"duplicate"|"wrong_size","on":true|false}
 *                            or {"name":"release"}: the held answers go out */
#pragma once

#include "panel/panel_request.h"

namespace panel {

Reply phone_reply();
Reply phone_action(const Request& request);
Reply ble_fault(const Request& request);

} // namespace panel
