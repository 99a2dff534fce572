/*
 * Edits path texts in place in MivoString buffers, without asking whether the path exists.
 * Appending and taking the directory clean the text first, so a trailing "/" does not count as a
 * separator there; taking the filename works on the text as given.
 */
#include "toolbox/path/path.h"

#include "mivo/core/check.h"

namespace {

constexpr char kSeparator = '/';

void remove_trailing_separators(MivoString* path) {
    size_t size = mivo_string_size(path);
    while(size > 0 && mivo_string_get_char(path, size - 1) == kSeparator) size--;
    mivo_string_left(path, size);
}

} // namespace

void path_cleanup(MivoString* path) {
    mivo_check(path);
    mivo_string_trim(path);
    remove_trailing_separators(path);
}

void path_append(MivoString* path, const char* suffix) {
    mivo_check(path && suffix);
    path_cleanup(path);
    // The suffix is trimmed in a copy, since the caller's text is const.
    MivoString* trimmed = mivo_string_alloc_set_str(suffix);
    mivo_string_trim(trimmed, MIVO_STRING_TRIM_CHARS "/");
    mivo_string_push_back(path, kSeparator);
    mivo_string_cat(path, trimmed);
    mivo_string_free(trimmed);
}

void path_concat(const char* path, const char* suffix, MivoString* out) {
    mivo_check(path && out);
    mivo_string_set_str(out, path);
    path_append(out, suffix);
}

// "/ext/apps/" is cleaned to "/ext/apps" and cut at index 4, giving "/ext". For "/ext" the last
// "/" is at 0, so the result is empty.
void path_extract_dirname(const char* path, MivoString* out) {
    mivo_check(path && out);
    mivo_string_set_str(out, path);
    path_cleanup(out);
    const size_t slash = mivo_string_search_rchar(out, kSeparator);
    if(slash != MIVO_STRING_FAILURE) mivo_string_left(out, slash);
}

void path_extract_filename(const char* path, MivoString* name, bool trim_ext) {
    mivo_check(path && name);
    mivo_string_set_str(name, path);
    const size_t slash = mivo_string_search_rchar(name, kSeparator);
    if(slash != MIVO_STRING_FAILURE) mivo_string_right(name, slash + 1);
    if(trim_ext) {
        // Searched only after the directories are cut off, so a dot in a folder name does not
        // count: "/ext/a.b/c.tar.gz" becomes "c.tar.gz", then "c.tar".
        const size_t dot = mivo_string_search_rchar(name, '.');
        if(dot != MIVO_STRING_FAILURE) mivo_string_left(name, dot);
    }
}

void path_extract_filename_no_ext(const char* path, MivoString* name) {
    path_extract_filename(path, name, true);
}
