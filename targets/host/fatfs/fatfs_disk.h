/*
 * Disk glue: the card's disk driver as the FAT library reaches it, linked once per volume.
 *
 * Both volumes sit on the one card, so both linked drives reach the same card driver. The
 * driver reports the card's health and geometry and carries every operation that moves data
 * (on the device: block reads and writes).
 */
#pragma once

#include <cstdint>

#define FATFS_MAX_DRIVES 2u

typedef uint8_t FatDiskStatus;
#define FAT_DISK_STATUS_READY 0x00u
#define FAT_DISK_STATUS_NOT_INITIALISED 0x01u

typedef enum {
    FatDiskResultOk = 0,
    FatDiskResultError = 1,
    FatDiskResultWriteProtected = 2,
    FatDiskResultNotReady = 3,
    FatDiskResultParameterError = 4,
} FatDiskResult;

typedef enum {
    FatDiskIoctlSync = 0,
    FatDiskIoctlGetSectorCount = 1, /* uint64_t */
    FatDiskIoctlGetSectorSize = 2,  /* uint16_t */
    FatDiskIoctlGetBlockSize = 3,   /* uint32_t, in sectors */
} FatDiskIoctl;

typedef struct {
    FatDiskStatus (*initialize)(uint8_t logical_unit_number);
    FatDiskStatus (*status)(uint8_t logical_unit_number);
    /* One operation that moves data; the driver's stand-in for its read and write. */
    FatDiskResult (*transfer)(uint8_t logical_unit_number);
    FatDiskResult (*ioctl)(uint8_t logical_unit_number, uint8_t command, void* buffer);
} FatDiskDriver;

/* The card's driver. */
extern const FatDiskDriver sd_fatfs_driver;

/* Links the card driver under the next free drive number, writes that drive's root ("0:/",
 * "1:/") into `path` (at least 4 bytes) and keeps the logical unit number. Returns the drive
 * number; crash when every drive is linked. */
uint8_t fatfs_init(char* path, uint8_t logical_unit_number);

/* The linked drive's driver calls; a drive that is not linked is not ready. */
FatDiskStatus fatfs_disk_status(uint8_t drive);
FatDiskResult fatfs_disk_transfer(uint8_t drive);
FatDiskResult fatfs_disk_ioctl(uint8_t drive, uint8_t command, void* buffer);
bool fatfs_drive_linked(uint8_t drive);

/* Forgets every link and the volumes registered on them (a fresh start of the board in tests; the firmware links for life). */
void fatfs_unlink_all(void);
