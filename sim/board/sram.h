/* The world's side of SRAM: the last hand-off to a loaded image. */
#pragma once

#include <string>

#include "registers/sram_registers.h"

/* The state file's name (sim_board_state_path). */
constexpr const char SimBoardSramHandoffFile[] = "sram_handoff.txt";
