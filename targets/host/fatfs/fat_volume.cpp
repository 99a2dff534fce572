/*
 * Presents host folders as the FAT volumes of the card's partitions and handles mounting, space
 * accounting, labels, formatting and partitioning. Mounting is lazy: fat_mount registers the
 * caller's volume with fs_type 0, and the first fat::acquire that finds the card working fills in
 * the geometry and counts the used clusters. Formatting, repartitioning and unmounting put fs_type
 * back to 0 and raise the id, so a volume still registered is read from its partition again at its
 * next use.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "fat_i.h"
#include "fatfs_disk.h"
#include "mivo_hal_sd_medium.h"

namespace {

/* Drive N is partition N + 1 of the card. */
constexpr uint8_t kPartitionOfDrive[FATFS_MAX_DRIVES] = {0, 1};
constexpr uint64_t kSectorSize = 512;
// 2048 sectors make one MiB, so 64 * kMib is 131072 sectors.
constexpr uint64_t kMib = 1024 * 1024 / kSectorSize; /* sectors */

FatVolume* volumes[FATFS_MAX_DRIVES];
uint32_t (*clock_source)(void) = nullptr;

// Zero sectors per cluster is refused because the geometry and count_used both divide by the
// cluster size. For the same reason csize is set before the count starts.
FatResult mount_now(FatVolume* fs) {
    MivoHalSdPartition partition;
    if(!mivo_hal_sd_partition_get(kPartitionOfDrive[fs->drive], &partition) ||
        partition.fs == MivoHalSdFsNone || partition.sectors_per_cluster == 0) {
        return FR_NO_FILESYSTEM;
    }
    if(mivo_hal_sd_partition_folder(kPartitionOfDrive[fs->drive], fs->folder, sizeof(fs->folder)) == 0) {
        return FR_INT_ERR;
    }
    fs->csize = partition.sectors_per_cluster;
    // Cluster numbers start at 2 in a FAT, hence the two extra entries, which free_clusters takes
    // off again: 65536 sectors at 8 per cluster give 8194 entries for 8192 clusters.
    fs->n_fatent = partition.sector_count / partition.sectors_per_cluster + 2;
    fs->fs_type = uint8_t(partition.fs);
    fs->used = fat::count_used(fs);
    fs->id++;
    return FR_OK;
}

FatResult acquire_drive(const char* path, FatVolume** fs) {
    uint8_t drive = 0;
    FatResult result = fat::parse_drive(path, &drive);
    if(result != FR_OK) return result;
    return fat::acquire(drive, fs);
}

/* The default cluster of a new file system, in sectors. */
uint32_t default_cluster(uint8_t fs_type, uint64_t sectors) {
    // The bounds are inclusive and the results are sectors: FAT32 on exactly 8 GiB gets 8 (4 KiB
    // clusters), one sector more gets 16. FAT16 takes the default branch.
    switch(fs_type) {
    case FS_EXFAT:
        if(sectors <= 256 * kMib) return 8;
        if(sectors <= 32 * 1024 * kMib) return 64;
        return 256;
    case FS_FAT32:
        if(sectors <= 8 * 1024 * kMib) return 8;
        if(sectors <= 16 * 1024 * kMib) return 16;
        return 32;
    default:
        if(sectors <= 16 * kMib) return 4;
        if(sectors <= 128 * kMib) return 8;
        return 64;
    }
}

/* The type a format picks among the allowed ones: FAT16 for small volumes, FAT32 up to 32 GiB,
 * exFAT above (or whenever it is the only one allowed). */
uint8_t choose_type(uint8_t allowed, uint64_t sectors) {
    if(allowed == FM_EXFAT) return FS_EXFAT;
    // The size bounds are strict: with every type allowed, exactly 64 MiB becomes FAT32 and
    // exactly 32 GiB becomes exFAT.
    if((allowed & FM_FAT) && sectors < 64 * kMib) return FS_FAT16;
    if((allowed & FM_FAT32) && sectors < 32 * 1024 * kMib) return FS_FAT32;
    if(allowed & FM_EXFAT) return FS_EXFAT;
    // From here the size no longer matters: FAT32 is taken for 32 GiB and more when exFAT is not
    // allowed, and FAT16 when it is the only type left.
    if(allowed & FM_FAT32) return FS_FAT32;
    return FS_FAT16;
}

bool label_is_valid(const char* label) {
    size_t length = std::strlen(label);
    if(length > FAT_MAX_LABEL) return false;
    for(size_t index = 0; index < length; index++) {
        // Unsigned, so that bytes from 0x80 up are not taken for negative values below 0x20; they
        // pass. An empty label passes too.
        unsigned char c = static_cast<unsigned char>(label[index]);
        if(c < 0x20 || std::strchr("\"*+,./:;<=>?[\\]|", c)) return false;
    }
    return true;
}

} // namespace

