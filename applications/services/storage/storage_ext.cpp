/* The volume operations over the FAT library. */
#include "storage_ext.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>

#include "fatfs_disk.h"
#include "mivo/core/check.h"

namespace {

// Carries out file, directory, path and volume operations on a card volume by handing them to the
// FAT library. storage_ext_init must run first: it gives the volume its context and the fs_api
// table, and mounting reads the drive path from that context. Opening allocates a library object
// and attaches it to the handle, later calls look it up there, and closing frees it. Library
// results pass through storage_ext_parse_error; file and directory operations leave the outcome in
// the handle, while path and volume operations return it.
SDData* sd_data(StorageData* storage) {
    return static_cast<SDData*>(storage->data);
}

/* Records the library's result in the handle; true for success. */
bool record(File* file, FatResult result) {
    file->internal_error_id = int32_t(result);
    // Several library codes share one storage error, so the raw code kept beside it is the only
    // way to tell, for instance, FR_NO_FILE from FR_NO_PATH afterwards.
    file->error_id = storage_ext_parse_error(result);
    return file->error_id == FSE_OK;
}

// For calls that yield a value and no library result. It clears the error of an earlier operation,
// which a caller would otherwise take for the outcome of this one.
void record_ok(File* file) {
    file->internal_error_id = FR_OK;
    file->error_id = FSE_OK;
}

FatFile* file_object(StorageData* storage, File* file) {
    return static_cast<FatFile*>(storage_get_storage_file_data(file, storage));
}

FatDir* dir_object(StorageData* storage, File* file) {
    return static_cast<FatDir*>(storage_get_storage_file_data(file, storage));
}

void fill_info(const FatFileInfo& entry, FileInfo* fileinfo) {
    fileinfo->flags = (entry.fattrib & AM_DIR) ? FSF_DIRECTORY : 0;
    fileinfo->size = entry.fsize;
}

// Translates bit by bit, so modes combine: FSAM_READ | FSAM_WRITE with FSOM_OPEN_ALWAYS gives
// FA_READ | FA_WRITE | FA_OPEN_ALWAYS. An open mode with none of the four tested bits adds nothing
// to the access flags.
uint8_t open_flags(FS_AccessMode access_mode, FS_OpenMode open_mode) {
    uint8_t flags = 0;
    if(access_mode & FSAM_READ) flags |= FA_READ;
    if(access_mode & FSAM_WRITE) flags |= FA_WRITE;
    if(open_mode & FSOM_OPEN_ALWAYS) flags |= FA_OPEN_ALWAYS;
    if(open_mode & FSOM_OPEN_APPEND) flags |= FA_OPEN_APPEND;
    if(open_mode & FSOM_CREATE_NEW) flags |= FA_CREATE_NEW;
    if(open_mode & FSOM_CREATE_ALWAYS) flags |= FA_CREATE_ALWAYS;
    return flags;
}

/* ---- Files ---- */

bool storage_ext_file_open(StorageData* storage, File* file, const char* path, FS_AccessMode access_mode,
    FS_OpenMode open_mode) {
    auto* object = static_cast<FatFile*>(malloc(sizeof(FatFile)));
    // Attached before the library is called and left attached when the open fails; in this backend
    // storage_ext_file_close is what frees it.
    storage_set_storage_file_data(file, object, storage);
    return record(file, fat_open(object, path, open_flags(access_mode, open_mode)));
}

bool storage_ext_file_close(StorageData* storage, File* file) {
    FatFile* object = file_object(storage, file);
    bool closed = record(file, fat_close(object));
    // Freed even if the library reports a failed close, so the handle cannot be closed a second
    // time. Clearing the pointer keeps later lookups from finding freed memory.
    free(object);
    storage_set_storage_file_data(file, nullptr, storage);
    return closed;
}

uint32_t storage_ext_file_read(StorageData* storage, File* file, void* buffer, uint32_t bytes) {
    // Starts at zero so that a call that fails before counting returns 0. The count alone does not
    // show a failure; the handle's error_id does.
    uint32_t read = 0;
    record(file, fat_read(file_object(storage, file), buffer, bytes, &read));
    return read;
}

uint32_t storage_ext_file_write(StorageData* storage, File* file, const void* buffer, uint32_t bytes) {
    uint32_t written = 0;
    record(file, fat_write(file_object(storage, file), buffer, bytes, &written));
    return written;
}

bool storage_ext_file_seek(StorageData* storage, File* file, uint32_t offset, bool from_start) {
    FatFile* object = file_object(storage, file);
    // The offset is unsigned, so a relative seek only moves forward: position 100 with offset 50
    // gives 150. Going back needs from_start.
    uint64_t target = from_start ? offset : fat_tell(object) + offset;
    return record(file, fat_lseek(object, target));
}

uint64_t storage_ext_file_tell(StorageData* storage, File* file) {
    record_ok(file);
    return fat_tell(file_object(storage, file));
}

bool storage_ext_file_truncate(StorageData* storage, File* file) {
    return record(file, fat_truncate(file_object(storage, file)));
}

uint64_t storage_ext_file_size(StorageData* storage, File* file) {
    record_ok(file);
    return fat_size(file_object(storage, file));
}

bool storage_ext_file_sync(StorageData* storage, File* file) {
    return record(file, fat_sync(file_object(storage, file)));
}

bool storage_ext_file_eof(StorageData* storage, File* file) {
    record_ok(file);
    FatFile* object = file_object(storage, file);
    return fat_tell(object) == fat_size(object);
}

/* ---- Directories ---- */

bool storage_ext_dir_open(StorageData* storage, File* file, const char* path) {
    auto* object = static_cast<FatDir*>(malloc(sizeof(FatDir)));
    storage_set_storage_file_data(file, object, storage);
    return record(file, fat_opendir(object, path));
}

bool storage_ext_dir_close(StorageData* storage, File* file) {
    FatDir* object = dir_object(storage, file);
    bool closed = record(file, fat_closedir(object));
    free(object);
    storage_set_storage_file_data(file, nullptr, storage);
    return closed;
}

bool storage_ext_dir_read(StorageData* storage, File* file, FileInfo* fileinfo, char* name, uint16_t name_length) {
    FatFileInfo entry;
    if(!record(file, fat_readdir(dir_object(storage, file), &entry))) return false;
    if(fileinfo) fill_info(entry, fileinfo);
    if(name && name_length > 0) snprintf(name, name_length, "%s", entry.fname);
    // The library reports the end of a directory as success with an empty name. That becomes
    // FSE_NOT_EXIST and a false return, so a reading loop stops, while internal_error_id stays
    // FR_OK.
    if(entry.fname[0] == '\0') file->error_id = FSE_NOT_EXIST;
    return file->error_id == FSE_OK;
}

bool storage_ext_dir_rewind(StorageData* storage, File* file) {
    // Reading with no entry to fill makes the library go back to the start of the directory.
    return record(file, fat_readdir(dir_object(storage, file), nullptr));
}

/* ---- Paths ---- */

FS_Error storage_ext_common_stat(StorageData* storage, const char* path, FileInfo* fileinfo) {
    (void)storage;
    FatFileInfo entry;
    FS_Error error = storage_ext_parse_error(fat_stat(path, &entry));
    // The entry holds data only after a successful stat. A null fileinfo is allowed and leaves a
    // plain test for existence.
    if(error == FSE_OK && fileinfo) fill_info(entry, fileinfo);
    return error;
}

FS_Error storage_ext_common_remove(StorageData* storage, const char* path) {
    (void)storage;
    return storage_ext_parse_error(fat_unlink(path));
}

FS_Error storage_ext_common_mkdir(StorageData* storage, const char* path) {
    (void)storage;
    return storage_ext_parse_error(fat_mkdir(path));
}

FS_Error storage_ext_common_rename(StorageData* storage, const char* old_path, const char* new_path) {
    (void)storage;
    return storage_ext_parse_error(fat_rename(old_path, new_path));
}

FS_Error storage_ext_common_fs_info(StorageData* storage, const char* fs_path, uint64_t* total_space,
    uint64_t* free_space) {
    (void)storage;
    uint64_t free_clusters = 0;
    FatVolume* fs = nullptr;
    FS_Error error = storage_ext_parse_error(fat_getfree(fs_path, &free_clusters, &fs));
    if(error != FSE_OK) return error;
    // The first two FAT entries are reserved and stand for no cluster, hence the minus 2. With
    // n_fatent 1002 and 8 sectors per cluster, the total is 1000 * 8 * 512 = 4096000 bytes.
    if(total_space) *total_space = (fs->n_fatent - 2) * fs->csize * 512u;
    if(free_space) *free_space = free_clusters * fs->csize * 512u;
    return FSE_OK;
}

bool storage_ext_common_equivalent_path(const char* path1, const char* path2) {
    // Ignores case, as FAT names do, but compares the text as it stands: "/ext/App" equals
    // "/ext/app", while a trailing slash on one side makes the paths differ.
    return strcasecmp(path1, path2) == 0;
}

/* ---- Volumes ---- */

FS_Error storage_ext_mount_proxy(StorageData* storage) {
    SDData* data = sd_data(storage);
    FS_Error error = storage_ext_parse_error(fat_mount(data->fs, data->path, 1));
    // A failed mount leaves the earlier status in place; the reason is only in the returned error.
    if(error == FSE_OK) storage->status = StorageStatusOK;
    return error;
}

FS_Error storage_ext_unmount_proxy(StorageData* storage) {
    FS_Error error = storage_ext_parse_error(fat_unmount(sd_data(storage)->path));
    if(error == FSE_OK) storage->status = StorageStatusNotReady;
    return error;
}

const char* storage_ext_prefix(StorageData* storage) {
    return sd_data(storage)->path;
}

} // namespace

