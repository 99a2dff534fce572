/*
 * The card's medium as the host port of the FAT library reaches it.
 *
 * On the device the FAT library moves 512-byte blocks and keeps its structures on the card. On
 * the simulated board the card keeps a partition table and, per partition, a file system whose
 * files live in a host folder; the library of this port works on those folders and calls
 * mivo_hal_sd_transfer for every operation that would move blocks, so a failing card fails
 * there as it would on a block transfer. Only the storage thread calls these functions.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include "mivo_hal_sd.h"

#define MIVO_HAL_SD_MAX_PARTITIONS 4u
#define MIVO_HAL_SD_LABEL_SIZE 34u

typedef enum {
    MivoHalSdFsNone = 0,
    MivoHalSdFsFat12 = 1,
    MivoHalSdFsFat16 = 2,
    MivoHalSdFsFat32 = 3,
    MivoHalSdFsExFat = 4,
} MivoHalSdFs;

typedef struct {
    uint64_t first_sector;
    uint64_t sector_count;
    MivoHalSdFs fs;
    uint32_t sectors_per_cluster;
    char label[MIVO_HAL_SD_LABEL_SIZE];
} MivoHalSdPartition;

/* One operation that moves data on the card. False when the card is not alive or fails now;
 * a failure marks it not alive (logged once). */
bool mivo_hal_sd_transfer(void);

/* pre: partition not NULL. False when the card is not alive or has no such partition. */
bool mivo_hal_sd_partition_get(uint8_t index, MivoHalSdPartition* partition);

/* The host folder that holds the partition's files, terminated, into `folder` (`size` bytes).
 * Its length, or 0 when there is no such partition or the buffer is too small. */
size_t mivo_hal_sd_partition_folder(uint8_t index, char* folder, size_t size);

/* A new partition table of consecutive partitions (sizes in sectors, 0 ends the list); every
 * partition is left without a file system. False when the card is not alive or the sizes do not
 * fit. */
bool mivo_hal_sd_partition_table_write(const uint64_t sizes[MIVO_HAL_SD_MAX_PARTITIONS]);

/* A new, empty file system on a partition (label cleared). */
bool mivo_hal_sd_partition_format(uint8_t index, MivoHalSdFs fs, uint32_t sectors_per_cluster);

/* At most 33 bytes are kept. */
bool mivo_hal_sd_partition_set_label(uint8_t index, const char* label);

/* The card can allocate nothing more (all of it is in use). */
bool mivo_hal_sd_full(void);
