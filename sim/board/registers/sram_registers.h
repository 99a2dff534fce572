/*
 * The start of SRAM as seen by a program loaded there: the boot-time update launcher copies the
 * updater stage in and hands the core over to it.
 *
 * The updater stage is no part of this simulation: the hand-off is recorded (the image's size,
 * CRC-32, initial stack pointer and entry address, from its first two words) in the state file
 * "sram_handoff.txt" and as a console line, and the board then resets, as the stage does when
 * it is done. A normal boot follows (the boot mode is Normal by then).
 */
#pragma once

#include <cstddef>
#include <cstdint>

/* Bytes at the start of SRAM a program may take. */
constexpr size_t SimBoardSramSize = 2u * 1024u * 1024u + 512u * 1024u;

/* Copies `size` bytes to the start of SRAM; false when they do not fit. */
bool sim_board_sram_load(const void* image, size_t size);
/* Records the hand-off to the image at the start of SRAM and resets. */
[[noreturn]] void sim_board_sram_jump(void);
