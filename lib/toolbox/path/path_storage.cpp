/*
 * Creates a directory by recursion from the wanted path up to the first ancestor that exists, then
 * makes the missing ones on the way back down, stopping at the first error.
 */
#include "toolbox/path/path_storage.h"

#include <cstring>

#include "mivo/core/check.h"
#include "mivo/core/log.h"
#include "storage.h"
#include "toolbox/path/path.h"

#define TAG "Path"

FS_Error path_recursive_create_dir(Storage* storage, const char* path) {
    mivo_check(storage && path);
    if(storage_dir_exists(storage, path)) return FSE_OK;

    MivoString* parent = mivo_string_alloc();
    path_extract_dirname(path, parent);
    MivoString* cleaned = mivo_string_alloc_set_str(path);
    path_cleanup(cleaned);
    FS_Error error = FSE_OK;
    // Ends the recursion: "/ext" has an empty parent, and a name without "/" is its own parent.
    // "/ext/a/b" first calls itself for "/ext/a".
    if(!mivo_string_empty(parent) && !mivo_string_equal(parent, cleaned)) {
        error = path_recursive_create_dir(storage, mivo_string_get_cstr(parent));
        if(error != FSE_OK) MIVO_LOG_E(TAG, "Failed to create directory: %s", mivo_string_get_cstr(parent));
    }
    const char* target = mivo_string_get_cstr(cleaned);
    // Compared after cleaning, so "/ext/" counts as the root too.
    if(error == FSE_OK && std::strcmp(target, "/ext") != 0 && std::strcmp(target, "/bkp") != 0) {
        MIVO_LOG_D(TAG, "Created directory: %s", target);
        error = storage_common_mkdir(storage, target);
        // Another thread may have made the directory since the check at the top.
        if(error == FSE_EXIST) error = FSE_OK;
    }
    mivo_string_free(cleaned);
    mivo_string_free(parent);
    return error;
}
