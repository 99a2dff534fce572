/* Bringing the card's volumes up, formatting, repartitioning and volume information. */
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fatfs_disk.h"
#include "filesystem_api_defines.h"
#include "mivo/core/log.h"
#include "mivo_hal_sd.h"
#include "storage_ext.h"

namespace {

// Starts the card and mounts its volumes, and also formats, repartitions and describes them.
// Bring-up goes through each volume's fs_api table, checks the size of the backup volume and moves
// on to the external one only if that passed. Formatting works on one volume and mounts it again,
// while repartitioning rewrites the whole card and leaves the volume states alone. The volumes
// must have been through storage_ext_init, because the drive paths and library volumes come from
// their contexts.
constexpr const char* kTagStorage = "Storage";
constexpr const char* kTagExt = "StorageExt";
constexpr size_t kWorkAreaSize = 512;
constexpr uint64_t kBytesPerMib = 1024 * 1024;

SDData* sd_data(StorageData* storage) {
    return static_cast<SDData*>(storage->data);
}

/* A file system of the given kinds on the drive of `path`, with a 512-byte work area. */
FatResult make_filesystem(const char* path, uint8_t kinds) {
    void* work = malloc(kWorkAreaSize);
    FatMkfsParm options = {kinds, 0};
    FatResult result = fat_mkfs(path, &options, work, kWorkAreaSize);
    free(work);
    return result;
}

} // namespace

uint8_t storage_ext_init_bsp(void) {
    return mivo_hal_sdmmc_init_card() ? 0 : 1;
}

void storage_ext_bring_up(Storage* app) {
    StorageData* backup = &app->storage[ST_BKP];
    StorageData* external = &app->storage[ST_EXT];

    uint8_t bsp = storage_ext_init_bsp();
    if(bsp != 0) {
        MIVO_LOG_E(kTagStorage, "Storage bsp init failed: %d", bsp);
        return;
    }
    // The backup volume acts as a gate: if it does not mount or fails a check below, the function
    // returns and the external volume stays unmounted too.
    if(backup->fs_api->storage.mount(backup) != FSE_OK) {
        MIVO_LOG_E(kTagStorage, "Backup mount failed: %s", storage_data_status_text(backup));
        return;
    }
    uint64_t total = 0;
    FS_Error error = backup->fs_api->common.fs_info(backup, sd_data(backup)->path, &total, nullptr);
    if(error != FSE_OK) {
        /* The volume's status still says "ok" here; the error says what went wrong. */
        MIVO_LOG_E(kTagStorage, "Backup check failed: %s", filesystem_api_error_get_desc(error));
        backup->fs_api->storage.unmount(backup);
        return;
    }
    // The limit is one byte below 513 MiB, so 537919487 bytes still pass and 537919488 are
    // refused. The partition made by storage_ext_mk_partitions, 524288 sectors of 512 bytes, is
    // 256 MiB and stays well below it.
    if(total > STORAGE_EXT_BACKUP_MAX_BYTES) {
        MIVO_LOG_E(kTagStorage, "Backup partition is too big, probably old partition table, size: %" PRIu64 "MiB",
            total / kBytesPerMib);
        backup->fs_api->storage.unmount(backup);
        return;
    }
    backup->read_only = true;
    if(external->fs_api->storage.mount(external) != FSE_OK) {
        MIVO_LOG_E(kTagStorage, "External mount failed: %s", storage_data_status_text(external));
        return;
    }
    /* The one line of a good start, so that the console shows the card came up. */
    MIVO_LOG_I(kTagStorage, "Mounted " STORAGE_BKP_PATH_PREFIX " (read-only) and " STORAGE_EXT_PATH_PREFIX);
}

FS_Error storage_ext_format(StorageData* storage) {
    SDData* data = sd_data(storage);
    FatResult result = make_filesystem(data->path, FM_ANY);
    // The status follows the steps, so a failure leaves the last stage reached: NotAccessible if
    // no file system was made, NoFS if labelling failed, NotMounted if the final mount failed.
    storage->status = StorageStatusNotAccessible;
    if(result == FR_OK) {
        storage->status = StorageStatusNoFS;
        /* A volume that was unmounted is registered again so that it can be labelled. */
        fat_mount(data->fs, data->path, 0);
        char label[4 + sizeof(STORAGE_EXT_LABEL)];
        // Only the drive part of the path goes in front of the label: "0:/" gives "0:Varlo SD".
        snprintf(label, sizeof(label), "%.2s%s", data->path, STORAGE_EXT_LABEL);
        result = fat_setlabel(label);
    }
    if(result == FR_OK) {
        storage->status = StorageStatusNotMounted;
        result = fat_mount(data->fs, data->path, 1);
        if(result == FR_OK) storage->status = StorageStatusOK;
    }
    return storage_ext_parse_error(result);
}

