/* The FAT backend of both card volumes: the volume operations, mounting, formatting,
 * repartitioning and the start-up bring-up. Service thread only. */
#pragma once

#include "fat_fs.h"
#include "storage_i.h"

/* The label a format writes. */
#define STORAGE_EXT_LABEL "Varlo SD"
/* Partition 1 (the backup volume), in sectors. */
#define STORAGE_EXT_BACKUP_SECTORS 524288u
/* A backup volume of this many bytes or more is an old layout (513 MiB). */
#define STORAGE_EXT_BACKUP_MAX_BYTES 537919487ull

/* A volume's context. */
typedef struct {
    FatVolume* fs;
    char* path; /* the drive root, "0:/" or "1:/" */
} SDData;

extern const FS_Api fs_api;

/* Allocates the volume's context, binds it to the backend and links the card's disk driver
 * under the next free drive. */
void storage_ext_init(StorageData* storage, uint8_t logical_unit_number);
/* 0 when the card started, 1 when not. */
uint8_t storage_ext_init_bsp(void);
/* Starts the card and mounts the volumes: "/bkp" first (made read-only once it passed its
 * checks), then "/ext". Failures are logged and leave volumes unmounted. */
void storage_ext_bring_up(Storage* app);
/* A new partition table (backup volume and the rest) with exFAT on both volumes, unlabelled and
 * not mounted again. */
FS_Error storage_ext_mk_partitions(Storage* app);

FS_Error storage_ext_parse_error(FatResult result);
