/*
 * Serves file operations from the storage service through a table of plain functions. Operations
 * on a path open the storage record for the length of the call, while reading, writing, seeking
 * and closing work on the File that fs_open returned as an opaque pointer. That File belongs to
 * the caller until fs_close, which both closes and frees it. Failures come back as 0, null, false
 * or a short count, depending on the function.
 */
#include "http_fs.h"

#include "mivo/core/log.h"
#include "mivo/core/record.h"
#include "storage.h"

namespace {

constexpr const char* kTag = "NetkitFs";
/* The server's thread serves every client: a path held open in a conflicting mode is refused at
 * once, never waited for (the handle may be the server's own). */
constexpr uint32_t kOpenWaitMs = 0;

/* The record is held for one operation at a time, as any short-lived user holds it. */
struct StorageRef {
    // Opening and closing are tied to the scope, so each early return below releases the record
    // too.
    StorageRef() : storage(static_cast<Storage*>(mivo_record_open(RECORD_STORAGE))) {}
    ~StorageRef() { mivo_record_close(RECORD_STORAGE); }
    Storage* storage;
};

// Returns the access flags, with the folder flag added for a folder, or 0 if the path cannot be
// examined, in which case size and mtime stay untouched. Either pointer may be null.
int fs_stat(const char* path, size_t* size, uint64_t* mtime) {
    StorageRef ref;
    FileInfo info = {};
    if(storage_common_stat(ref.storage, path, &info) != FSE_OK) return 0;
    uint32_t timestamp = 0;
    storage_common_timestamp(ref.storage, path, &timestamp);
    if(size != nullptr) *size = static_cast<size_t>(info.size & 0xFFFFFFFFu);
    if(mtime != nullptr) *mtime = timestamp;
    return NetkitFsRead | NetkitFsWrite | (file_info_is_dir(&info) ? NetkitFsDir : 0);
}

// A folder that cannot be opened is listed as empty. The name buffer is reused for each entry, so
// fn has to copy a name it wants to keep.
void fs_list(const char* path, void (*fn)(const char*, void*), void* user) {
    StorageRef ref;
    File* dir = storage_file_alloc(ref.storage);
    if(storage_dir_open_within(dir, path, kOpenWaitMs)) {
        char name[256];
        FileInfo info;
        while(storage_dir_read(dir, &info, name, sizeof(name))) fn(name, user);
    }
    storage_dir_close(dir);
    storage_file_free(dir);
}

// The write flag decides the mode: with it the file is opened for reading and writing in append
// mode, without it an existing file is opened for reading.
void* fs_open(const char* path, int flags) {
    StorageRef ref;
    File* file = storage_file_alloc(ref.storage);
    const bool write = (flags & NetkitFsWrite) != 0;
    const bool ok = write ? storage_file_open_within(file, path, FSAM_READ_WRITE, FSOM_OPEN_APPEND, kOpenWaitMs)
                          : storage_file_open_within(file, path, FSAM_READ, FSOM_OPEN_EXISTING, kOpenWaitMs);
    // An open that succeeded may still have given a folder, which must not reach the read and
    // write functions.
    if(ok && storage_file_is_dir(file)) {
        MIVO_LOG_W(kTag, "A folder is no file: %s", path);
        storage_file_close(file);
        storage_file_free(file);
        return nullptr;
    }
    if(!ok) {
        // The error text is taken from the handle, so it has to be logged before the handle is
        // freed.
        MIVO_LOG_D(kTag, "fs_open: %s: %s", path, storage_file_get_error_desc(file));
        storage_file_free(file);
        return nullptr;
    }
    return file;
}

void fs_close(void* fd) {
    auto* file = static_cast<File*>(fd);
    storage_file_close(file);
    storage_file_free(file);
}

size_t fs_read(void* fd, void* buffer, size_t length) {
    return storage_file_read(static_cast<File*>(fd), buffer, length);
}

size_t fs_write(void* fd, const void* buffer, size_t length) {
    return storage_file_write(static_cast<File*>(fd), buffer, length);
}

// The result is the position the file reports afterwards, not the offset asked for, so the caller
// can detect a seek that fell short.
size_t fs_seek(void* fd, size_t offset) {
    auto* file = static_cast<File*>(fd);
    storage_file_seek(file, static_cast<uint32_t>(offset), true);
    return static_cast<size_t>(storage_file_tell(file));
}

bool fs_rename(const char* from, const char* to) {
    StorageRef ref;
    MIVO_LOG_D(kTag, "fs_rename: %s -> %s", from, to);
    return storage_common_rename(ref.storage, from, to) == FSE_OK;
}

bool fs_remove(const char* path) {
    StorageRef ref;
    MIVO_LOG_D(kTag, "fs_remove: %s", path);
    return storage_common_remove(ref.storage, path) == FSE_OK;
}

bool fs_mkdir(const char* path) {
    StorageRef ref;
    MIVO_LOG_D(kTag, "fs_mkdir: %s", path);
    const FS_Error result = storage_common_mkdir(ref.storage, path);
    MIVO_LOG_D(kTag, "fs_mkdir: result=%d", result);
    return result == FSE_OK;
}

// The entries are matched by position, so their order must follow the members of NetkitFs.
const NetkitFs kStorageFs = {
    fs_stat, fs_list, fs_open, fs_close, fs_read, fs_write, fs_seek, fs_rename, fs_remove, fs_mkdir,
};

} // namespace

const NetkitFs* http_fs_get(void) {
    return &kStorageFs;
}
