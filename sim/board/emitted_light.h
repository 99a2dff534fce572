/* How a simulated display's light reaches a screen: panels emit light in proportion to their
 * drive (PWM duty, segment current), while a browser and a PNG viewer take sRGB-encoded values.
 * Both displays go through this one encoding so they look alike side by side. */
#pragma once

#include <cstdint>

/* Linear light 0.0..1.0 (clamped) encoded to sRGB, 0..255. */
uint8_t sim_emitted_light_srgb(double linear);
