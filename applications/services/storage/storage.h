/*
 * The storage service and its API: files and directories on the memory card's two volumes,
 * "/bkp" (backup, read-only in normal operation) and "/ext" (external).
 *
 * Every request is posted to the storage service's single queue and blocks the caller until the
 * service thread has handled it, so paths, buffers and out-records may live on the caller's
 * stack. "/data" and "/assets" (as a whole first segment) name the calling thread's own folders
 * "/ext/apps_data/<app id>" and "/ext/apps_assets/<app id>"; a thread that is no MivoThread has
 * the app id "system". Paths use "/" or "\" as separators; "." and ".." segments are applied,
 * and a ".." that would leave the volume is refused with FSE_INVALID_NAME. Names compare
 * without regard to letter case.
 *
 * A handle (File) belongs to its caller, who closes or frees it; handles are not shared between
 * threads. None of these functions may be called from the storage thread itself (a storage
 * event callback): it would wait for itself. After the shutdown request every request blocks
 * its caller for good. A NULL Storage or File is a crash.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include "filesystem_api_defines.h"
#include "mivo/core/pubsub.h"
#include "mivo/core/string.h"
#include "storage_sd_api.h"

#define RECORD_STORAGE "storage"

#define STORAGE_BKP_PATH_PREFIX "/bkp"
#define STORAGE_EXT_PATH_PREFIX "/ext"
#define STORAGE_APP_DATA_PATH_PREFIX "/data"
#define STORAGE_APP_ASSETS_PATH_PREFIX "/assets"

#define BKP_PATH(path) STORAGE_BKP_PATH_PREFIX "/" path
#define EXT_PATH(path) STORAGE_EXT_PATH_PREFIX "/" path
#define APP_DATA_PATH(path) STORAGE_APP_DATA_PATH_PREFIX "/" path
#define APP_ASSETS_PATH(path) STORAGE_APP_ASSETS_PATH_PREFIX "/" path

typedef struct Storage Storage;
typedef struct File File;

typedef enum : uint8_t {
    StorageEventTypeCardMount = 0,
    StorageEventTypeCardUnmount = 1,
    StorageEventTypeCardMountError = 2,
    StorageEventTypeFileClose = 3,
    StorageEventTypeDirClose = 4,
} StorageEventType;

/* Published on the service thread, one per closed handle (FileClose, DirClose). */
typedef struct {
    StorageEventType type;
} StorageEvent;

/* The service entry (thread "StorageSrv"); never returns. */
int32_t storage_srv(void* context);

/* ---- Handles ---- */

/* A closed handle bound to the service. */
File* storage_file_alloc(Storage* storage);
/* Closes an open handle first (as a directory when it is one). */
void storage_file_free(File* file);
bool storage_file_is_open(File* file);
bool storage_file_is_dir(File* file);
/* The error of the handle's last operation, and its text. */
FS_Error storage_file_get_error(File* file);
const char* storage_file_get_error_desc(File* file);
const char* storage_error_get_desc(FS_Error error_id);

/* ---- Files ---- */

/* Opens a file. While another handle holds the path in a conflicting mode (only readers share a
 * path; FSOM_CREATE_ALWAYS counts as writing) the call waits for a close anywhere and tries
 * again, without a time limit. Any other failure returns false with the error in the handle;
 * the handle then still counts as open and is closed or freed as usual. A handle that is open
 * when this is called is closed first. */
bool storage_file_open(File* file, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode);
/* As storage_file_open, but waits at most `limit_ms` for the conflicting handle to close (0: not
 * at all; MivoWaitForever: as storage_file_open). Still held after that: false with
 * FSE_ALREADY_OPEN. For threads that must keep answering, such as a server's. */
bool storage_file_open_within(
    File* file, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode, uint32_t limit_ms);
/* False with FSE_INVALID_PARAMETER when the service holds no open file for the handle (a handle
 * whose open was refused before it reached the volume); the handle is Closed afterwards. */
bool storage_file_close(File* file);
/* In requests of at most 65,535 bytes; stops early after an error or a short request. Returns
 * the bytes moved. */
size_t storage_file_read(File* file, void* buffer, size_t bytes_to_read);
size_t storage_file_write(File* file, const void* buffer, size_t bytes_to_write);
/* From the start, or forward from the current position. */
bool storage_file_seek(File* file, uint32_t offset, bool from_start);
uint64_t storage_file_tell(File* file);
/* Cuts the file at the current position. */
bool storage_file_truncate(File* file);
uint64_t storage_file_size(File* file);
/* Writes cached data and the entry out. */
bool storage_file_sync(File* file);
bool storage_file_eof(File* file);

/* ---- Directories ---- */