namespace fat {

FatVolume* registered(uint8_t drive) {
    return drive < FATFS_MAX_DRIVES ? volumes[drive] : nullptr;
}

// The status is asked first, so a missing card gives FR_NOT_READY and only a failed operation on a
// present one gives FR_DISK_ERR.
FatResult card_transfer(uint8_t drive) {
    if(fatfs_disk_status(drive) & FAT_DISK_STATUS_NOT_INITIALISED) return FR_NOT_READY;
    if(fatfs_disk_transfer(drive) != FatDiskResultOk) return FR_DISK_ERR;
    return FR_OK;
}

// Every call costs one card operation, even on a mounted volume, so a card that has gone is
// noticed here. On failure the caller's pointer is left unset.
FatResult acquire(uint8_t drive, FatVolume** fs) {
    FatVolume* volume = registered(drive);
    if(!volume) return FR_NOT_ENABLED;
    FatResult result = card_transfer(drive);
    if(result != FR_OK) return result;
    if(volume->fs_type == 0) {
        result = mount_now(volume);
        if(result != FR_OK) return result;
    }
    *fs = volume;
    return FR_OK;
}

void forget_volumes() {
    for(auto& volume : volumes) volume = nullptr;
}

// Keeps the volume registered; a drive without one is left alone. The raised id lets anything that
// remembered the old one see that the volume changed.
void invalidate(uint8_t drive) {
    if(FatVolume* volume = registered(drive)) {
        volume->fs_type = 0;
        volume->id++;
    }
}

uint64_t cluster_bytes(const FatVolume* fs) {
    return uint64_t(fs->csize) * kSectorSize;
}

// Rounds up: with 4096-byte clusters, 0 bytes take 0 clusters, 1 byte takes 1 and 4097 bytes take
// 2.
uint64_t clusters_for(const FatVolume* fs, uint64_t bytes) {
    uint64_t size = cluster_bytes(fs);
    return (bytes + size - 1) / size;
}

uint64_t free_clusters(const FatVolume* fs) {
    uint64_t total = fs->n_fatent - 2;
    // The comparison also keeps the unsigned subtraction below from wrapping when the folder holds
    // more than the partition could.
    if(mivo_hal_sd_full() || fs->used >= total) return 0;
    return total - fs->used;
}

// Replaces a file's old cluster count with its new one. Adding first avoids a wrap below zero, and
// the result stays at least 1 for the root folder: used 10, before 3, after 5 gives 12.
void account(FatVolume* fs, uint64_t before, uint64_t after) {
    uint64_t used = fs->used + after;
    fs->used = used > before + 1 ? used - before : 1;
}

// Each folder counts as one cluster, however many entries it has. Symbolic links count nothing,
// since lstat does not follow them. An error in the walk ends it, and the count so far is
// returned.
uint64_t count_used(const FatVolume* fs) {
    namespace stdfs = std::filesystem;
    std::error_code error;
    uint64_t used = 1; /* the root folder */
    stdfs::recursive_directory_iterator walk(fs->folder, error), end;
    for(; !error && walk != end; walk.increment(error)) {
        struct stat info{};
        if(lstat(walk->path().c_str(), &info) != 0) continue;
        if(S_ISDIR(info.st_mode)) {
            used++;
        } else if(S_ISREG(info.st_mode)) {
            used += clusters_for(fs, uint64_t(info.st_size));
        }
    }
    return used;
}

bool clock_now(uint32_t* seconds) {
    if(!clock_source) return false;
    *seconds = clock_source();
    return true;
}

// Sets both access and modification time; without a clock source the host's own times stay.
void touch(const std::string& host_path) {
    uint32_t seconds;
    if(!clock_now(&seconds)) return;
    timespec times[2] = {{time_t(seconds), 0}, {time_t(seconds), 0}};
    utimensat(AT_FDCWD, host_path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

void touch_fd(int fd) {
    uint32_t seconds;
    if(!clock_now(&seconds)) return;
    timespec times[2] = {{time_t(seconds), 0}, {time_t(seconds), 0}};
    futimens(fd, times);
}

} // namespace fat

void fat_set_clock(uint32_t (*now)(void)) {
    clock_source = now;
}

// The volume stays the caller's and must outlive its registration, as only the pointer is kept. A
// null fs unmounts the drive.
FatResult fat_mount(FatVolume* fs, const char* path, uint8_t opt) {
    fat::ParsedPath parsed;
    FatResult result = fat::parse_drive(path, &parsed.drive);
    if(result != FR_OK) return result;
    if(!fs) return fat_unmount(path);
    // The volume registered before is invalidated while the table still points to it.
    fat::invalidate(parsed.drive);
    fs->drive = parsed.drive;
    fs->fs_type = 0;
    fs->id++;
    // Registered before acquire, which looks it up here; it stays registered even if the immediate
    // mount fails.
    volumes[parsed.drive] = fs;
    if(opt != 1) return FR_OK;
    FatVolume* mounted = nullptr;
    return fat::acquire(parsed.drive, &mounted);
}

FatResult fat_unmount(const char* path) {
    fat::ParsedPath parsed;
    FatResult result = fat::parse_drive(path, &parsed.drive);
    if(result != FR_OK) return result;
    fat::invalidate(parsed.drive);
    volumes[parsed.drive] = nullptr;
    return FR_OK;
}

FatResult fat_getfree(const char* path, uint64_t* free, FatVolume** fs) {
    FatVolume* volume = nullptr;
    FatResult result = acquire_drive(path, &volume);
    if(result != FR_OK) return result;
    /* Counted afresh: the folder may have been changed from outside the firmware. */
    volume->used = fat::count_used(volume);
    if(free) *free = fat::free_clusters(volume);
    if(fs) *fs = volume;
    return FR_OK;
}

FatResult fat_getlabel(const char* path, char* label, uint32_t* serial) {
    FatVolume* volume = nullptr;
    FatResult result = acquire_drive(path, &volume);
    if(result != FR_OK) return result;
    MivoHalSdPartition partition;
    if(!mivo_hal_sd_partition_get(kPartitionOfDrive[volume->drive], &partition)) return FR_NOT_READY;
    if(label) snprintf(label, FAT_MAX_LABEL + 1, "%.*s", int(FAT_MAX_LABEL), partition.label);
    // The id is mixed in, so the serial changes when the volume is mounted again.
    if(serial) *serial = uint32_t(partition.first_sector * 2654435761u) ^ volume->id;
    return FR_OK;
}

FatResult fat_setlabel(const char* label) {
    FatVolume* volume = nullptr;
    FatResult result = acquire_drive(label, &volume);
    if(result != FR_OK) return result;
    // The text starts after a two-character drive prefix such as "0:".
    const char* text = label + 2;
    if(!label_is_valid(text)) return FR_INVALID_NAME;
    if(!mivo_hal_sd_partition_set_label(kPartitionOfDrive[volume->drive], text)) return FR_DISK_ERR;
    return FR_OK;
}

FatResult fat_mkfs(const char* path, const FatMkfsParm* opt, void* work, size_t len) {
    (void)work;
    (void)len;
    fat::ParsedPath parsed;
    FatResult result = fat::parse_drive(path, &parsed.drive);
    if(result != FR_OK) return result;
    // Being linked is enough: a drive can be formatted with no volume registered on it.
    if(!fatfs_drive_linked(parsed.drive)) return FR_INVALID_DRIVE;
    result = fat::card_transfer(parsed.drive);
    if(result != FR_OK) return result;
    MivoHalSdPartition partition;
    if(!mivo_hal_sd_partition_get(kPartitionOfDrive[parsed.drive], &partition)) return FR_MKFS_ABORTED;
    // Bits outside FM_ANY are masked off, because choose_type compares the whole value with
    // FM_EXFAT. No type bits at all means any type.
    uint8_t allowed = opt && (opt->fmt & FM_ANY) ? uint8_t(opt->fmt & FM_ANY) : uint8_t(FM_ANY);
    uint8_t type = choose_type(allowed, partition.sector_count);
    // Bytes to sectors: 4096 gives 8. Less than 512 gives 0, which selects the default like a
    // missing size.
    uint32_t cluster = opt && opt->au_size ? uint32_t(opt->au_size / kSectorSize) : 0;
    if(cluster == 0) cluster = default_cluster(type, partition.sector_count);
    fat::invalidate(parsed.drive);
    if(!mivo_hal_sd_partition_format(kPartitionOfDrive[parsed.drive], MivoHalSdFs(type), cluster)) {
        return FR_DISK_ERR;
    }
    return FR_OK;
}

FatResult fat_fdisk(uint8_t physical_drive, const uint64_t sizes[4], void* work) {
    (void)work;
    if(physical_drive != 0) return FR_INVALID_DRIVE;
    if(!mivo_hal_sd_alive()) return FR_NOT_READY;
    if(!mivo_hal_sd_transfer()) return FR_DISK_ERR;
    uint64_t table[MIVO_HAL_SD_MAX_PARTITIONS] = {sizes[0], sizes[1], sizes[2], sizes[3]};
    // The drives share one card, so a new table affects them all. Invalidating first means a
    // refused table also leads to a fresh mount.
    for(uint8_t drive = 0; drive < FATFS_MAX_DRIVES; drive++) fat::invalidate(drive);
    if(!mivo_hal_sd_partition_table_write(table)) return FR_INVALID_PARAMETER;
    return FR_OK;
}
