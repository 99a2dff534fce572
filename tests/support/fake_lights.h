/* Test records of the status-light service and of the brightness service's override, behind
 * "status_lights" and "brightness_control": what the apps asked of them, in order. For tests of
 * apps that light the status lights without the co-processor. create() makes both (in a body). */
#pragma once

#include <string>
#include <vector>

namespace fake_lights {

void create(void);
/* "preset <n> <rrggbb>", "override <module> <percent>", "reset <module>", oldest first; taken. */
std::vector<std::string> take(void);

} // namespace fake_lights
