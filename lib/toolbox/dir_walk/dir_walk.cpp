/*
 * Walks a directory tree depth first without recursion in the code. The current path, the open
 * handle and the count of entries read describe the present level, while a vector keeps the counts
 * of the parents. Each read returns the next entry that passes the filter, going down into
 * directories and back up as needed. Allocate, optionally set the filter and recursion, open, read
 * until the last result, then close.
 */
#include "toolbox/dir_walk/dir_walk.h"

#include <cstdlib>
#include <vector>

#include "mivo/core/check.h"
#include "storage.h"

namespace {
constexpr uint16_t kNameSize = 256; /* names up to 255 bytes */
}

struct DirWalk {
    Storage* storage;
    File* file;
    MivoString* path;
    // For each parent of the current directory, the number of entries read there, outermost first.
    std::vector<size_t> index_list;
    // Entries read from the current directory, counting those the filter refused.
    size_t current_index;
    bool recursive;
    DirWalkFilterCb filter_cb;
    void* filter_context;
};

DirWalk* dir_walk_alloc(Storage* storage) {
    mivo_check(storage);
    // The vector member needs a constructor, so the object is built in place on the malloc block;
    // freeing calls the destructor by hand for the same reason.
    auto* walk = new(malloc(sizeof(DirWalk))) DirWalk{};
    walk->storage = storage;
    walk->file = storage_file_alloc(storage);
    walk->path = mivo_string_alloc();
    walk->recursive = true;
    return walk;
}

void dir_walk_free(DirWalk* walk) {
    mivo_check(walk);
    storage_file_free(walk->file);
    mivo_string_free(walk->path);
    walk->~DirWalk();
    free(walk);
}

void dir_walk_set_recursive(DirWalk* walk, bool recursive) {
    mivo_check(walk);
    walk->recursive = recursive;
}

void dir_walk_set_filter_cb(DirWalk* walk, DirWalkFilterCb cb, void* context) {
    mivo_check(walk);
    walk->filter_cb = cb;
    walk->filter_context = context;
}

// Discards the position of an earlier walk but does not close its handle, so close the walker
// before opening it again.
bool dir_walk_open(DirWalk* walk, const char* path) {
    mivo_check(walk && path);
    mivo_string_set_str(walk->path, path);
    walk->index_list.clear();
    walk->current_index = 0;
    return storage_dir_open(walk->file, path);
}

FS_Error dir_walk_get_error(DirWalk* walk) {
    mivo_check(walk);
    return storage_file_get_error(walk->file);
}

void dir_walk_close(DirWalk* walk) {
    mivo_check(walk);
    if(storage_file_is_open(walk->file)) storage_dir_close(walk->file);
    walk->index_list.clear();
    walk->current_index = 0;
}

DirWalkResult dir_walk_read(DirWalk* walk, MivoString* return_path, FileInfo* fileinfo) {
    mivo_check(walk);
    char name[kNameSize];
    while(true) {
        FileInfo info{};
        if(storage_dir_read(walk->file, &info, name, sizeof(name))) {
            // Counted before filtering, because coming back skips raw entries.
            walk->current_index++;
            const bool pass = !walk->filter_cb || walk->filter_cb(name, &info, walk->filter_context);
            if(pass) {
                // Built before the descent below, which appends `name` to the walker's path.
                if(return_path) mivo_string_printf(return_path, "%s/%s", mivo_string_get_cstr(walk->path), name);
                if(fileinfo) *fileinfo = info;
            }
            if(walk->recursive && file_info_is_dir(&info)) {
                // If directory "b" is the third entry of "/a", 3 is pushed and the path becomes
                // "/a/b". On return the path is cut to "/a", three entries are skipped and the
                // fourth comes next.
                walk->index_list.push_back(walk->current_index);
                walk->current_index = 0;
                storage_dir_close(walk->file);
                mivo_string_cat_printf(walk->path, "/%s", name);
                if(!storage_dir_open(walk->file, mivo_string_get_cstr(walk->path))) return DirWalkError;
            }
            // The directory itself is returned with its contents already open, so the next read
            // yields its first child.
            if(pass) return DirWalkOK;
            continue;
        }
        // FSE_NOT_EXIST marks the normal end of a directory; other codes stop the walk.
        if(storage_file_get_error(walk->file) != FSE_NOT_EXIST) return DirWalkError;
        if(walk->index_list.empty()) return DirWalkLast;

        /* Back to the parent, past the entries already read there. */
        storage_dir_close(walk->file);
        const size_t slash = mivo_string_search_rchar(walk->path, '/');
        if(slash != MIVO_STRING_FAILURE) mivo_string_left(walk->path, slash);
        walk->current_index = walk->index_list.back();
        walk->index_list.pop_back();
        if(!storage_dir_open(walk->file, mivo_string_get_cstr(walk->path))) return DirWalkError;
        // Finds the place by count alone, so the directory must list its entries in the same order
        // as before; adding or removing some during a walk shifts it.
        for(size_t skipped = 0; skipped < walk->current_index; skipped++) {
            if(!storage_dir_read(walk->file, nullptr, nullptr, 0)) return DirWalkError;
        }
    }
}
