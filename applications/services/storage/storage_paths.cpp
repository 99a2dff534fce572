/*
 * Turns request paths into the form the volumes work with, and compares them. The functions build
 * on each other's results: the alias, volume and library steps compare text literally, so they
 * need a path that storage_path_normalize has already cleaned. Alias resolution comes before the
 * volume lookup, because "/data" and "/assets" name no volume until they are replaced. No state is
 * kept between calls; each result is written into a string the caller owns.
 */
#include "storage_paths.h"

#include <strings.h>

#include <cstring>

#include "mivo/core/check.h"

namespace {

constexpr const char kAppsDataFolder[] = "/ext/apps_data/";
constexpr const char kAppsAssetsFolder[] = "/ext/apps_assets/";
/* "/ext" and "/bkp": the volume name is the first four characters of a path. */
constexpr size_t kVolumeNameLength = 4;

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

/* `path` starts with the segment `segment` (which begins with "/"), as a whole. */
bool starts_with_segment(const char* path, const char* segment) {
    size_t length = std::strlen(segment);
    // The character after the match decides: for "/database" against "/data" it is "b", so the
    // segment is not whole. It is read only after all earlier characters matched, so the index
    // stays within the string.
    return std::strncmp(path, segment, length) == 0 && (path[length] == '\0' || path[length] == '/');
}

bool replace_alias(MivoString* path, const char* alias, const char* folder, const char* appid) {
    if(!starts_with_segment(mivo_string_get_cstr(path), alias)) return false;
    // Built in a second string because the tail is still read from the original. With appid
    // "demo", "/data/x.txt" becomes "/ext/apps_data/demo" plus "/x.txt".
    MivoString* resolved = mivo_string_alloc_printf("%s%s", folder, appid);
    mivo_string_cat_str(resolved, mivo_string_get_cstr(path) + std::strlen(alias));
    mivo_string_set(path, resolved);
    mivo_string_free(resolved);
    return true;
}

} // namespace

// Rebuilds the path segment by segment, with depth counting the segments kept so far. For
// "\ext//a/../b. " it keeps "/ext", adds "/a", removes it again at "..", and adds "/b", giving
// "/ext/b".
bool storage_path_normalize(MivoString* path) {
    const char* at = mivo_string_get_cstr(path);
    if(!is_separator(*at)) return false;
    MivoString* normal = mivo_string_alloc();
    size_t depth = 0;
    bool valid = true;
    while(*at) {
        while(is_separator(*at)) at++;
        const char* end = at;
        while(*end && !is_separator(*end)) end++;
        size_t length = size_t(end - at);
        // Only trailing separators were left.
        if(length == 0) break;
        // Tested before trailing dots are stripped, which would otherwise reduce ".." to an empty
        // name. A name such as "..." does go that way and is refused.
        if(length == 2 && at[0] == '.' && at[1] == '.') {
            /* Going up from the volume's own level would leave the volume. */
            if(depth <= 1) {
                valid = false;
                break;
            }
            // Each kept segment brought its own leading slash, so cutting at the last one removes
            // exactly one segment: "/ext/a" is cut at index 4 to "/ext".
            mivo_string_left(normal, mivo_string_search_rchar(normal, '/'));
            depth--;
        } else if(!(length == 1 && at[0] == '.')) {
            /* A FAT volume drops trailing dots and spaces: "a." and "a" are one name. */
            while(length > 0 && (at[length - 1] == '.' || at[length - 1] == ' ')) length--;
            if(length == 0) {
                valid = false;
                break;
            }
            mivo_string_cat_printf(normal, "/%.*s", int(length), at);
            depth++;
        }
        at = end;
    }
    if(valid) {
        if(mivo_string_empty(normal)) mivo_string_set_str(normal, "/");
        // Written only on success, and after the loop, since the scan position points into this
        // same string.
        mivo_string_set(path, normal);
    }
    mivo_string_free(normal);
    return valid;
}

StorageType storage_get_type_by_path(const MivoString* path) {
    const char* text = mivo_string_get_cstr(path);
    // Rejects names that merely begin like a volume: "/extra" has "r" at index 4. The match is
    // case-sensitive, unlike the path comparisons below.
    if(mivo_string_size(path) > kVolumeNameLength && text[kVolumeNameLength] != '/') return ST_MAX;
    if(std::strncmp(text, STORAGE_EXT_PATH_PREFIX, kVolumeNameLength) == 0) return ST_EXT;
    if(std::strncmp(text, STORAGE_BKP_PATH_PREFIX, kVolumeNameLength) == 0) return ST_BKP;
    return ST_MAX;
}

StoragePathAlias storage_path_resolve_alias(MivoString* path, const char* appid) {
    mivo_check(appid);
    if(replace_alias(path, STORAGE_APP_DATA_PATH_PREFIX, kAppsDataFolder, appid)) return StoragePathAliasData;
    if(replace_alias(path, STORAGE_APP_ASSETS_PATH_PREFIX, kAppsAssetsFolder, appid)) {
        return StoragePathAliasAssets;
    }
    return StoragePathAliasNone;
}

void storage_path_app_data_folder(MivoString* folder, const char* appid) {
    mivo_string_printf(folder, "%s%s", kAppsDataFolder, appid);
}

void storage_path_to_library(MivoString* library_path, const MivoString* path, StorageData* volume) {
    // A shorter path would make the offset below point past its terminator.
    mivo_check(mivo_string_size(path) >= kVolumeNameLength);
    mivo_string_printf(library_path, "%s%s", volume->fs_api->storage.prefix(volume),
        mivo_string_get_cstr(path) + kVolumeNameLength);
}

bool storage_path_equal(const char* a, const char* b) {
    return strcasecmp(a, b) == 0;
}

bool storage_path_is_within(const char* path, const char* parent) {
    size_t length = std::strlen(parent);
    if(strncasecmp(path, parent, length) != 0) return false;
    // The last condition serves a parent that ends in a slash, such as "/": the character after
    // the match in "/ext" is then "e", yet the path is inside. Otherwise "/ext/ab" must not count
    // as inside "/ext/a".
    return path[length] == '\0' || path[length] == '/' || (length > 0 && parent[length - 1] == '/');
}
