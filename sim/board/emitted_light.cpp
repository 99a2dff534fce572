/*
 * Clamps linear light, applies the sRGB curve and rounds to eight bits: 0.5 gives 188.
 */
#include "board/emitted_light.h"

#include <algorithm>
#include <cmath>

uint8_t sim_emitted_light_srgb(double linear) {
    linear = std::clamp(linear, 0.0, 1.0);
    double encoded = linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1.0 / 2.4) - 0.055;
    return uint8_t(std::lround(encoded * 255.0));
}
