/*
 * The processor core and its debug unit as the firmware sees them: the cycle counter, the
 * system reset request, a halt, whether a debugger is attached, and the debug unit's "keep the
 * debug port alive in low-power modes" bits.
 */
#pragma once

#include <cstdint>

/* A reset request: writes saved state and host output out, then resets the process. */
[[noreturn]] void sim_board_system_reset(void);
/* The core stops for good: saved state is written out and the process ends with the halt code. */
[[noreturn]] void sim_board_halt(void);

/* A debugger is a tracer of this process (gdb, strace). */
bool sim_board_debugger_attached(void);

void sim_board_set_debug_in_low_power(bool enabled);

/* The core's cycle counter: 160 MHz, from the host's monotonic clock, wrapping at 32 bits. */
constexpr uint32_t SimBoardCoreClockHz = 160000000u;
void sim_board_cycle_counter_reset(void);
uint32_t sim_board_cycle_counter(void);
