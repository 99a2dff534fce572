/* The request functions of the storage API: each posts one message and waits for the answer. */
#include <algorithm>
#include <cstdlib>

#include "mivo/core/check.h"
#include "mivo/core/kernel.h"
#include "mivo/core/log.h"
#include "mivo/core/thread.h"
#include "storage_message.h"

namespace {

// Turns each storage call into a message for the storage service and blocks until it has been
// handled. The wrappers pack their arguments into an SAData, request delivers it and hands back
// the answer, and file calls also leave their error in the handle. Opening goes through
// open_waiting, which tries again when another user closes something, and long reads and writes
// are split into several requests. A handle comes from storage_file_alloc, can be opened and
// closed repeatedly, and ends with storage_file_free, which closes it if needed.
constexpr const char* kTag = "StorageApi";
/* The largest read or write one request carries. */
constexpr size_t kMaxChunk = UINT16_MAX;
// Bit in the event flag that on_close_event sets and open_waiting waits for.
constexpr uint32_t kCloseEvent = 1u << 0; /* StorageEventFlagFileClose */

SAReturn request(Storage* storage, StorageCommand command, SAData* data) {
    mivo_check(storage);
    SAReturn result{};
    MivoApiLock lock = mivo_api_lock_alloc_locked();
    // The message points at the caller's data and at a result on this stack. Both stay valid only
    // because this function does not return before the lock is released.
    StorageMessage message = {lock, command, data, &result};
    // On the service's own thread a queued message would never be handled, as the thread would be
    // waiting for itself. It is processed directly instead, and the wait below still applies, so
    // processing has to release the lock in this case as well.
    if(storage->thread_id != nullptr && storage->thread_id == mivo_thread_get_current_id()) {
        storage_process_message(storage, &message);
    } else {
        mivo_check(mivo_message_queue_put(storage->message_queue, &message, MivoWaitForever) == MivoStatusOk);
    }
    mivo_api_lock_wait_unlock_and_free(lock);
    return result;
}

// Run before anything reads file->storage, so a null handle or one without a service stops here
// and not at a stray pointer.
void check_file(File* file) {
    mivo_check(file);
    mivo_check(file->storage);
}

// For operations whose only argument is the handle; the caller picks the member of the result that
// fits the command.
SAReturn file_request(File* file, StorageCommand command) {
    check_file(file);
    SAData data = {.file = {file}};
    return request(file->storage, command, &data);
}

FS_Error path_request(Storage* storage, StorageCommand command, const char* path) {
    // The thread id is taken here, in the caller's context. Once the service handles the message,
    // the current thread would be the service itself.
    SAData data = {.path = {path, mivo_thread_get_current_id()}};
    return request(storage, command, &data).error_value;
}

void on_close_event(const void* message, void* context) {
    auto* event = static_cast<const StorageEvent*>(message);
    // Directory closes count as well as file closes. The event is not matched against the awaited
    // path, so a wake-up only means that another try is worthwhile.
    if(event->type == StorageEventTypeFileClose || event->type == StorageEventTypeDirClose) {
        mivo_event_flag_set(static_cast<MivoEventFlag*>(context), kCloseEvent);
    }
}

/* Makes the open request again after every close anywhere while the path is held in a
 * conflicting mode, until `limit` ticks have passed (MivoWaitForever: no limit). The
 * subscription exists before the first try, so no close is missed. */
bool open_waiting(File* file, FileType type, StorageCommand command, SAData* data, MivoWait limit) {
    check_file(file);
    // A handle that is still open is closed first, so opening it again does not lose track of what
    // it held.
    if(file->type == FileTypeOpenDir) {
        storage_dir_close(file);
    } else if(file->type == FileTypeOpenFile) {
        storage_file_close(file);
    }
    MivoEventFlag* closed = mivo_event_flag_alloc();
    MivoPubSub* pubsub = storage_get_pubsub(file->storage);
    MivoPubSubSubscription* subscription = mivo_pubsub_subscribe(pubsub, on_close_event, closed);
    // Fixed once, so that wake-ups by unrelated closes do not stretch the limit. It is not
    // consulted when the limit is MivoWaitForever.
    const uint64_t deadline = mivo_get_tick64() + limit;
    bool opened;
    for(;;) {
        // Set again for each try, so every request goes out with the wanted type, whatever the
        // last one left in the handle.
        file->type = type;
        opened = request(file->storage, command, data).bool_value;
        // Only a conflict with another open is worth waiting for; any other error, such as a
        // missing file, is returned at once.
        if(opened || file->error_id != FSE_ALREADY_OPEN) break;
        MivoWait wait = limit;
        if(limit != MivoWaitForever) {
            const uint64_t now = mivo_get_tick64();
            if(now >= deadline) break;
            // What is left of the limit: with 100 ticks allowed and a wake-up after 30, the next
            // wait gets 70. A limit of 0 makes one try and leaves through the check above, with
            // FSE_ALREADY_OPEN still in the handle.
            wait = static_cast<MivoWait>(deadline - now);
        }
        // A close that falls between the failed try and this call has already set the flag, so the
        // wait ends at once.
        mivo_event_flag_wait(closed, kCloseEvent, MivoFlagWaitAny, wait);
    }
    // Unsubscribing comes first because the callback writes to the flag; freeing the flag earlier
    // would let a late event touch released memory.
    mivo_pubsub_unsubscribe(pubsub, subscription);
    mivo_event_flag_free(closed);
    return opened;
}

} // namespace

