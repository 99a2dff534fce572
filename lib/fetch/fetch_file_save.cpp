/* The file a download is written into: the target is checked, its folder made and an old file
 * at the path removed before the new one is opened. */
#include "fetch_file_save.h"

#include <cstring>

#include "mivo/core/log.h"
#include "mivo/core/record.h"
#include "storage.h"
#include "toolbox/path/path.h"
#include "toolbox/path/path_storage.h"

namespace {

constexpr const char kTag[] = "FetchFileSave";

/* "/ext" or "/bkp" itself, or a path below it. */
bool is_under_volume(const char* path, const char* volume) {
    const size_t n = strlen(volume);
    return strncmp(path, volume, n) == 0 && (path[n] == '\0' || path[n] == '/');
}

} // namespace

struct FetchFileSave {
    Storage* storage;
    File* file;
    MivoString* path;
};

bool fetch_file_save_path_is_allowed(const char* path) {
    if(!is_under_volume(path, STORAGE_EXT_PATH_PREFIX) && !is_under_volume(path, STORAGE_BKP_PATH_PREFIX)) {
        return false;
    }
    /* Every component, so that "/ext/../bkp" or "/ext/a/./b" cannot name another place. */
    for(const char* at = path; *at != '\0';) {
        while(*at == '/' || *at == '\\') ++at;
        const char* end = at;
        while(*end != '\0' && *end != '/' && *end != '\\') ++end;
        const size_t n = static_cast<size_t>(end - at);
        if((n == 1 && at[0] == '.') || (n == 2 && at[0] == '.' && at[1] == '.')) return false;
        at = end;
    }
    /* A file needs a name: below the volume root, and not a folder's trailing separator. */
    const size_t length = strlen(path);
    return length > 5 && path[length - 1] != '/' && path[length - 1] != '\\';
}

FetchFileSave* fetch_file_save_alloc(const MivoString* path) {
    const char* text = mivo_string_get_cstr(path);
    MivoString* dir = mivo_string_alloc();
    path_extract_dirname(text, dir);
    /* The path's own check covers its folder: the volume itself or a folder below it. */
    if(!fetch_file_save_path_is_allowed(text)) {
        MIVO_LOG_E(kTag, "File path must be within %s or %s: %s", STORAGE_EXT_PATH_PREFIX, STORAGE_BKP_PATH_PREFIX, text);
        mivo_string_free(dir);
        return nullptr;
    }
    auto* storage = static_cast<Storage*>(mivo_record_open(RECORD_STORAGE));
    FetchFileSave* save = nullptr;
    if(mivo_string_size(dir) > 4 && path_recursive_create_dir(storage, mivo_string_get_cstr(dir)) != FSE_OK) {
        MIVO_LOG_E(kTag, "Failed to create directory: %s", mivo_string_get_cstr(dir));
    } else if(storage_file_exists(storage, text) && storage_common_remove(storage, text) != FSE_OK) {
        MIVO_LOG_E(kTag, "Failed to remove existing temporary file: %s", text);
    } else {
        File* file = storage_file_alloc(storage);
        if(!storage_file_open(file, text, FSAM_WRITE, FSOM_CREATE_ALWAYS)) {
            MIVO_LOG_E(kTag, "Failed to open file for writing: %s", text);
            storage_file_free(file);
        } else {
            MIVO_LOG_D(kTag, "Created file at: %s", text);
            save = new FetchFileSave{storage, file, mivo_string_alloc_set(path)};
        }
    }
    mivo_string_free(dir);
    if(save == nullptr) mivo_record_close(RECORD_STORAGE);
    return save;
}

bool fetch_file_save_write(FetchFileSave* save, const uint8_t* data, size_t size) {
    if(save->file == nullptr || !storage_file_is_open(save->file)) {
        MIVO_LOG_E(kTag, "File is not open for writing");
        return false;
    }
    const size_t written = storage_file_write(save->file, data, size);
    if(written != size) {
        MIVO_LOG_E(kTag, "Failed to write all data to file. Wrote %zu of %zu", written, size);
        return false;
    }
    return true;
}

void fetch_file_save_remove(FetchFileSave* save) {
    if(save->file != nullptr) {
        storage_file_free(save->file);
        save->file = nullptr;
    }
    const char* path = mivo_string_get_cstr(save->path);
    if(storage_simply_remove(save->storage, path)) {
        MIVO_LOG_D(kTag, "Removed file: %s", path);
    } else {
        MIVO_LOG_E(kTag, "Failed to remove file: %s", path);
    }
}

void fetch_file_save_free(FetchFileSave* save) {
    if(save->file != nullptr) storage_file_free(save->file);
    mivo_string_free(save->path);
    mivo_record_close(RECORD_STORAGE);
    delete save;
}
