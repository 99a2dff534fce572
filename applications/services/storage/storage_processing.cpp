/* The service thread's handling of every request. */
#include <cstring>
#include <initializer_list>

#include "mivo/core/check.h"
#include "mivo/core/log.h"
#include "mivo/core/thread.h"
#include "storage_ext.h"
#include "storage_message.h"
#include "storage_paths.h"

namespace {

// Carries out storage requests against the volumes of the service, one message at a time.
// storage_process_message picks the handler by command, stores its result in the message, empties
// the scratch strings and only then releases the waiting sender. Requests that name a path go
// through prepare, which leaves the normalised text in app->path_aliased and the library's form in
// app->path_storage; requests on an open handle find their volume through volume_of instead. Both
// strings are shared by all requests, so two requests must not run at once, and a second prepare
// within a handler would overwrite the first path.
constexpr const char* kTag = "StorageProcessing";

/* Whether a request must find its volume mounted. */
enum class Ready { Required, NotRequired };

// Moves the volume's change time, which common_timestamp hands out. Most handlers call it before
// the library call, so the time moves even when the operation then fails: a new timestamp means
// "may have changed", not "has changed".
void touch(StorageData* volume) {
    volume->timestamp = storage_clock_now();
}

/* "/ext/apps_data/<app id>" exists afterwards (when the external volume is up). */
void ensure_app_data_folder(Storage* app, const char* appid) {
    StorageData* external = &app->storage[ST_EXT];
    // Without the volume nothing is created and nothing is reported from here; a request that
    // needs the volume mounted gets FSE_NOT_READY from prepare afterwards.
    if(external->status != StorageStatusOK) return;
    MivoString* folder = mivo_string_alloc();
    MivoString* library = mivo_string_alloc();
    storage_path_app_data_folder(folder, appid);
    storage_path_to_library(library, folder, external);
    // Looking first keeps the common case, a folder that exists, free of directory writes and
    // leaves the volume's timestamp alone.
    if(external->fs_api->common.stat(external, mivo_string_get_cstr(library), nullptr) != FSE_OK) {
        // The parent has to come first, because on a fresh card "apps_data" itself may be missing
        // and the app's folder lies inside it.
        MivoString* parent = mivo_string_alloc_set_str(STORAGE_EXT_PATH_PREFIX "/apps_data");
        MivoString* parent_library = mivo_string_alloc();
        storage_path_to_library(parent_library, parent, external);
        /* An existing parent is fine: only the end result matters. */
        external->fs_api->common.mkdir(external, mivo_string_get_cstr(parent_library));
        external->fs_api->common.mkdir(external, mivo_string_get_cstr(library));
        touch(external);
        mivo_string_free(parent_library);
        mivo_string_free(parent);
    }
    mivo_string_free(library);
    mivo_string_free(folder);
}

/* Normal form and aliases of `path` into `aliased`; FSE_INVALID_NAME when it cannot be a path
 * on a volume. */
FS_Error resolve(Storage* app, MivoString* aliased, const char* path, MivoThreadId thread_id, bool create) {
    mivo_check(path);
    mivo_string_set_str(aliased, path);
    // Normalising comes before the alias lookup, so an alias is recognised in its normal form
    // however the caller spelled the path.
    if(!storage_path_normalize(aliased)) return FSE_INVALID_NAME;
    // The app id is that of the requesting thread, not of the service thread this runs on; the
    // same alias can therefore lead to different folders for different callers.
    const char* appid = mivo_thread_get_appid(thread_id);
    // Only opening a file, opening a directory and mkdir pass `create`. A stat, remove or rename
    // through the data alias must not bring the app's folder into being as a side effect.
    if(storage_path_resolve_alias(aliased, appid) == StoragePathAliasData && create) {
        ensure_app_data_folder(app, appid);
    }
    return FSE_OK;
}

/* Resolves the request's path into the scratch strings and finds its volume. */
FS_Error prepare(Storage* app, const char* path, MivoThreadId thread_id, bool create, Ready ready,
    StorageData** volume) {
    /* Normalising only shortens the text; aliases may lengthen it. */
    if(std::strlen(path) > STORAGE_SCRATCH_PATH_SIZE) app->scratch_grown = true;
    FS_Error error = resolve(app, app->path_aliased, path, thread_id, create);
    // Checked before the error is returned, so that a refused path which made the string grow is
    // still noted and release_scratch gives the room back.
    if(mivo_string_size(app->path_aliased) > STORAGE_SCRATCH_PATH_SIZE) app->scratch_grown = true;
    if(error != FSE_OK) return error;
    StorageType type = storage_get_type_by_path(app->path_aliased);
    // ST_MAX stands for "no volume" and is no index into app->storage, so it has to be turned away
    // before the array is used.
    if(type == ST_MAX) return FSE_INVALID_NAME;
    *volume = &app->storage[type];
    // With Ready::NotRequired an unmounted volume passes, which lets format, mount and status
    // requests reach it. On this error path_storage has not been filled.
    if(ready == Ready::Required && (*volume)->status != StorageStatusOK) return FSE_NOT_READY;
    storage_path_to_library(app->path_storage, app->path_aliased, *volume);
    if(mivo_string_size(app->path_storage) > STORAGE_SCRATCH_PATH_SIZE) app->scratch_grown = true;
    return FSE_OK;
}

/* Empties the scratch strings after a request; room a long path took goes back to the heap. */
void release_scratch(Storage* app) {
    // The flag is set in prepare whenever a path outgrows STORAGE_SCRATCH_PATH_SIZE. Only then are
    // the strings reset and reserved anew; ordinary requests just clear the text and spare the
    // heap.
    if(app->scratch_grown) {
        for(MivoString* scratch : {app->path_aliased, app->path_storage}) {
            mivo_string_reset(scratch);
            mivo_string_reserve(scratch, STORAGE_SCRATCH_PATH_SIZE);
        }
        app->scratch_grown = false;
    } else {
        mivo_string_set_str(app->path_aliased, "");
        mivo_string_set_str(app->path_storage, "");
    }
}

// Meaningful only after prepare returned FSE_OK in the same request. The pointer belongs to the
// scratch string, so it must not be kept beyond the request or across another change of
// path_storage.
const char* library_path(Storage* app) {
    return mivo_string_get_cstr(app->path_storage);
}

/* The volume of an open handle of the expected kind, else the handle gets FSE_INVALID_PARAMETER. */
StorageData* volume_of(Storage* app, File* file, FileType expected) {
    // The kind is compared before the lookup, so a closed handle, or a directory handle in a file
    // request, is refused without searching the volumes.
    StorageData* volume = file->type == expected ? storage_get_storage_by_file(app, file) : nullptr;
    if(!volume) file->error_id = FSE_INVALID_PARAMETER;
    return volume;
}

// Records the error on the handle and returns false, so a handler can refuse in one statement. The
// internal error is zeroed because the refusal comes from the service, and a code left by an
// earlier library call would mislead.
bool refuse(File* file, FS_Error error) {
    file->error_id = error;
    file->internal_error_id = 0;
    return false;
}

/* An open in this mode would create or change something on the volume. */
bool open_changes_volume(StorageData* volume, FS_AccessMode access_mode, FS_OpenMode open_mode, const char* path) {
    if(access_mode & FSAM_WRITE) return true;
    if(open_mode & (FSOM_CREATE_NEW | FSOM_CREATE_ALWAYS)) return true;
    // These modes create the file only when it is missing, so the answer depends on the volume.
    // Opening with FSAM_READ and FSOM_OPEN_ALWAYS on a read-only volume goes ahead when stat finds
    // the file, and ends in FSE_DENIED when it does not.
    if(open_mode & (FSOM_OPEN_ALWAYS | FSOM_OPEN_APPEND)) {
        return volume->fs_api->common.stat(volume, path, nullptr) != FSE_OK;
    }
    return false;
}

/* ---- Files ---- */

bool file_open(Storage* app, SADataFOpen* data) {
    File* file = data->file;
    // Cleared before the first possible refusal, so a handle whose open was refused does not keep
    // the id of an earlier use.
    file->file_id = 0;
    auto access_mode = FS_AccessMode(data->access_mode);
    auto open_mode = FS_OpenMode(data->open_mode);
    StorageData* volume = nullptr;
    FS_Error error = prepare(app, data->path, data->thread_id, true, Ready::Required, &volume);
    if(error != FSE_OK) return refuse(file, error);
    /* Truncating is writing, whatever the access mode says. */
    bool writes = (access_mode & FSAM_WRITE) || (open_mode & FSOM_CREATE_ALWAYS);
    // The sharing rule sees the effective mode, while the library still gets the caller's.
    // FSAM_READ with FSOM_CREATE_ALWAYS, for example, is checked and listed as reading and
    // writing, since it empties the file under any other reader.
    auto rule_mode = FS_AccessMode(writes ? (access_mode | FSAM_WRITE) : access_mode);
    if(storage_path_already_open(app->path_aliased, rule_mode, volume)) return refuse(file, FSE_ALREADY_OPEN);
    if(volume->read_only && open_changes_volume(volume, access_mode, open_mode, library_path(app))) {
        return refuse(file, FSE_DENIED);
    }
    if(writes) touch(volume);
    // The entry is listed before the library opens the file, and it is not taken out here when
    // that open fails: do_close is what removes it, so a handle needs closing after a failed open
    // too.
    storage_file_push(app, volume, file, app->path_aliased, rule_mode);
    return volume->fs_api->file.open(volume, file, library_path(app), access_mode, open_mode);
}

/* Closing always ends the entry and publishes one event, whatever the library says. */
bool do_close(Storage* app, File* file) {
    // A handle already closed skips the lookup. Closing twice thus gives false and
    // FSE_INVALID_PARAMETER the second time, and no second event.
    StorageData* volume = file->type == FileTypeClosed ? nullptr : storage_get_storage_by_file(app, file);
    if(!volume) {
        file->type = FileTypeClosed;
        file->error_id = FSE_INVALID_PARAMETER;
        return false;
    }
    bool closed;
    StorageEvent event;
    if(file->type == FileTypeOpenDir) {
        closed = volume->fs_api->dir.close(volume, file);
        event.type = StorageEventTypeDirClose;
    } else {
        closed = volume->fs_api->file.close(volume, file);
        event.type = StorageEventTypeFileClose;
    }
    // The library closes the handle while its entry still exists; then the entry goes and the
    // handle is marked closed. The event comes last, so a subscriber that reacts by opening the
    // same path no longer meets this entry.
    storage_file_pop(volume, file);
    file->file_id = 0;
    file->type = FileTypeClosed;
    mivo_pubsub_publish(app->pubsub, &event);
    return closed;
}

// A result of 0 can mean the end of the file or a handle that is not an open file; volume_of sets
// the handle's error_id in the second case, so callers tell them apart by the error.
uint16_t file_read(Storage* app, SADataFRead* data) {
    StorageData* volume = volume_of(app, data->file, FileTypeOpenFile);
    if(!volume) return 0;
    return uint16_t(volume->fs_api->file.read(volume, data->file, data->buff, data->bytes_to_read));
}

uint16_t file_write(Storage* app, SADataFWrite* data) {
    StorageData* volume = volume_of(app, data->file, FileTypeOpenFile);
    if(!volume) return 0;
    // The false from refuse becomes 0 bytes written. read_only is looked at on each write because
    // it can be switched on while the file is open.
    if(volume->read_only) return uint16_t(refuse(data->file, FSE_DENIED));
    touch(volume);
    return uint16_t(volume->fs_api->file.write(volume, data->file, data->buff, data->bytes_to_write));
}

bool file_seek(Storage* app, SADataFSeek* data) {
    StorageData* volume = volume_of(app, data->file, FileTypeOpenFile);
    return volume && volume->fs_api->file.seek(volume, data->file, data->offset, data->from_start);
}

// A handle that is not an open file yields 0, the same as a position at the start; only error_id
// shows the difference. file_size answers in the same way.
uint64_t file_tell(Storage* app, File* file) {
    StorageData* volume = volume_of(app, file, FileTypeOpenFile);
    return volume ? volume->fs_api->file.tell(volume, file) : 0;
}

uint64_t file_size(Storage* app, File* file) {
    StorageData* volume = volume_of(app, file, FileTypeOpenFile);
    return volume ? volume->fs_api->file.size(volume, file) : 0;
}

// Also false for a handle that is not an open file, so a loop that runs until the end of the file
// has to watch the error as well.
bool file_eof(Storage* app, File* file) {
    StorageData* volume = volume_of(app, file, FileTypeOpenFile);
    return volume && volume->fs_api->file.eof(volume, file);
}

bool file_truncate(Storage* app, File* file) {
    StorageData* volume = volume_of(app, file, FileTypeOpenFile);
    if(!volume) return false;
    if(volume->read_only) return refuse(file, FSE_DENIED);
    touch(volume);
    return volume->fs_api->file.truncate(volume, file);
}

bool file_sync(Storage* app, File* file) {
    StorageData* volume = volume_of(app, file, FileTypeOpenFile);
    if(!volume) return false;
    if(volume->read_only) return refuse(file, FSE_DENIED);
    // A sync counts as a change, even when nothing was written since the last one.
    touch(volume);
    return volume->fs_api->file.sync(volume, file);
}

/* ---- Directories ---- */

bool dir_open(Storage* app, SADataDOpen* data) {
    File* file = data->file;
    file->file_id = 0;
    StorageData* volume = nullptr;
    // Passing `create` lets an app list its own data folder before it has stored anything there.
    FS_Error error = prepare(app, data->path, data->thread_id, true, Ready::Required, &volume);
    if(error != FSE_OK) return refuse(file, error);
    if(storage_path_already_open(app->path_aliased, FS_AccessMode(0), volume)) {
        return refuse(file, FSE_ALREADY_OPEN);
    }
    // Directories are listed with access mode 0. The entry makes later checks on the path see the
    // directory as open, but carries no write bit.
    storage_file_push(app, volume, file, app->path_aliased, FS_AccessMode(0));
    return volume->fs_api->dir.open(volume, file, library_path(app));
}

bool dir_read(Storage* app, SADataDRead* data) {
    StorageData* volume = volume_of(app, data->file, FileTypeOpenDir);
    return volume && volume->fs_api->dir.read(volume, data->file, data->fileinfo, data->name, data->name_length);
}

bool dir_rewind(Storage* app, File* file) {
    StorageData* volume = volume_of(app, file, FileTypeOpenDir);
    return volume && volume->fs_api->dir.rewind(volume, file);
}

/* ---- Paths ---- */

FS_Error common_timestamp(Storage* app, SADataCTimestamp* data) {
    StorageData* volume = nullptr;
    FS_Error error = prepare(app, data->path, data->thread_id, false, Ready::Required, &volume);
    // The time belongs to the whole volume: two paths on it give the same value, and the path
    // itself need not exist. On an error the caller's variable stays untouched.
    if(error == FSE_OK) *data->timestamp = volume->timestamp;
    return error;
}

FS_Error common_stat(Storage* app, SADataCStat* data) {
    StorageData* volume = nullptr;
    FS_Error error = prepare(app, data->path, data->thread_id, false, Ready::Required, &volume);
    if(error != FSE_OK) return error;
    return volume->fs_api->common.stat(volume, library_path(app), data->fileinfo);
}

FS_Error common_remove(Storage* app, SADataPath* data) {
    StorageData* volume = nullptr;
    FS_Error error = prepare(app, data->path, data->thread_id, false, Ready::Required, &volume);
    if(error != FSE_OK) return error;
    // The path must not be in use, and this is tested before read_only: an open file on a
    // read-only volume reports FSE_ALREADY_OPEN, not FSE_DENIED.
    if(storage_path_already_open(app->path_aliased, FS_AccessMode(0), volume)) return FSE_ALREADY_OPEN;
    if(volume->read_only) return FSE_DENIED;
    touch(volume);
    return volume->fs_api->common.remove(volume, library_path(app));
}

FS_Error common_mkdir(Storage* app, SADataPath* data) {
    StorageData* volume = nullptr;
    // With `create`, the app's data folder is made first, so a directory below it has its parent.
    // A mkdir of that folder itself therefore meets one that already exists.
    FS_Error error = prepare(app, data->path, data->thread_id, true, Ready::Required, &volume);
    if(error != FSE_OK) return error;
    if(volume->read_only) return FSE_DENIED;
    touch(volume);
    return volume->fs_api->common.mkdir(volume, library_path(app));
}

FS_Error common_fs_info(Storage* app, SADataCFSInfo* data) {
    // The read-only flag must have a place to go. It is filled in before the library is asked for
    // the space, so it holds even when fs_info fails.
    mivo_check(data->is_read_only);
    StorageData* volume = nullptr;
    FS_Error error = prepare(app, data->fs_path, data->thread_id, false, Ready::Required, &volume);
    if(error != FSE_OK) return error;
    *data->is_read_only = volume->read_only;
    return volume->fs_api->common.fs_info(volume, library_path(app), data->total_space, data->free_space);
}

FS_Error common_rename(Storage* app, SADataCRename* data) {
    StorageData* volume = nullptr;
    FS_Error error = prepare(app, data->old_path, data->thread_id, false, Ready::Required, &volume);
    if(error != FSE_OK) return error;
    // The scratch strings hold the old path until the rename itself, so the new path needs strings
    // of its own. From here on the first error sticks and skips the later steps, and every outcome
    // reaches the two frees below.
    MivoString* new_aliased = mivo_string_alloc();
    MivoString* new_library = mivo_string_alloc();
    error = resolve(app, new_aliased, data->new_path, data->thread_id, false);
    StorageType new_type = error == FSE_OK ? storage_get_type_by_path(new_aliased) : ST_MAX;
    if(error == FSE_OK && new_type == ST_MAX) error = FSE_INVALID_NAME;
    /* Across volumes a rename is a copy, which the API does itself. */
    if(error == FSE_OK && &app->storage[new_type] != volume) error = FSE_NOT_IMPLEMENTED;
    // Tested after the volumes are compared: moving a file from a read-only volume to another one
    // gives FSE_NOT_IMPLEMENTED, which sends the caller to its copy, rather than FSE_DENIED.
    if(error == FSE_OK && volume->read_only) error = FSE_DENIED;
    // Children count as well, because renaming a directory would change the paths of files open
    // below it, while their entries would keep the old ones.
    if(error == FSE_OK && (storage_path_or_child_open(app->path_aliased, volume) ||
                              storage_path_or_child_open(new_aliased, volume))) {
        error = FSE_ALREADY_OPEN;
    }
    if(error == FSE_OK) {
        touch(volume);
        storage_path_to_library(new_library, new_aliased, volume);
        error = volume->fs_api->common.rename(volume, library_path(app), mivo_string_get_cstr(new_library));
    }
    mivo_string_free(new_library);
    mivo_string_free(new_aliased);
    return error;
}

void common_resolve_path(Storage* app, SADataCResolvePath* data) {
    // Works in place on the caller's string, not on the scratch strings. The command has no result
    // value; the changed string is the answer.
    MivoString* path = data->path;
    /* A path that cannot be normalised stays as it is; every request refuses it later. */
    storage_path_normalize(path);
    const char* appid = mivo_thread_get_appid(data->thread_id);
    if(storage_path_resolve_alias(path, appid) == StoragePathAliasData) ensure_app_data_folder(app, appid);
}

bool common_equivalent_path(Storage* app, SADataCEquivPath* data) {
    MivoString* path1 = mivo_string_alloc();
    MivoString* path2 = mivo_string_alloc();
    bool equivalent = false;
    if(resolve(app, path1, data->path1, data->thread_id, false) == FSE_OK &&
        resolve(app, path2, data->path2, data->thread_id, false) == FSE_OK) {
        // Asks whether path2 is path1 or lies below it. "/ext/a" and "/ext/a/b" become "/ext/a/"
        // and "/ext/a/b/", the second is cut to 7 characters, and they match. The added slash
        // keeps "/ext/ab" out: cut to 7 it is "/ext/ab", not "/ext/a/". A shorter path2 is not cut
        // and so stays different.
        if(data->check_subdir) {
            mivo_string_push_back(path1, '/');
            mivo_string_push_back(path2, '/');
            if(mivo_string_size(path2) > mivo_string_size(path1)) mivo_string_left(path2, mivo_string_size(path1));
        }
        StorageType type1 = storage_get_type_by_path(path1);
        StorageType type2 = storage_get_type_by_path(path2);
        // Paths on different volumes, or on one that is not mounted, count as not equivalent, so
        // false does not prove that two paths differ.
        if(type1 != ST_MAX && type1 == type2 && app->storage[type1].status == StorageStatusOK) {
            StorageData* volume = &app->storage[type1];
            equivalent = volume->fs_api->common.equivalent_path(mivo_string_get_cstr(path1), mivo_string_get_cstr(path2));
        }
    }
    mivo_string_free(path2);
    mivo_string_free(path1);
    return equivalent;
}

/* ---- Volumes ---- */

FS_Error sd_format(Storage* app, SADataPath* data) {
    StorageData* volume = nullptr;
    /* A volume without a usable file system is exactly the one that needs formatting. */
    FS_Error error = prepare(app, data->path, data->thread_id, false, Ready::NotRequired, &volume);
    if(error != FSE_OK) return error;
    if(volume->read_only) return FSE_DENIED;
    error = volume->fs_api->storage.format(volume);
    // Set after formatting and whatever the outcome, since a format that failed may already have
    // destroyed the old content.
    touch(volume);
    return error;
}

FS_Error sd_make_partitions(Storage* app, SADataPath* data) {
    mivo_check(data->path);
    // Partitioning concerns the card as a whole, so only the root is accepted. The text is
    // compared as it came, without normalising: "//" is refused.
    if(std::strcmp(data->path, "/") != 0) return FSE_INVALID_NAME;
    // Both volumes are affected, as the two timestamps below show, so one read-only volume is
    // enough to refuse.
    if(app->storage[ST_BKP].read_only || app->storage[ST_EXT].read_only) return FSE_DENIED;
    FS_Error error = storage_ext_mk_partitions(app);
    touch(&app->storage[ST_BKP]);
    touch(&app->storage[ST_EXT]);
    return error;
}

FS_Error sd_mount(Storage* app, SADataPath* data) {
    StorageData* volume = nullptr;
    FS_Error error = prepare(app, data->path, data->thread_id, false, Ready::NotRequired, &volume);
    if(error != FSE_OK) return error;
    if(volume->read_only) return FSE_DENIED;
    /* Mounting again would invalidate the handles open on the volume. */
    if(volume->status == StorageStatusOK) return FSE_OK;
    error = volume->fs_api->storage.mount(volume);
    touch(volume);
    return error;
}

FS_Error sd_unmount(Storage* app, SADataPath* data) {
    StorageData* volume = nullptr;
    // Unmounting needs a mounted volume: a second unmount gives FSE_NOT_READY, whereas a second
    // mount succeeds without doing anything.
    FS_Error error = prepare(app, data->path, data->thread_id, false, Ready::Required, &volume);
    if(error != FSE_OK) return error;
    if(volume->read_only) return FSE_DENIED;
    error = volume->fs_api->storage.unmount(volume);
    touch(volume);
    return error;
}

FS_Error sd_info(Storage* app, SADataSDInfo* data) {
    StorageData* volume = nullptr;
    FS_Error error = prepare(app, data->path, data->thread_id, false, Ready::Required, &volume);
    if(error != FSE_OK) return error;
    return volume->fs_api->storage.info(volume, data->info);
}

FS_Error sd_status(Storage* app, SADataPath* data) {
    StorageData* volume = nullptr;
    FS_Error error = prepare(app, data->path, data->thread_id, false, Ready::NotRequired, &volume);
    if(error != FSE_OK) return error;
    // Answers from the recorded status without asking the library; every state other than OK is
    // reported as FSE_NOT_READY.
    return volume->status == StorageStatusOK ? FSE_OK : FSE_NOT_READY;
}

} // namespace

