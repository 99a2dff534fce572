/* The device's key events as the shell's "input dump" prints them: the panel watches them from
 * outside, through the simulator's shell port, like any other client would. */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace panel {

/* Connects to the shell on 127.0.0.1:`cli_port` (retrying while it is not up) and keeps the
 * event lines. */
void events_start(uint16_t cli_port);
void events_stop(void);
/* The lines from number `from` on, and the number after the last. */
std::vector<std::string> events_read(uint64_t from, uint64_t* next);

} // namespace panel
