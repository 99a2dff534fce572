/* The far end of the log console's serial line: the host's standard output, unbuffered, as a
 * terminal on the 230400-baud console would show it. The port's side is in
 * registers/console_registers.h. */
#pragma once

#include <cstddef>
#include <cstdint>

#include "registers/console_registers.h"

/* A copy of everything written goes to `tap` too (tests; NULL stops it). */
typedef void (*SimConsoleTap)(const uint8_t* data, size_t size, void* context);
void sim_console_set_tap(SimConsoleTap tap, void* context);
/* Writes also the host's standard output (default true; tests that capture may turn it off). */
void sim_console_set_echo(bool echo);
