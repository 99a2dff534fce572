/* The chip's identity registers as the core reads them: the 96-bit unique id and the flash-size
 * register (both from the board's "board.conf", identity.h). */
#pragma once

#include <cstdint>

/* The three unique-id registers. */
void sim_board_uid_words(uint32_t words[3]);
uint32_t sim_board_flash_size_kib(void);
