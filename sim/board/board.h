/*
 * The simulated board as a whole: where its saved state lives and what a reset or halt of the
 * microcontroller does to the host process.
 *
 * Saved state (NVM record, OTP, option bytes, RTC) lives in files of one state directory, so it
 * survives a reset (the process re-executes itself) and a restart of the simulator. A missing
 * directory is created on first use; deleting it makes a factory-new board.
 */
#pragma once

#include <cstdint>
#include <string>

#include "registers/core_registers.h"

/* Default "./state". Changing it detaches every model that keeps state in files (tests). */
void sim_board_set_state_dir(const char* path);
const char* sim_board_state_dir(void);
/* Path of a file in the state directory; creates the directory when it is missing. */
std::string sim_board_state_path(const char* file_name);

/* Exit codes of the host process. */
enum {
    SimBoardExitPowerOff = 0,
    SimBoardExitHalt = 3,
    SimBoardExitReset = 4,
};

/* Off by default (tests: a reset ends the process with SimBoardExitReset); the simulator turns
 * it on so a reset re-executes the program with the same arguments. */
void sim_board_set_reset_reexec(bool reexec);
bool sim_board_reset_reexec(void);

/* Writes saved state and host output out, then stops the process (the battery switch opened).
 * A reset and a halt of the core are in registers/core_registers.h. */
[[noreturn]] void sim_board_power_off(void);
/* Runs before every reset, halt or power-off (the models flush their files). At most 16. */
void sim_board_add_shutdown_hook(void (*hook)(void));

/* What the core set in the debug unit's low-power bits. */
bool sim_board_debug_in_low_power(void);