// Syncs files open for writing but leaves them open and listed, so their owners can still close
// them. A failed sync does not stop the loop: the remaining files still get their turn.
void storage_process_shutdown(Storage* app) {
    for(auto& volume : app->storage) {
        if(volume.read_only) continue;
        for(StorageFile* entry = volume.files; entry; entry = entry->next) {
            // Readers have nothing to flush, and entries whose handle is not an open file, such as
            // directories, must not reach the file functions.
            if(!(entry->access_mode & FSAM_WRITE) || entry->file->type != FileTypeOpenFile) continue;
            touch(&volume);
            volume.fs_api->file.sync(&volume, entry->file);
        }
    }
    // Cleared only after the last sync, so whoever watches the gate learns of the shutdown when
    // the files have been dealt with.
    mivo_event_flag_clear(app->shutdown_gate, STORAGE_SHUTDOWN_GATE_OPEN);
    MIVO_LOG_I(kTag, "Storage shutdown done");
}

// Each command reads its own member of `data` and writes the member of `return_data` that its
// sender expects; a new command must use the same pair on both sides. Resolving a path and
// shutting down write no result.
void storage_process_message(Storage* app, StorageMessage* message) {
    SAData* data = message->data;
    SAReturn* result = message->return_data;
    switch(message->command) {
    case StorageCommandFileOpen:
        result->bool_value = file_open(app, &data->fopen);
        break;
    // One handler serves both, because do_close goes by the type stored in the handle, not by the
    // command.
    case StorageCommandFileClose:
    case StorageCommandDirClose:
        result->bool_value = do_close(app, data->file.file);
        break;
    case StorageCommandFileRead:
        result->uint16_value = file_read(app, &data->fread);
        break;
    case StorageCommandFileWrite:
        result->uint16_value = file_write(app, &data->fwrite);
        break;
    case StorageCommandFileSeek:
        result->bool_value = file_seek(app, &data->fseek);
        break;
    case StorageCommandFileTell:
        result->uint64_value = file_tell(app, data->file.file);
        break;
    case StorageCommandFileTruncate:
        result->bool_value = file_truncate(app, data->file.file);
        break;
    case StorageCommandFileSize:
        result->uint64_value = file_size(app, data->file.file);
        break;
    case StorageCommandFileSync:
        result->bool_value = file_sync(app, data->file.file);
        break;
    case StorageCommandFileEof:
        result->bool_value = file_eof(app, data->file.file);
        break;
    case StorageCommandDirOpen:
        result->bool_value = dir_open(app, &data->dopen);
        break;
    case StorageCommandDirRead:
        result->bool_value = dir_read(app, &data->dread);
        break;
    case StorageCommandDirRewind:
        result->bool_value = dir_rewind(app, data->file.file);
        break;
    case StorageCommandCommonTimestamp:
        result->error_value = common_timestamp(app, &data->ctimestamp);
        break;
    case StorageCommandCommonStat:
        result->error_value = common_stat(app, &data->cstat);
        break;
    case StorageCommandCommonRemove:
        result->error_value = common_remove(app, &data->path);
        break;
    case StorageCommandCommonMkDir:
        result->error_value = common_mkdir(app, &data->path);
        break;
    case StorageCommandCommonFSInfo:
        result->error_value = common_fs_info(app, &data->cfsinfo);
        break;
    case StorageCommandSDFormat:
        result->error_value = sd_format(app, &data->path);
        break;
    case StorageCommandSDMakePartitions:
        result->error_value = sd_make_partitions(app, &data->path);
        break;
    case StorageCommandSDUnmount:
        result->error_value = sd_unmount(app, &data->path);
        break;
    case StorageCommandSDInfo:
        result->error_value = sd_info(app, &data->sdinfo);
        break;
    case StorageCommandSDStatus:
        result->error_value = sd_status(app, &data->path);
        break;
    case StorageCommandCommonResolvePath:
        common_resolve_path(app, &data->cresolvepath);
        break;
    case StorageCommandSDMount:
        result->error_value = sd_mount(app, &data->path);
        break;
    case StorageCommandCommonEquivalentPath:
        result->bool_value = common_equivalent_path(app, &data->cequivpath);
        break;
    case StorageCommandBackupReadOnly:
        // Takes effect at once for handles already open: their next write, truncate or sync is
        // refused, and the shutdown passes the volume over.
        app->storage[ST_BKP].read_only = data->readonly.readonly;
        result->bool_value = true;
        break;
    case StorageCommandCommonShutdown:
        storage_process_shutdown(app);
        break;
    case StorageCommandCommonRename:
        result->error_value = common_rename(app, &data->crename);
        break;
    default:
        mivo_crash("unknown storage command");
    }
    release_scratch(app);
    // Must stay last. Once unlocked, the sender may go on and discard the message's data and
    // result, so nothing here may use them afterwards.
    mivo_api_lock_unlock(message->lock);
}
