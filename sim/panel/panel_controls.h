/* The panel's controls of the device's surroundings: the ambient light on the light sensor, the
 * battery (its charge and whether it is in) and the USB supply cable, with what the charger
 * shows of them. */
#pragma once

#include "panel/panel_request.h"

namespace panel {

/* GET /api/world. */
Reply world_reply();
/* GET /api/oled: what the back display's controller was set to. */
Reply oled_reply();
/* POST /api/light, /api/battery, /api/usb: the request as request_parse took it. */
Reply control_reply(const Request& request);

} // namespace panel
