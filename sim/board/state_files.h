/*
 * Memories of the board that keep their contents without power (backup SRAM, OTP, option bytes,
 * RTC registers), each a file of the state directory mapped into the process. Writes reach the
 * file through the shared mapping, so a crash or reset loses nothing.
 */
#pragma once

#include <cstddef>
#include <cstdint>

/* The memory `file_name` of `size` bytes; a file that is new (or of another size) is filled with
 * `blank`. The address stays valid until the state directory changes. */
uint8_t* sim_state_file_map(const char* file_name, size_t size, uint8_t blank);
/* The same; `created` tells whether the memory was new (blank) just now. */
uint8_t* sim_state_file_map_ex(const char* file_name, size_t size, uint8_t blank, bool* created);

void sim_state_files_sync_all(void);
/* Unmaps every memory; the next sim_state_file_map opens the file again. */
void sim_state_files_detach_all(void);