/* ---- Handles ---- */

File* storage_file_alloc(Storage* storage) {
    mivo_check(storage);
    // malloc leaves the memory undefined, so the fields are set by hand. The type matters most:
    // storage_file_free and open_waiting read it to decide whether something must be closed.
    auto* file = static_cast<File*>(malloc(sizeof(File)));
    file->file_id = 0;
    file->type = FileTypeClosed;
    file->error_id = FSE_OK;
    file->internal_error_id = 0;
    file->storage = storage;
    MIVO_LOG_T(kTag, "File/Dir %p alloc", static_cast<void*>(file));
    return file;
}

void storage_file_free(File* file) {
    check_file(file);
    // The type selects the matching close request, which needs the handle and therefore comes
    // before it is freed.
    if(file->type == FileTypeOpenDir) {
        storage_dir_close(file);
    } else if(file->type == FileTypeOpenFile) {
        storage_file_close(file);
    }
    MIVO_LOG_T(kTag, "File/Dir %p free", static_cast<void*>(file));
    free(file);
}

bool storage_file_is_open(File* file) {
    check_file(file);
    return file->type != FileTypeClosed;
}

bool storage_file_is_dir(File* file) {
    check_file(file);
    return file->type == FileTypeOpenDir;
}

FS_Error storage_file_get_error(File* file) {
    check_file(file);
    // Read straight from the handle without a request. It describes the latest operation on this
    // handle, so it has to be read before the next one.
    return file->error_id;
}

const char* storage_file_get_error_desc(File* file) {
    return filesystem_api_error_get_desc(storage_file_get_error(file));
}

const char* storage_error_get_desc(FS_Error error_id) {
    return filesystem_api_error_get_desc(error_id);
}

/* ---- Files ---- */

bool storage_file_open(File* file, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode) {
    // Blocks for as long as the path is held in a conflicting mode; storage_file_open_within sets
    // a bound.
    return storage_file_open_within(file, path, access_mode, open_mode, MivoWaitForever);
}

bool storage_file_open_within(
    File* file, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode, uint32_t limit_ms) {
    mivo_check(path);
    SAData data = {.fopen = {file, path, uint8_t(access_mode), uint8_t(open_mode), mivo_thread_get_current_id()}};
    // MivoWaitForever is a marker and not a duration, so it is passed on unconverted; turning it
    // into ticks could make it an ordinary finite limit.
    const MivoWait limit = limit_ms == MivoWaitForever ? MivoWaitForever : mivo_ms_to_ticks(limit_ms);
    bool opened = open_waiting(file, FileTypeOpenFile, StorageCommandFileOpen, &data, limit);
    MIVO_LOG_T(kTag, "File %p - %p open (%s)", static_cast<void*>(file), reinterpret_cast<void*>(uintptr_t(file->file_id)),
        path);
    return opened;
}

bool storage_file_close(File* file) {
    bool closed = file_request(file, StorageCommandFileClose).bool_value;
    MIVO_LOG_T(kTag, "File %p - %p closed", static_cast<void*>(file), reinterpret_cast<void*>(uintptr_t(file->file_id)));
    return closed;
}

