/*
 * The NVM record: 24 bytes at the start of the battery-backed SRAM that outlive a reset (debug
 * flag, boot mode, the crash handler's fault word). Validated once early at start and reset when
 * its header is wrong.
 */
#pragma once

#include <cstdint>

typedef enum {
    MivoHalNvmFlagDebug = 0,
    MivoHalNvmFlagDetailedFilename = 1,
    MivoHalNvmFlagStorageFormatInternal = 2,
    MivoHalNvmFlagRebootIntoShippingMode = 3,
    MivoHalNvmFlagCount = 4,
} MivoHalNvmFlag;

typedef enum {
    MivoHalNvmBootModeNormal = 0,
    MivoHalNvmBootModeUpdate = 1,
} MivoHalNvmBootMode;

/* The record as laid out in the backup SRAM (little-endian). */
typedef struct {
    uint32_t magic;
    uint32_t version;
    uint32_t flags;
    uint32_t boot_mode;   /* read and written as its low byte */
    uint32_t fault_data;
    uint32_t switch_pos;  /* reserved */
} NvmData;

#define MIVO_HAL_NVM_MAGIC 0xB00B0005u
#define MIVO_HAL_NVM_VERSION 1u

/* Before the kernel: opens the backup domain, resets a record with a wrong header, and sets the
 * debug port and log level from the Debug flag. */
void mivo_hal_nvm_init_early(void);
/* On the Init thread: reports a reset record once ("Data was reset"). */
void mivo_hal_nvm_init(void);

bool mivo_hal_nvm_is_valid(void);
/* Zeroes the record and writes a fresh header; remembered for mivo_hal_nvm_init. */
void mivo_hal_nvm_reset(void);

/* pre: flag < 32. The change must read back (crash otherwise). */
bool mivo_hal_nvm_is_flag_set(MivoHalNvmFlag flag);
void mivo_hal_nvm_set_flag(MivoHalNvmFlag flag);
void mivo_hal_nvm_reset_flag(MivoHalNvmFlag flag);

MivoHalNvmBootMode mivo_hal_nvm_get_boot_mode(void);
void mivo_hal_nvm_set_boot_mode(MivoHalNvmBootMode mode);
void mivo_hal_nvm_set_fault_data(uint32_t data);
uint32_t mivo_hal_nvm_get_fault_data(void);
