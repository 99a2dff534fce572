/*
 * The FAT file-system library of the host target.
 *
 * Two volumes on one card: drive 0 is partition 1, drive 1 is partition 2. Each partition's
 * files live in a host folder of the card (see mivo_hal_sd_medium.h); this library keeps the
 * rules of a FAT volume on top of it:
 * - paths are "N:" followed by the path on the volume; "/" and "\" both separate, repeated
 *   separators count as one, "." is skipped and ".." goes up, never above the volume's root;
 * - names compare without regard to ASCII letter case, keep the case they were created with,
 *   lose trailing dots and spaces, and may not hold control characters or any of "*:<>?| nor
 *   exceed 255 bytes;
 * - sizes come from the partition (clusters of the file system's cluster size), every file and
 *   folder takes whole clusters, and a write that finds no free cluster stops short;
 * - every operation that would move blocks is one card transfer: a card that fails a transfer
 *   gives FR_DISK_ERR once and FR_NOT_READY from then on;
 * - objects opened before an unmount or a new file system are invalid (FR_INVALID_OBJECT);
 * - directories list their entries in name order (letter case ignored).
 * Files written through the library take their modification time from the clock set with
 * fat_set_clock. Not thread-safe: one thread (the storage service) uses it.
 */
#pragma once

#include <cstddef>
#include <cstdint>

typedef enum {
    FR_OK = 0,
    FR_DISK_ERR,
    FR_INT_ERR,
    FR_NOT_READY,
    FR_NO_FILE,
    FR_NO_PATH,
    FR_INVALID_NAME,
    FR_DENIED,
    FR_EXIST,
    FR_INVALID_OBJECT,
    FR_WRITE_PROTECTED,
    FR_INVALID_DRIVE,
    FR_NOT_ENABLED,
    FR_NO_FILESYSTEM,
    FR_MKFS_ABORTED,
    FR_TIMEOUT,
    FR_LOCKED,
    FR_NOT_ENOUGH_CORE,
    FR_TOO_MANY_OPEN_FILES,
    FR_INVALID_PARAMETER,
} FatResult;

/* Open flags, combined. */
#define FA_READ 0x01u
#define FA_WRITE 0x02u
#define FA_OPEN_EXISTING 0x00u
#define FA_CREATE_NEW 0x04u
#define FA_CREATE_ALWAYS 0x08u
#define FA_OPEN_ALWAYS 0x10u
#define FA_OPEN_APPEND 0x30u

/* Entry attributes. */
#define AM_DIR 0x10u

/* File-system types. */
#define FS_FAT12 1u
#define FS_FAT16 2u
#define FS_FAT32 3u
#define FS_EXFAT 4u

/* Format options. */
#define FM_FAT 0x01u
#define FM_FAT32 0x02u
#define FM_EXFAT 0x04u
#define FM_ANY 0x07u

#define FAT_MAX_NAME 255u
#define FAT_MAX_LABEL 11u

/* A volume's file-system object. Owned by the caller; registered with fat_mount. */
typedef struct {
    uint8_t drive;
    uint8_t fs_type;      /* 0 while not mounted */
    uint32_t csize;       /* sectors per cluster */
    uint64_t n_fatent;    /* clusters + 2 */
    uint64_t used;        /* clusters in use */
    uint32_t id;          /* changes at every mount, unmount and new file system */
    char folder[4096];    /* host folder of the files */
} FatVolume;

typedef struct {
    FatVolume* fs;
    uint32_t id;
    int fd;
    uint8_t flags;
    bool modified;
    uint64_t fptr;
    uint64_t fsize;
} FatFile;

typedef struct {
    FatVolume* fs;
    uint32_t id;
    void* listing; /* the entries still to read */
} FatDir;

typedef struct {
    uint64_t fsize;
    uint32_t mtime; /* Unix seconds */
    uint8_t fattrib;
    char fname[FAT_MAX_NAME + 1];
} FatFileInfo;

typedef struct {
    uint8_t fmt;      /* FM_ bits */
    uint32_t au_size; /* bytes per cluster; 0 = the default for the size */
} FatMkfsParm;

/* Unix seconds for modification times; NULL leaves the host's times. */
void fat_set_clock(uint32_t (*now)(void));

/* Registers `fs` for the drive of `path` ("N:..."); with `opt` 1 mounts it now (else at first
 * use). The registration stays even when the mount fails. */
FatResult fat_mount(FatVolume* fs, const char* path, uint8_t opt);
/* Unregisters the drive's volume; its objects become invalid. */
FatResult fat_unmount(const char* path);

FatResult fat_open(FatFile* file, const char* path, uint8_t mode);
/* Always releases the host file, even for an invalid object. */
FatResult fat_close(FatFile* file);
FatResult fat_read(FatFile* file, void* buffer, uint32_t btr, uint32_t* br);
FatResult fat_write(FatFile* file, const void* buffer, uint32_t btw, uint32_t* bw);
/* Beyond the end a writable file grows (as far as there are clusters), a read-only one stops at
 * its end. */
FatResult fat_lseek(FatFile* file, uint64_t offset);
FatResult fat_truncate(FatFile* file);
FatResult fat_sync(FatFile* file);
static inline uint64_t fat_tell(const FatFile* file) { return file->fptr; }
static inline uint64_t fat_size(const FatFile* file) { return file->fsize; }

FatResult fat_opendir(FatDir* dir, const char* path);
/* Always releases the listing. */
FatResult fat_closedir(FatDir* dir);
/* The next entry; an empty fname at the end. A NULL info rewinds. */
FatResult fat_readdir(FatDir* dir, FatFileInfo* info);

/* FR_INVALID_NAME for a volume's root, which has no entry. */
FatResult fat_stat(const char* path, FatFileInfo* info);
/* A file, or an empty directory (else FR_DENIED). */
FatResult fat_unlink(const char* path);
FatResult fat_mkdir(const char* path);
/* Within one volume; the new name must be free unless it names the same entry (a change of
 * letter case). A directory cannot move into itself. */
FatResult fat_rename(const char* old_path, const char* new_path);

/* Free clusters and the volume object of the drive of `path`. */
FatResult fat_getfree(const char* path, uint64_t* free_clusters, FatVolume** fs);
/* `label` holds FAT_MAX_LABEL + 1 bytes or more; `serial` may be NULL. */
FatResult fat_getlabel(const char* path, char* label, uint32_t* serial);
/* "N:" followed by the label (at most 11 characters; empty removes it). */
FatResult fat_setlabel(const char* label);

/* A new, empty file system on the partition of the drive of `path`; the drive's volume must
 * be mounted again (it mounts at its next use). The work area is not needed here. */
FatResult fat_mkfs(const char* path, const FatMkfsParm* opt, void* work, size_t len);
/* A new partition table on the card (`sizes` in sectors, 0 ends the list); every partition is
 * left without file system. */
FatResult fat_fdisk(uint8_t physical_drive, const uint64_t sizes[4], void* work);
