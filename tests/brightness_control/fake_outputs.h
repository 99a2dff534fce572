/* Stand-ins for the records brightness control opens besides the back display: the front
 * display, the status lights and the light sensor's channel, each behind its real record name
 * with the one call the service makes of it. */
#pragma once

#include <cstdint>
#include <vector>

namespace brightness_test {

/* Creates the three records; call from a body. The light level the sensor reports at first. */
void fake_outputs_install(uint8_t light_level);
/* Every brightness the front display and the status lights were sent, oldest first. */
std::vector<uint8_t> fake_front_display_brightness();
std::vector<uint8_t> fake_status_lights_brightness();
/* While held, the status lights take no request: the brightness thread waits in its call. */
void fake_status_lights_hold(bool hold);
/* A light level change on the sensor's channel; call from a body. */
void fake_light_sensor_publish(uint8_t level);

} // namespace brightness_test
