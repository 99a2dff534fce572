/* Test records of the two display services, behind their record names "front_display" and
 * "back_display": they keep a copy of the last frame drawn and count the draws. For tests of
 * what draws through the display services (the GUI) without the services themselves.
 *
 * create() makes the records (in a body); the getters may be called from anywhere. */
#pragma once

#include <cstdint>
#include <vector>

namespace fake_displays {

constexpr uint32_t kFrontFrameSize = 72 * 16 * 3;
constexpr uint32_t kBackWidth = 160;
constexpr uint32_t kBackHeight = 80;

void create(void);

std::vector<uint8_t> last_front(void);
std::vector<uint8_t> last_back(void);
uint32_t front_draws(void);
uint32_t back_draws(void);
/* The last blanking request of the front display. */
bool front_blanked(void);

} // namespace fake_displays
