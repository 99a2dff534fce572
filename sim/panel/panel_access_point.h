/* The panel's view of the access point behind the co-processor's radio: its networks with their
 * signal, whether it is there, and a switch to take it away and bring it back. */
#pragma once

#include "panel/panel_request.h"

namespace panel {

/* GET /api/access_point: {"present", "associated", "ssid", "networks": [{"ssid", "security",
 * "rssi", "channel"}], "frames_from_device", "frames_to_device", "frames_dropped", "names" (what
 * its name server answers), "time_ms" (its time server's clock), "time_silent", "time_requests"}. */
Reply access_point_reply();
/* POST /api/access_point/present {"present": true|false}. */
Reply access_point_control(const Request& request);

} // namespace panel
