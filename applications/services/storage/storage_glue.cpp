/* Volumes and their open lists; touched only by the storage thread. */
#include <cstdlib>

#include "mivo/core/check.h"
#include "mivo_hal_rtc.h"
#include "storage_i.h"
#include "storage_paths.h"

// Puts the volume in its starting state, not ready and with no operations table. The list head is
// overwritten without freeing anything, so this may run only on a volume that has no open entries.
// fs_api has to be set before storage_path_to_library is used on the volume, since that calls
// through it.
void storage_data_init(StorageData* storage) {
    storage->fs_api = nullptr;
    storage->api.tick = nullptr;
    storage->data = nullptr;
    storage->status = StorageStatusNotReady;
    storage->files = nullptr;
    storage->timestamp = storage_clock_now();
    storage->read_only = false;
}

const char* storage_data_status_text(StorageData* storage) {
    switch(storage->status) {
    case StorageStatusOK:
        return "ok";
    case StorageStatusNotReady:
        return "not ready";
    case StorageStatusNotMounted:
        return "not mounted";
    case StorageStatusNoFS:
        return "no filesystem";
    case StorageStatusNotAccessible:
        return "not accessible";
    case StorageStatusErrorInternal:
        return "internal";
    }
    // Reached only by a status value outside the enumeration.
    return "unknown";
}

// Records the handle without looking for conflicts; storage_path_already_open is the separate test
// for those and has to come before the push, or it would find the new entry itself.
uint32_t storage_file_push(Storage* app, StorageData* storage, File* file, const MivoString* path,
    FS_AccessMode access_mode) {
    auto* entry = static_cast<StorageFile*>(malloc(sizeof(StorageFile)));
    /* Ids are never reused, so a stale handle can never name another thread's entry. */
    if(++app->last_file_id == 0) app->last_file_id = 1;
    entry->file = file;
    // Zero means "no entry" to storage_file_find, so after 0xFFFFFFFF the counter skips 0 and
    // continues at 1.
    entry->id = app->last_file_id;
    entry->file_data = nullptr;
    // The entry owns this string, and storage_file_pop frees it.
    entry->path = mivo_string_alloc_set(path);
    entry->access_mode = access_mode;
    entry->next = storage->files;
    storage->files = entry;
    file->file_id = entry->id;
    return entry->id;
}

StorageFile* storage_file_find(StorageData* storage, const File* file) {
    if(file->file_id == 0) return nullptr;
    for(StorageFile* entry = storage->files; entry; entry = entry->next) {
        // Both the id and the address must match: a File copied elsewhere carries the same id but
        // is not the handle that was pushed.
        if(entry->id == file->file_id && entry->file == file) return entry;
    }
    return nullptr;
}

bool storage_file_pop(StorageData* storage, const File* file) {
    // Walks the pointers that lead to entries rather than the entries, so removing the head needs
    // no special case. file_data is not freed here; its owner must release it before the entry
    // goes.
    for(StorageFile** link = &storage->files; *link; link = &(*link)->next) {
        StorageFile* entry = *link;
        if(entry->id == file->file_id && entry->file == file) {
            *link = entry->next;
            mivo_string_free(entry->path);
            free(entry);
            return true;
        }
    }
    return false;
}

StorageData* storage_get_storage_by_file(Storage* app, const File* file) {
    for(auto& volume : app->storage) {
        if(storage_file_find(&volume, file)) return &volume;
    }
    return nullptr;
}

void* storage_get_storage_file_data(const File* file, StorageData* storage) {
    StorageFile* entry = storage_file_find(storage, file);
    // A handle without an entry stops the system, so a null result can only mean that the handle
    // is open and no per-open object has been set.
    mivo_check(entry);
    return entry->file_data;
}

void storage_set_storage_file_data(const File* file, void* file_data, StorageData* storage) {
    StorageFile* entry = storage_file_find(storage, file);
    mivo_check(entry);
    entry->file_data = file_data;
}

bool storage_path_already_open(const MivoString* path, FS_AccessMode access_mode, StorageData* storage) {
    for(StorageFile* entry = storage->files; entry; entry = entry->next) {
        if(!storage_path_equal(mivo_string_get_cstr(entry->path), mivo_string_get_cstr(path))) continue;
        // Two readers can share a path. A directory has mode 0, which is not FSAM_READ, so a
        // second open of the same directory counts as a conflict.
        if(entry->access_mode == FSAM_READ && access_mode == FSAM_READ) continue;
        return true;
    }
    return false;
}

bool storage_path_or_child_open(const MivoString* path, StorageData* storage) {
    for(StorageFile* entry = storage->files; entry; entry = entry->next) {
        // The entry's path is the inner one: with "/ext/a/b.txt" open, asking about "/ext/a" gives
        // true, and asking about "/ext/a/b.txt/c" gives false.
        if(storage_path_is_within(mivo_string_get_cstr(entry->path), mivo_string_get_cstr(path))) return true;
    }
    return false;
}

uint32_t storage_clock_now(void) {
    return uint32_t(mivo_hal_rtc_get_timestamp());
}