size_t storage_file_read(File* file, void* buffer, size_t bytes_to_read) {
    check_file(file);
    auto* bytes = static_cast<uint8_t*>(buffer);
    size_t total = 0;
    while(total < bytes_to_read) {
        // Request and answer count in 16 bits, so a larger transfer is split: 100000 bytes go as
        // 65535 and then 34465. Zero bytes send no request and leave the handle's error as it was.
        auto chunk = uint16_t(std::min(bytes_to_read - total, kMaxChunk));
        SAData data = {.fread = {file, bytes + total, chunk}};
        uint16_t got = request(file->storage, StorageCommandFileRead, &data).uint16_value;
        total += got;
        // A short chunk means the end of the file or a failure. Bytes already received still count
        // in the return value, so error_id is needed to tell the two apart.
        if(file->error_id != FSE_OK || got < chunk) break;
    }
    return total;
}

size_t storage_file_write(File* file, const void* buffer, size_t bytes_to_write) {
    check_file(file);
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    size_t total = 0;
    while(total < bytes_to_write) {
        auto chunk = uint16_t(std::min(bytes_to_write - total, kMaxChunk));
        SAData data = {.fwrite = {file, bytes + total, chunk}};
        uint16_t put = request(file->storage, StorageCommandFileWrite, &data).uint16_value;
        total += put;
        // Stops at the first chunk not written in full, so the return value is the length of the
        // unbroken part written from the start of the buffer.
        if(file->error_id != FSE_OK || put < chunk) break;
    }
    return total;
}

bool storage_file_seek(File* file, uint32_t offset, bool from_start) {
    check_file(file);
    SAData data = {.fseek = {file, offset, from_start}};
    return request(file->storage, StorageCommandFileSeek, &data).bool_value;
}

uint64_t storage_file_tell(File* file) {
    return file_request(file, StorageCommandFileTell).uint64_value;
}

bool storage_file_truncate(File* file) {
    return file_request(file, StorageCommandFileTruncate).bool_value;
}

uint64_t storage_file_size(File* file) {
    return file_request(file, StorageCommandFileSize).uint64_value;
}

bool storage_file_sync(File* file) {
    return file_request(file, StorageCommandFileSync).bool_value;
}

bool storage_file_eof(File* file) {
    return file_request(file, StorageCommandFileEof).bool_value;
}

/* ---- Directories ---- */

bool storage_dir_open(File* file, const char* path) {
    return storage_dir_open_within(file, path, MivoWaitForever);
}

bool storage_dir_open_within(File* file, const char* path, uint32_t limit_ms) {
    mivo_check(path);
    SAData data = {.dopen = {file, path, mivo_thread_get_current_id()}};
    // Same rule as for files: the marker for no limit must not go through the conversion to ticks.
    const MivoWait limit = limit_ms == MivoWaitForever ? MivoWaitForever : mivo_ms_to_ticks(limit_ms);
    bool opened = open_waiting(file, FileTypeOpenDir, StorageCommandDirOpen, &data, limit);
    MIVO_LOG_T(kTag, "Dir %p - %p open (%s)", static_cast<void*>(file), reinterpret_cast<void*>(uintptr_t(file->file_id)),
        path);
    return opened;
}

bool storage_dir_close(File* file) {
    bool closed = file_request(file, StorageCommandDirClose).bool_value;
    MIVO_LOG_T(kTag, "Dir %p - %p closed", static_cast<void*>(file), reinterpret_cast<void*>(uintptr_t(file->file_id)));
    return closed;
}

bool storage_dir_read(File* file, FileInfo* fileinfo, char* name, uint16_t name_length) {
    check_file(file);
    SAData data = {.dread = {file, fileinfo, name, name_length}};
    // False covers both the end of the directory and a failure; the FAT backend marks the end with
    // FSE_NOT_EXIST in the handle.
    return request(file->storage, StorageCommandDirRead, &data).bool_value;
}

bool storage_dir_rewind(File* file) {
    return file_request(file, StorageCommandDirRewind).bool_value;
}

/* ---- Paths ---- */

FS_Error storage_common_stat(Storage* storage, const char* path, FileInfo* fileinfo) {
    SAData data = {.cstat = {path, fileinfo, mivo_thread_get_current_id()}};
    return request(storage, StorageCommandCommonStat, &data).error_value;
}

bool storage_common_exists(Storage* storage, const char* path) {
    // Any error counts as absent, including a volume that is not ready. Callers who need the
    // difference should use storage_common_stat.
    return storage_common_stat(storage, path, nullptr) == FSE_OK;
}

