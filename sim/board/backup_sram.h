/* The battery-backed SRAM: the memory at its bus address (registers/backup_sram_registers.h);
 * the world reaches it the same way. */
#pragma once

#include "registers/backup_sram_registers.h"
