/* The panel's control of the computer on the USB cable:
 *   GET  /api/usb_host                      its state: plugged, suspended, state, lease, MAC, forwards
 *                                           ("cli_forwarded", "http_forwarded", and "http_port": the
 *                                           host port forwarded to the device's port 80)
 *   POST /api/usb_host {"plugged":B,"suspended":B}   either or both
 *   GET  /api/usb_host/resolve?name=NAME    one multicast DNS query on the link: {"address":"a.b.c.d"}
 *                                           or 404 when nothing answers within a second */
#pragma once

#include <string>

#include "panel/panel_request.h"

namespace panel {

/* True when `path` is one of the above; `reply` then holds the answer. */
bool usb_host_api(const std::string& method, const std::string& path, const std::string& query,
    const std::string& body, Reply* reply);

} // namespace panel
