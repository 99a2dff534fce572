/* What each output is driven at, by the common level 0..10. */
#pragma once

#include <array>
#include <cstdint>

#include "brightness_control.h"

#define BRIGHTNESS_CONTROL_LEVEL_MAX 10

using BrightnessControlTable = std::array<uint8_t, BRIGHTNESS_CONTROL_LEVEL_MAX + 1>;

/* Front matrix brightness 0..100. */
constexpr BrightnessControlTable brightness_control_front_table = {25, 25, 28, 31, 37, 43, 52, 61, 73, 85, 100};
/* Back panel contrast. */
constexpr BrightnessControlTable brightness_control_back_table = {4, 5, 7, 9, 13, 17, 23, 30, 40, 53, 71};
/* Status lights brightness 0..100. */
constexpr BrightnessControlTable brightness_control_status_lights_table = {5, 10, 20, 30, 40, 50, 60, 70, 80, 90, 90};
