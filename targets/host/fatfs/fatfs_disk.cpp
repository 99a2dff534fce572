/*
 * Routes disk calls by drive number through a small link table to the card driver, which asks the
 * simulated card for its health, geometry and the outcome of each operation. Drives are linked in
 * rising order from 0, so linked_count is both the next free number and the bound that every call
 * checks before it touches the table.
 */
#include "fatfs_disk.h"

#include <cstdio>

#include "fat_i.h"
#include "mivo/core/check.h"
#include "mivo_hal_sd.h"
#include "mivo_hal_sd_medium.h"

namespace {

struct Link {
    const FatDiskDriver* driver;
    uint8_t logical_unit_number;
};

Link links[FATFS_MAX_DRIVES];
uint8_t linked_count = 0;

FatDiskStatus driver_initialize(uint8_t logical_unit_number) {
    (void)logical_unit_number;
    /* The storage service starts the card itself before it mounts anything. */
    return FAT_DISK_STATUS_READY;
}

FatDiskStatus driver_status(uint8_t logical_unit_number) {
    (void)logical_unit_number;
    return mivo_hal_sd_alive() ? FAT_DISK_STATUS_READY : FAT_DISK_STATUS_NOT_INITIALISED;
}

// No data passes through here, only whether the card carried out the operation; fat::card_transfer
// turns a failure into FR_DISK_ERR.
FatDiskResult driver_transfer(uint8_t logical_unit_number) {
    (void)logical_unit_number;
    return mivo_hal_sd_transfer() ? FatDiskResultOk : FatDiskResultError;
}

FatDiskResult driver_ioctl(uint8_t logical_unit_number, uint8_t command, void* buffer) {
    (void)logical_unit_number;
    // Checked before any command, so even a sync, which has nothing else to do, fails without a
    // live card.
    if(!mivo_hal_sd_alive()) return FatDiskResultNotReady;
    MivoHalSdInfo info;
    mivo_hal_sdmmc_get_card_info(&info);
    switch(command) {
    case FatDiskIoctlSync:
        return FatDiskResultOk;
    case FatDiskIoctlGetSectorCount:
        *static_cast<uint64_t*>(buffer) = info.logical_block_count;
        return FatDiskResultOk;
    case FatDiskIoctlGetSectorSize:
        *static_cast<uint16_t*>(buffer) = uint16_t(info.logical_block_size);
        return FatDiskResultOk;
    case FatDiskIoctlGetBlockSize:
        *static_cast<uint32_t*>(buffer) = info.logical_block_size;
        return FatDiskResultOk;
    default:
        return FatDiskResultParameterError;
    }
}

} // namespace

const FatDiskDriver sd_fatfs_driver = {driver_initialize, driver_status, driver_transfer, driver_ioctl};

// The four bytes written are the digit, ":/" and the terminator. The number is taken for good, as
// single links cannot be released.
uint8_t fatfs_init(char* path, uint8_t logical_unit_number) {
    mivo_check(path);
    mivo_check(linked_count < FATFS_MAX_DRIVES);
    uint8_t drive = linked_count++;
    links[drive] = {&sd_fatfs_driver, logical_unit_number};
    snprintf(path, 4, "%u:/", unsigned(drive));
    return drive;
}

bool fatfs_drive_linked(uint8_t drive) {
    return drive < linked_count;
}

FatDiskStatus fatfs_disk_status(uint8_t drive) {
    // An unlinked drive gives the same status as a dead card, so fat::card_transfer answers
    // FR_NOT_READY for both.
    if(!fatfs_drive_linked(drive)) return FAT_DISK_STATUS_NOT_INITIALISED;
    return links[drive].driver->status(links[drive].logical_unit_number);
}

FatDiskResult fatfs_disk_transfer(uint8_t drive) {
    if(!fatfs_drive_linked(drive)) return FatDiskResultNotReady;
    return links[drive].driver->transfer(links[drive].logical_unit_number);
}

FatDiskResult fatfs_disk_ioctl(uint8_t drive, uint8_t command, void* buffer) {
    if(!fatfs_drive_linked(drive)) return FatDiskResultNotReady;
    return links[drive].driver->ioctl(links[drive].logical_unit_number, command, buffer);
}

// Volumes go together with the links, or they would stay registered under numbers that fatfs_init
// hands out again from 0. Old table entries remain but are out of reach until overwritten.
void fatfs_unlink_all(void) {
    fat::forget_volumes();
    linked_count = 0;
}