bool storage_file_exists(Storage* storage, const char* path) {
    FileInfo info;
    // The info is looked at only after a successful stat, since it is uninitialised until then. A
    // directory of that name gives false.
    return storage_common_stat(storage, path, &info) == FSE_OK && !file_info_is_dir(&info);
}

bool storage_dir_exists(Storage* storage, const char* path) {
    FileInfo info;
    return storage_common_stat(storage, path, &info) == FSE_OK && file_info_is_dir(&info);
}

FS_Error storage_common_remove(Storage* storage, const char* path) {
    return path_request(storage, StorageCommandCommonRemove, path);
}

FS_Error storage_common_mkdir(Storage* storage, const char* path) {
    return path_request(storage, StorageCommandCommonMkDir, path);
}

FS_Error storage_common_timestamp(Storage* storage, const char* path, uint32_t* timestamp) {
    mivo_check(timestamp);
    SAData data = {.ctimestamp = {path, timestamp, mivo_thread_get_current_id()}};
    return request(storage, StorageCommandCommonTimestamp, &data).error_value;
}

FS_Error storage_common_fs_info(Storage* storage, const char* fs_path, uint64_t* total_space,
    uint64_t* free_space, bool* is_read_only) {
    // Unlike the two sizes, which the FAT backend skips when null, the read-only flag must have
    // somewhere to go.
    mivo_check(is_read_only);
    SAData data = {.cfsinfo = {fs_path, total_space, free_space, is_read_only, mivo_thread_get_current_id()}};
    return request(storage, StorageCommandCommonFSInfo, &data).error_value;
}

void storage_common_resolve_path_and_ensure_app_directory(Storage* storage, MivoString* path) {
    mivo_check(path);
    SAData data = {.cresolvepath = {path, mivo_thread_get_current_id()}};
    // The answer is dropped, so the outcome can reach the caller only through the string itself.
    request(storage, StorageCommandCommonResolvePath, &data);
}

/* With `check_subdir`: path2 is path1 or lies inside it. */
bool storage_common_equivalent_path_ex(Storage* storage, const char* path1, const char* path2, bool check_subdir) {
    mivo_check(path1 && path2);
    SAData data = {.cequivpath = {path1, path2, check_subdir, mivo_thread_get_current_id()}};
    return request(storage, StorageCommandCommonEquivalentPath, &data).bool_value;
}

bool storage_common_equivalent_path(Storage* storage, const char* path1, const char* path2) {
    return storage_common_equivalent_path_ex(storage, path1, path2, false);
}

FS_Error storage_common_rename_within_volume(Storage* storage, const char* old_path, const char* new_path) {
    mivo_check(old_path && new_path);
    SAData data = {.crename = {old_path, new_path, mivo_thread_get_current_id()}};
    return request(storage, StorageCommandCommonRename, &data).error_value;
}

/* ---- Volumes ---- */

FS_Error storage_sd_format(Storage* storage, const char* path) {
    return path_request(storage, StorageCommandSDFormat, path);
}

FS_Error storage_sd_make_filesystem(Storage* storage, const char* path) {
    // Sends the partitioning command and not the format command: storage_sd_format is the call for
    // a single volume.
    return path_request(storage, StorageCommandSDMakePartitions, path);
}

FS_Error storage_sd_mount(Storage* storage, const char* path) {
    return path_request(storage, StorageCommandSDMount, path);
}

FS_Error storage_sd_unmount(Storage* storage, const char* path) {
    return path_request(storage, StorageCommandSDUnmount, path);
}

FS_Error storage_sd_info(Storage* storage, const char* path, SDInfo* info) {
    mivo_check(info);
    SAData data = {.sdinfo = {path, info, mivo_thread_get_current_id()}};
    return request(storage, StorageCommandSDInfo, &data).error_value;
}

FS_Error storage_sd_status(Storage* storage, const char* path) {
    return path_request(storage, StorageCommandSDStatus, path);
}

void storage_backup_set_readonly(Storage* storage, bool readonly) {
    SAData data = {.readonly = {readonly}};
    request(storage, StorageCommandBackupReadOnly, &data);
}

void storage_common_shutdown(Storage* storage) {
    SAData data = {};
    // The command has no arguments, but the call waits like the others, so the service has dealt
    // with it when this returns.
    request(storage, StorageCommandCommonShutdown, &data);
}
