/* The device's console output, kept for the panel: the last 256 KiB, addressed by the byte's
 * position since start. */
#pragma once

#include <cstdint>
#include <string>

namespace panel {

void log_attach(void);
void log_detach(void);
/* The bytes from position `from` on (from the oldest kept when `from` is older), and the
 * position after them. */
std::string log_read(uint64_t from, uint64_t* first, uint64_t* next);

} // namespace panel
