/*
 * Turns a caller's path into a host path in two stages. parse_path works on the text alone and
 * yields a drive and checked names; resolve then walks those names from the volume's host folder,
 * using find_entry to swap each for its stored spelling. Links are not followed, so a symbolic
 * link counts as neither file nor folder.
 */
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstring>

#include "fat_i.h"
#include "fatfs_disk.h"

namespace fat {

namespace {

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

bool allowed_character(unsigned char c) {
    // The lower bound is tested first because strchr would also match the terminating zero. The
    // unsigned type matters: bytes from 0x80 up, as in UTF-8 names, are allowed.
    return c >= 0x20 && c != 0x7F && !std::strchr("\"*:<>?|", c);
}

/* The stored name of `name` in the folder `parent`: the exact name first, then a search that
 * ignores letter case. Empty when there is none. */
std::string find_entry(const std::string& parent, const std::string& name) {
    struct stat info{};
    // The exact name wins when the host folder holds several spellings; otherwise the first match
    // in readdir order is taken.
    if(lstat((parent + "/" + name).c_str(), &info) == 0) return name;
    DIR* dir = opendir(parent.c_str());
    if(!dir) return "";
    std::string found;
    while(dirent* entry = readdir(dir)) {
        if(std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        if(strcasecmp(entry->d_name, name.c_str()) == 0) {
            found = entry->d_name;
            break;
        }
    }
    closedir(dir);
    return found;
}

} // namespace

bool names_equal(const std::string& a, const std::string& b) {
    return strcasecmp(a.c_str(), b.c_str()) == 0;
}

FatResult check_name(std::string* name) {
    while(!name->empty() && (name->back() == '.' || name->back() == ' ')) name->pop_back();
    // Measured after stripping, in bytes: "log. ." becomes "log", while "..." ends up empty and is
    // refused.
    if(name->empty() || name->size() > FAT_MAX_NAME) return FR_INVALID_NAME;
    for(unsigned char c : *name) {
        if(!allowed_character(c)) return FR_INVALID_NAME;
    }
    return FR_OK;
}

FatResult parse_drive(const char* path, uint8_t* drive) {
    // The tests run left to right, so an empty string fails on its first character and path[1] is
    // not read.
    if(!path || path[0] < '0' || path[0] > '9' || path[1] != ':') return FR_INVALID_DRIVE;
    *drive = uint8_t(path[0] - '0');
    return *drive < FATFS_MAX_DRIVES ? FR_OK : FR_INVALID_DRIVE;
}

// "0:/a//b/../c." gives the segments a and c, and "0:" gives none, which means the root. ".." is
// applied without looking at the host, so the folder it cancels need not exist.
FatResult parse_path(const char* path, ParsedPath* parsed) {
    FatResult result = parse_drive(path, &parsed->drive);
    if(result != FR_OK) return result;
    parsed->segments.clear();
    const char* at = path + 2;
    while(*at) {
        while(is_separator(*at)) at++;
        const char* end = at;
        while(*end && !is_separator(*end)) end++;
        // Reached with an empty name only after trailing separators, so "0:/a/" equals "0:/a".
        if(end == at) break;
        std::string segment(at, size_t(end - at));
        at = end;
        if(segment == ".") continue;
        // Has to come before check_name, which would strip the dots and reject the empty rest.
        if(segment == "..") {
            if(parsed->segments.empty()) return FR_INVALID_NAME;
            parsed->segments.pop_back();
            continue;
        }
        if(check_name(&segment) != FR_OK) return FR_INVALID_NAME;
        parsed->segments.push_back(segment);
    }
    return FR_OK;
}

EntryType entry_type(const std::string& host_path) {
    struct stat info{};
    if(lstat(host_path.c_str(), &info) != 0) return EntryType::Missing;
    if(S_ISREG(info.st_mode)) return EntryType::File;
    if(S_ISDIR(info.st_mode)) return EntryType::Dir;
    return EntryType::Other;
}

FatResult resolve(const FatVolume* fs, const std::vector<std::string>& segments, Resolved* resolved) {
    std::string current = fs->folder;
    if(segments.empty()) {
        *resolved = {current, current, "", EntryType::Dir};
        return FR_OK;
    }
    for(size_t index = 0; index + 1 < segments.size(); index++) {
        std::string stored = find_entry(current, segments[index]);
        // A file in the middle of a path gives FR_NO_PATH, just like a missing folder.
        if(stored.empty() || entry_type(current + "/" + stored) != EntryType::Dir) return FR_NO_PATH;
        current += "/" + stored;
    }
    const std::string& last = segments.back();
    std::string stored = find_entry(current, last);
    resolved->parent = current;
    resolved->name = stored.empty() ? last : stored;
    resolved->host = current + "/" + resolved->name;
    // A missing last name is still FR_OK, so that create, mkdir and rename can use `host` as the
    // place for the new entry; callers must check `type`.
    resolved->type = stored.empty() ? EntryType::Missing : entry_type(resolved->host);
    return FR_OK;
}

} // namespace fat
