/*
 * The board's identity, from "board.conf" in the state directory: lines of `key = value`, '#'
 * starts a comment. Keys:
 *   uid             24 hex digits: the chip's 96-bit unique id as the three id registers hold
 *                   it in memory (first register's low byte first)
 *   otp1 ... otp4   hex bytes (up to 128) programmed into a blank OTP block when the board's
 *                   OTP memory is first created (factory data for tests)
 *   flash_size_kib  what the flash-size register reads (default 4096)
 * A state directory without the file gets one with a random uid: every new board is another
 * device.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "registers/identity_registers.h"

/* The hex text of a key ("" when absent). */
std::string sim_board_config(const char* key);
/* Forgets what was read (the state directory changed). */
void sim_board_identity_reload(void);
