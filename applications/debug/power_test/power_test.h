/* The diagnostic app "Power" (app id "power_test"): battery, charger and USB readings, power-off
 * and reboot, and a full-white load screen on the front display. */
#pragma once

#include <cstdint>

int32_t power_test_app(void* arg);