/* As storage_file_open, for a directory (which conflicts with any handle on the same path). */
bool storage_dir_open(File* file, const char* path);
/* As storage_file_open_within, for a directory. */
bool storage_dir_open_within(File* file, const char* path, uint32_t limit_ms);
bool storage_dir_close(File* file);
/* The next entry; `fileinfo` and `name` may be NULL; the name is cut to name_length - 1 bytes.
 * False with FSE_NOT_EXIST after the last entry. */
bool storage_dir_read(File* file, FileInfo* fileinfo, char* name, uint16_t name_length);
bool storage_dir_rewind(File* file);

/* ---- Paths ---- */

/* `fileinfo` may be NULL. FSE_OK when the path exists. */
FS_Error storage_common_stat(Storage* storage, const char* path, FileInfo* fileinfo);
bool storage_common_exists(Storage* storage, const char* path);
bool storage_file_exists(Storage* storage, const char* path);
bool storage_dir_exists(Storage* storage, const char* path);
/* A file or an empty directory. FSE_ALREADY_OPEN while a handle has the path open. */
FS_Error storage_common_remove(Storage* storage, const char* path);
/* One level; FSE_EXIST when present. */
FS_Error storage_common_mkdir(Storage* storage, const char* path);
/* Unix time of the last change made through the service on the path's volume. */
FS_Error storage_common_timestamp(Storage* storage, const char* path, uint32_t* timestamp);
/* Totals of the path's volume; `total_space` and `free_space` may be NULL. */
FS_Error storage_common_fs_info(Storage* storage, const char* fs_path, uint64_t* total_space,
    uint64_t* free_space, bool* is_read_only);
/* Rewrites `path` with the caller's aliases resolved; for "/data" makes the app's folder. */
void storage_common_resolve_path_and_ensure_app_directory(Storage* storage, MivoString* path);
/* The two paths name the same object; false across volumes. */
bool storage_common_equivalent_path(Storage* storage, const char* path1, const char* path2);
/* A file, or a directory with everything below it. The target must not exist (FSE_EXIST); a
 * directory cannot be copied into itself (FSE_INVALID_NAME). */
FS_Error storage_common_copy(Storage* storage, const char* old_path, const char* new_path);
/* Moves a file or a directory. An existing file at the target is replaced only once the new
 * content is in place; a directory cannot move into itself or onto a file (FSE_INVALID_NAME). A
 * file renamed onto itself (in any letter case) is FSE_OK without change. */
FS_Error storage_common_rename(Storage* storage, const char* old_path, const char* new_path);

/* ---- Whole files ---- */

/* True when removed or missing. */
bool storage_simply_remove(Storage* storage, const char* path);
/* True when made or present. */
bool storage_simply_mkdir(Storage* storage, const char* path);
/* Removes a tree from the deepest entries up; true when nothing is left (or nothing was). */
bool storage_simply_remove_recursive(Storage* storage, const char* path);
/* Zero-fills the buffer and reads at most buf_sz - 1 bytes, so the contents stay terminated.
 * Returns the bytes read; 0 when the file cannot be opened or buf_sz is 0 (nothing written). */
size_t storage_simply_read_entire_file(Storage* storage, const char* path, void* buffer, size_t buf_sz);
/* Creates or truncates the file and writes `length` bytes; true when there was at least one
 * byte and every byte was written (so an empty buffer empties the file and returns false). */
bool storage_simply_write_entire_file(Storage* storage, const char* path, const void* buffer, size_t length);
/* A name for a new file in `dirname`: `filename` itself when "<dir>/<name><ext>" is free, else
 * `filename` followed by the lowest number (1 to 65535) whose name is free. When `max_len` is
 * not greater than the length of `filename`, or every number is taken, the bare `filename` comes
 * back although it exists. The extension is not part of the result. */
void storage_get_next_filename(Storage* storage, const char* dirname, const char* filename,
    const char* fileextension, MivoString* nextfilename, uint8_t max_len);

/* ---- Volumes ---- */

/* A new, empty file system with the label "Varlo SD" on the path's volume, which must be
 * writable (FSE_DENIED); it need not be mounted. Handles open on it become invalid. */
FS_Error storage_sd_format(Storage* storage, const char* path);
/* Repartitions the whole card into the two volumes; the path must be exactly "/" and both
 * volumes writable. The device must restart afterwards. */
FS_Error storage_sd_make_filesystem(Storage* storage, const char* path);
FS_Error storage_sd_mount(Storage* storage, const char* path);
FS_Error storage_sd_unmount(Storage* storage, const char* path);
FS_Error storage_sd_info(Storage* storage, const char* path, SDInfo* info);
/* FSE_OK when the path's volume is mounted, FSE_NOT_READY when not, FSE_INVALID_NAME for a
 * path on no volume. */
FS_Error storage_sd_status(Storage* storage, const char* path);
void storage_backup_set_readonly(Storage* storage, bool readonly);

MivoPubSub* storage_get_pubsub(Storage* storage);

/* Syncs every file open for writing on a writable volume, then stops the service for good;
 * returns once that is done. */
void storage_common_shutdown(Storage* storage);
