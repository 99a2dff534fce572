/* The console's serial port as the core's log output drives it: bytes written go out on the
 * line at once (console.h is its far end). */
#pragma once

#include <cstddef>
#include <cstdint>

void sim_console_write(const uint8_t* data, size_t size);
