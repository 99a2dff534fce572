/* Storage functions built from several requests on the caller's thread: copies, renames,
 * recursive removal, whole-file reads and writes, free names. */
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mivo/core/check.h"
#include "storage_i.h"

namespace {

constexpr size_t kCopyBufferSize = 16 * 1024;
/* Names of at most 255 characters, as a FAT volume keeps them, and the terminator. */
constexpr uint16_t kNameBufferSize = 257;
constexpr uint32_t kMaxNameNumber = UINT16_MAX;
/* Tries at a free name for the file a rename moves aside. */
constexpr uint32_t kMaxAsideTries = 1000;

FS_Error copy_file(Storage* storage, const char* old_path, const char* new_path) {
    File* source = storage_file_alloc(storage);
    File* target = storage_file_alloc(storage);
    FS_Error error = FSE_OK;
    bool target_made = false;
    if(!storage_file_open(source, old_path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        error = storage_file_get_error(source);
    } else if(!storage_file_open(target, new_path, FSAM_WRITE, FSOM_CREATE_NEW)) {
        error = storage_file_get_error(target);
    } else {
        target_made = true;
        auto* buffer = static_cast<uint8_t*>(malloc(kCopyBufferSize));
        for(;;) {
            size_t got = storage_file_read(source, buffer, kCopyBufferSize);
            if(storage_file_get_error(source) != FSE_OK) {
                error = storage_file_get_error(source);
                break;
            }
            if(got == 0) break;
            if(storage_file_write(target, buffer, got) != got) {
                /* A short write without an error is a volume without room. */
                error = storage_file_get_error(target) != FSE_OK ? storage_file_get_error(target) : FSE_INTERNAL;
                break;
            }
        }
        free(buffer);
    }
    storage_file_free(source);
    storage_file_free(target);
    /* A copy that stopped half-way is no copy. */
    if(error != FSE_OK && target_made) storage_common_remove(storage, new_path);
    return error;
}

/* Copies what is below `old_path` into the existing directory `new_path`. */
FS_Error copy_tree(Storage* storage, const char* old_path, const char* new_path) {
    File* dir = storage_file_alloc(storage);
    FS_Error error = FSE_OK;
    if(!storage_dir_open(dir, old_path)) {
        error = storage_file_get_error(dir);
        storage_file_free(dir);
        return error;
    }
    char* name = static_cast<char*>(malloc(kNameBufferSize));
    MivoString* source = mivo_string_alloc();
    MivoString* target = mivo_string_alloc();
    FileInfo info;
    while(error == FSE_OK && storage_dir_read(dir, &info, name, kNameBufferSize)) {
        mivo_string_printf(source, "%s/%s", old_path, name);
        mivo_string_printf(target, "%s/%s", new_path, name);
        if(file_info_is_dir(&info)) {
            error = storage_common_mkdir(storage, mivo_string_get_cstr(target));
            if(error == FSE_OK) error = copy_tree(storage, mivo_string_get_cstr(source), mivo_string_get_cstr(target));
        } else {
            error = copy_file(storage, mivo_string_get_cstr(source), mivo_string_get_cstr(target));
        }
    }
    if(error == FSE_OK && storage_file_get_error(dir) != FSE_NOT_EXIST) error = storage_file_get_error(dir);
    mivo_string_free(target);
    mivo_string_free(source);
    free(name);
    storage_file_free(dir);
    return error;
}

/* The old files that replaces of `path` cut short by a reset left aside ("<path>.~N", numbered
 * from 1 without gaps, as free_aside_name hands them out): removed when `path` is in place, the
 * first put back as `path` when it is not. */
void settle_aside(Storage* storage, const char* path) {
    MivoString* aside = mivo_string_alloc();
    for(uint32_t number = 1; number <= kMaxAsideTries; number++) {
        mivo_string_printf(aside, "%s.~%lu", path, static_cast<unsigned long>(number));
        FileInfo info;
        if(storage_common_stat(storage, mivo_string_get_cstr(aside), &info) != FSE_OK) break;
        if(file_info_is_dir(&info)) continue;
        if(storage_common_stat(storage, path, nullptr) == FSE_NOT_EXIST) {
            storage_common_rename_within_volume(storage, mivo_string_get_cstr(aside), path);
        } else {
            storage_common_remove(storage, mivo_string_get_cstr(aside));
        }
    }
    mivo_string_free(aside);
}

/* The name `name` would have without an aside suffix ".~N", or false when it has none. */
bool aside_of(const char* name, std::string* base) {
    const char* mark = std::strrchr(name, '~');
    if(mark == nullptr || mark - name < 2 || mark[-1] != '.' || mark[1] == '\0') return false;
    for(const char* p = mark + 1; *p != '\0'; ++p) {
        if(*p < '0' || *p > '9') return false;
    }
    base->assign(name, static_cast<size_t>(mark - 1 - name));
    return true;
}

/* A name beside `path` that is free: "<path>.~N". */
bool free_aside_name(Storage* storage, const char* path, MivoString* aside) {
    for(uint32_t number = 1; number <= kMaxAsideTries; number++) {
        mivo_string_printf(aside, "%s.~%lu", path, static_cast<unsigned long>(number));
        if(storage_common_stat(storage, mivo_string_get_cstr(aside), nullptr) == FSE_NOT_EXIST) return true;
    }
    return false;
}

} // namespace

FS_Error storage_common_copy(Storage* storage, const char* old_path, const char* new_path) {
    mivo_check(old_path && new_path);
    FileInfo info;
    FS_Error error = storage_common_stat(storage, old_path, &info);
    if(error != FSE_OK) return error;
    if(!file_info_is_dir(&info)) {
        /* Opening the target while the source is open for reading would wait for ever. */
        if(storage_common_equivalent_path(storage, old_path, new_path)) return FSE_EXIST;
        return copy_file(storage, old_path, new_path);
    }
    /* A copy into itself would never end. */
    if(storage_common_equivalent_path_ex(storage, old_path, new_path, true)) return FSE_INVALID_NAME;
    error = storage_common_mkdir(storage, new_path);
    if(error != FSE_OK) return error;
    return copy_tree(storage, old_path, new_path);
}

FS_Error storage_common_rename(Storage* storage, const char* old_path, const char* new_path) {
    mivo_check(old_path && new_path);
    FileInfo source;
    if(storage_common_stat(storage, old_path, &source) != FSE_OK) return FSE_INVALID_NAME;
    FileInfo target;
    bool target_exists = storage_common_stat(storage, new_path, &target) == FSE_OK;
    bool target_is_file = target_exists && !file_info_is_dir(&target);
    if(file_info_is_dir(&source)) {
        if(target_is_file) return FSE_INVALID_NAME;
        if(storage_common_equivalent_path_ex(storage, old_path, new_path, true)) return FSE_INVALID_NAME;
    } else if(storage_common_equivalent_path(storage, old_path, new_path)) {
        return FSE_OK;
    }

    /* An existing file at the target waits beside it until the new content is in place. */
    MivoString* aside = nullptr;
    if(target_is_file) {
        /* Earlier replaces that a reset cut short would otherwise use up the aside names. */
        settle_aside(storage, new_path);
        aside = mivo_string_alloc();
        FS_Error error = free_aside_name(storage, new_path, aside) ? FSE_OK : FSE_EXIST;
        if(error == FSE_OK) error = storage_common_rename_within_volume(storage, new_path, mivo_string_get_cstr(aside));
        if(error != FSE_OK) {
            mivo_string_free(aside);
            return error;
        }
    }
    bool copied = false;
    FS_Error error = storage_common_rename_within_volume(storage, old_path, new_path);
    if(error == FSE_NOT_IMPLEMENTED) {
        error = storage_common_copy(storage, old_path, new_path);
        copied = true;
    }
    if(error != FSE_OK) {
        if(aside) storage_common_rename_within_volume(storage, mivo_string_get_cstr(aside), new_path);
    } else {
        if(aside) storage_simply_remove(storage, mivo_string_get_cstr(aside));
        if(copied && !storage_simply_remove_recursive(storage, old_path)) error = FSE_INTERNAL;
    }
    if(aside) mivo_string_free(aside);
    return error;
}

bool storage_simply_remove(Storage* storage, const char* path) {
    FS_Error error = storage_common_remove(storage, path);
    return error == FSE_OK || error == FSE_NOT_EXIST;
}

bool storage_simply_mkdir(Storage* storage, const char* path) {
    FS_Error error = storage_common_mkdir(storage, path);
    return error == FSE_OK || error == FSE_EXIST;
}

bool storage_simply_remove_recursive(Storage* storage, const char* path) {
    mivo_check(storage && path);
    if(storage_simply_remove(storage, path)) return true;
    /* A file that stays (open, read-only) has nothing below it to remove; opening it as a
     * directory would only wait for its reader. */
    FileInfo info;
    if(storage_common_stat(storage, path, &info) != FSE_OK || !file_info_is_dir(&info)) return false;

    char* name = static_cast<char*>(malloc(kNameBufferSize));
    File* dir = storage_file_alloc(storage);
    MivoString* current = mivo_string_alloc_set_str(path);
    MivoString* entry = mivo_string_alloc();
    bool removed = false;
    for(;;) {
        if(!storage_dir_open(dir, mivo_string_get_cstr(current))) break;
        bool descended = false;
        bool failed = false;
        FileInfo info;
        while(storage_dir_read(dir, &info, name, kNameBufferSize)) {
            if(file_info_is_dir(&info)) {
                mivo_string_cat_printf(current, "/%s", name);
                descended = true;
                break;
            }
            mivo_string_printf(entry, "%s/%s", mivo_string_get_cstr(current), name);
            if(storage_common_remove(storage, mivo_string_get_cstr(entry)) != FSE_OK) {
                failed = true;
                break;
            }
        }
        storage_dir_close(dir);
        if(failed) break;
        if(descended) continue;
        if(storage_common_remove(storage, mivo_string_get_cstr(current)) != FSE_OK) break;
        if(mivo_string_equal_str(current, path)) {
            removed = true;
            break;
        }
        /* Back to the parent, which is read again from its start. */
        mivo_string_left(current, mivo_string_search_rchar(current, '/'));
    }
    storage_file_free(dir);
    mivo_string_free(entry);
    mivo_string_free(current);
    free(name);
    return removed;
}

void storage_settle_replaces(Storage* storage, const char* root) {
    std::vector<std::string> folders = {root};
    char* name = static_cast<char*>(malloc(kNameBufferSize));
    File* dir = storage_file_alloc(storage);
    while(!folders.empty()) {
        const std::string folder = folders.back();
        folders.pop_back();
        std::vector<std::string> replaced;
        if(storage_dir_open(dir, folder.c_str())) {
            FileInfo info;
            std::string base;
            while(storage_dir_read(dir, &info, name, kNameBufferSize)) {
                if(file_info_is_dir(&info)) {
                    folders.push_back(folder + "/" + name);
                } else if(aside_of(name, &base) && (replaced.empty() || replaced.back() != folder + "/" + base)) {
                    replaced.push_back(folder + "/" + base);
                }
            }
        }
        storage_dir_close(dir);
        for(const std::string& path : replaced) settle_aside(storage, path.c_str());
    }
    storage_file_free(dir);
    free(name);
}

size_t storage_simply_read_entire_file(Storage* storage, const char* path, void* buffer, size_t buf_sz) {
    mivo_check(path && buffer);
    if(buf_sz == 0) return 0;
    std::memset(buffer, 0, buf_sz);
    File* file = storage_file_alloc(storage);
    size_t read = 0;
    if(storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) read = storage_file_read(file, buffer, buf_sz - 1);
    storage_file_free(file);
    return read;
}

bool storage_simply_write_entire_file(Storage* storage, const char* path, const void* buffer, size_t length) {
    mivo_check(path && (buffer || length == 0));
    File* file = storage_file_alloc(storage);
    /* An empty buffer still creates or empties the file, but reports that nothing was written. */
    bool written = storage_file_open(file, path, FSAM_WRITE, FSOM_CREATE_ALWAYS) && length > 0 &&
                   storage_file_write(file, buffer, length) == length;
    storage_file_free(file);
    return written;
}

void storage_get_next_filename(Storage* storage, const char* dirname, const char* filename,
    const char* fileextension, MivoString* nextfilename, uint8_t max_len) {
    mivo_check(dirname && filename && fileextension && nextfilename);
    MivoString* path = mivo_string_alloc_printf("%s/%s%s", dirname, filename, fileextension);
    uint32_t number = 0;
    if(storage_common_exists(storage, mivo_string_get_cstr(path))) {
        for(number = 1; number <= kMaxNameNumber; number++) {
            mivo_string_printf(path, "%s/%s%lu%s", dirname, filename, static_cast<unsigned long>(number), fileextension);
            if(!storage_common_exists(storage, mivo_string_get_cstr(path))) break;
        }
    }
    /* A name that leaves no room for a number, or one with every number taken, is given bare,
     * although it exists: the caller decides what to do with it. */
    if(number > 0 && number <= kMaxNameNumber && max_len > std::strlen(filename)) {
        mivo_string_printf(nextfilename, "%s%lu", filename, static_cast<unsigned long>(number));
    } else {
        mivo_string_set_str(nextfilename, filename);
    }
    mivo_string_free(path);
}
