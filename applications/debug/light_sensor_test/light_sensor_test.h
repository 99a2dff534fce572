/* The diagnostic app "LightSensorTest" (app id "light_sensor_test"): the light sensor's raw
 * counts, lux and light level, live on the back display. */
#pragma once

#include <cstdint>

int32_t light_sensor_test_app(void* arg);