// Defined in storage_ext_mount.cpp, so they are declared outside the unnamed namespace, where they
// would become separate functions local to this file.
FS_Error storage_ext_format(StorageData* storage);
FS_Error storage_ext_info(StorageData* storage, SDInfo* info);

const FS_Api fs_api = {
    .file =
        {
            .open = storage_ext_file_open,
            .close = storage_ext_file_close,
            .read = storage_ext_file_read,
            .write = storage_ext_file_write,
            .seek = storage_ext_file_seek,
            .tell = storage_ext_file_tell,
            .truncate = storage_ext_file_truncate,
            .size = storage_ext_file_size,
            .sync = storage_ext_file_sync,
            .eof = storage_ext_file_eof,
        },
    .dir =
        {
            .open = storage_ext_dir_open,
            .close = storage_ext_dir_close,
            .read = storage_ext_dir_read,
            .rewind = storage_ext_dir_rewind,
        },
    .common =
        {
            .stat = storage_ext_common_stat,
            .remove = storage_ext_common_remove,
            .mkdir = storage_ext_common_mkdir,
            .fs_info = storage_ext_common_fs_info,
            .equivalent_path = storage_ext_common_equivalent_path,
            .rename = storage_ext_common_rename,
        },
    .storage =
        {
            .mount = storage_ext_mount_proxy,
            .unmount = storage_ext_unmount_proxy,
            .format = storage_ext_format,
            .info = storage_ext_info,
            .prefix = storage_ext_prefix,
        },
};

