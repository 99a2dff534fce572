/* The 2 KiB battery-backed SRAM: kept in the state file "backup_sram.bin". A new board's
 * backup SRAM reads all zero. */
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t SimBackupSramSize = 2048;

/* The memory itself, as the core sees it at its bus address. */
volatile uint8_t* sim_backup_sram(void);
