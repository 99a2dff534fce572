/*
 * Provides the backup memory as a mapping of one state file, SimBackupSramSize bytes long.
 */
#include "board/backup_sram.h"

#include "board/state_files.h"

volatile uint8_t* sim_backup_sram(void) {
    return sim_state_file_map("backup_sram.bin", SimBackupSramSize, 0x00);
}
