/* What the board's commands share. */
#pragma once

#include "toolbox/pipe/pipe.h"

/* Reads single bytes until y/Y (true) or n/N (false); other bytes are ignored. A broken pipe is
 * false with `answered` false. */
bool cli_board_read_yes_no(PipeSide* pipe, bool* answered);

/* True in debug mode. Otherwise prints what the shell says of an unknown command and is false: a
 * shell that found the command before debug mode was switched off (or a switch that did not go
 * through the registry's update) still cannot reach the hardware. */
bool cli_board_debug_mode_or_refuse(const char* command_name);