// A card without a file system yields FSE_NOT_EXIST, the same as a missing file. Codes not listed,
// such as disk errors, become FSE_INTERNAL.
FS_Error storage_ext_parse_error(FatResult result) {
    switch(result) {
    case FR_OK:
        return FSE_OK;
    case FR_NOT_READY:
        return FSE_NOT_READY;
    case FR_NO_FILE:
    case FR_NO_PATH:
    case FR_NO_FILESYSTEM:
        return FSE_NOT_EXIST;
    case FR_INVALID_NAME:
        return FSE_INVALID_NAME;
    case FR_DENIED:
        return FSE_DENIED;
    case FR_EXIST:
        return FSE_EXIST;
    case FR_INVALID_OBJECT:
    case FR_INVALID_PARAMETER:
        return FSE_INVALID_PARAMETER;
    default:
        return FSE_INTERNAL;
    }
}

void storage_ext_init(StorageData* storage, uint8_t logical_unit_number) {
    auto* data = static_cast<SDData*>(malloc(sizeof(SDData)));
    data->fs = static_cast<FatVolume*>(malloc(sizeof(FatVolume)));
    // Room for a drive root such as "0:/" and its terminator, which makes exactly four bytes.
    data->path = static_cast<char*>(malloc(4));
    fatfs_init(data->path, logical_unit_number);
    storage->data = data;
    storage->fs_api = &fs_api;
    fat_set_clock(storage_clock_now);
}