FS_Error storage_ext_mk_partitions(Storage* app) {
    (void)app;
    uint64_t sectors = 0;
    FatDiskResult disk = fatfs_disk_ioctl(0, FatDiskIoctlGetSectorCount, &sectors);
    if(disk != FatDiskResultOk) {
        MIVO_LOG_E(kTagExt, "disk_ioctl failed: %d", int(disk));
        return FSE_INTERNAL;
    }
    // The second partition takes what the first leaves: 1000000 sectors give 524288 and 475712. A
    // card no larger than the first partition gets 0 here, since the unsigned subtraction would
    // otherwise wrap round to a huge size.
    uint64_t sizes[4] = {STORAGE_EXT_BACKUP_SECTORS,
        sectors > STORAGE_EXT_BACKUP_SECTORS ? sectors - STORAGE_EXT_BACKUP_SECTORS : 0, 0, 0};
    void* work = malloc(kWorkAreaSize);
    FatResult result = fat_fdisk(0, sizes, work);
    free(work);
    if(result != FR_OK) {
        MIVO_LOG_E(kTagExt, "f_fdisk failed: %d", int(result));
        return storage_ext_parse_error(result);
    }
    // The drives are formatted only after the new table is written, because they rest on its
    // partitions. Each failure ends the sequence, so a later step never runs on an unfinished one.
    result = make_filesystem("0:/", FM_EXFAT);
    if(result != FR_OK) {
        MIVO_LOG_E(kTagExt, "f_mkfs \"0:/\" failed: %d", int(result));
        return storage_ext_parse_error(result);
    }
    result = make_filesystem("1:/", FM_EXFAT);
    if(result != FR_OK) {
        MIVO_LOG_E(kTagExt, "f_mkfs \"1:/\" failed: %d", int(result));
        return storage_ext_parse_error(result);
    }
    return FSE_OK;
}

FS_Error storage_ext_info(StorageData* storage, SDInfo* info) {
    SDData* data = sd_data(storage);
    // Cleared first because parts may stay unfilled: without a readable label or free count the
    // volume figures remain zero.
    std::memset(info, 0, sizeof(*info));
    FatResult result = fat_getlabel(data->path, info->label, nullptr);
    if(result == FR_OK) {
        uint64_t free_clusters = 0;
        FatVolume* fs = nullptr;
        result = fat_getfree(data->path, &free_clusters, &fs);
        if(result == FR_OK) {
            info->fs_type = fs->fs_type <= FST_EXFAT ? fs->fs_type : uint8_t(FST_UNKNOWN);
            /* Whole half-MiB steps, so that the figures fit 32 bits on any card. */
            info->kb_total = uint32_t((fs->n_fatent - 2) * fs->csize / 1024 * 512);
            // Dividing before multiplying rounds down: 8000 sectors are 7 whole steps of 1024,
            // reported as 3584 KiB where the exact figure is 4000.
            info->kb_free = uint32_t(free_clusters * fs->csize / 1024 * 512);
            info->cluster_size = uint16_t(fs->csize);
            info->sector_size = 512;
        }
    }
    // Read whether or not the volume could be queried, so an unformatted card can still be
    // identified. The returned error speaks only for the volume; a failed card query just leaves
    // these fields zero.
    MivoHalSdInfo card;
    if(mivo_hal_sdmmc_get_card_info(&card)) {
        info->manufacturer_id = card.manufacturer_id;
        std::memcpy(info->oem_id, card.oem_id, sizeof(info->oem_id));
        std::memcpy(info->product_name, card.product_name, sizeof(info->product_name));
        info->product_revision_major = card.product_revision_major;
        info->product_revision_minor = card.product_revision_minor;
        info->product_serial_number = card.product_serial_number;
        info->manufacturing_month = card.manufacturing_month;
        info->manufacturing_year = card.manufacturing_year;
    }
    return storage_ext_parse_error(result);
}
