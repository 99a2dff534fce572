/*
 * Carries directory reading and the path operations (look up, delete, make, rename) over to calls
 * on the host folder behind a volume. Most path operations start with locate, which parses,
 * acquires the volume and resolves the entry; rename does these steps itself because it has two
 * paths. Successful deletes and new folders go to fat::account, so the cluster count follows the
 * host. Reading works on a snapshot: fat_opendir hangs a sorted Listing on the FatDir, fat_readdir
 * steps through it, and fat_closedir frees it.
 */
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "fat_i.h"

namespace {

struct Listing {
    std::string folder;
    std::vector<std::string> names;
    // Index of the name to hand out next; equal to names.size() once the listing is used up.
    size_t next = 0;
};

/* Files and folders only: anything else in the host folder is not part of the volume. */
std::vector<std::string> list_names(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    // A folder that cannot be opened gives an empty list, with no error passed on.
    if(!dir) return names;
    while(dirent* entry = readdir(dir)) {
        if(std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        fat::EntryType type = fat::entry_type(folder + "/" + entry->d_name);
        if(type == fat::EntryType::File || type == fat::EntryType::Dir) names.emplace_back(entry->d_name);
    }
    closedir(dir);
    // The plain comparison breaks ties, so "A" and "a", which a host folder may hold together,
    // still sort in a fixed order ("A" first).
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        int folded = strcasecmp(a.c_str(), b.c_str());
        return folded != 0 ? folded < 0 : a < b;
    });
    return names;
}

bool fill_info(const std::string& host_path, const std::string& name, FatFileInfo* info) {
    struct stat status{};
    // lstat does not follow links, so a symbolic link fails the type test below and is refused
    // like an entry that is gone.
    if(lstat(host_path.c_str(), &status) != 0) return false;
    if(!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) return false;
    *info = {};
    info->fattrib = S_ISDIR(status.st_mode) ? AM_DIR : 0;
    info->fsize = S_ISDIR(status.st_mode) ? 0 : uint64_t(status.st_size);
    info->mtime = uint32_t(status.st_mtim.tv_sec);
    snprintf(info->fname, sizeof(info->fname), "%s", name.c_str());
    return true;
}

// The id comparison catches a directory opened before a remount, when the same FatVolume may be
// registered again. `fs` is read before it is compared, so the caller's volume object must outlive
// the directories opened on it.
bool valid(const FatDir* dir) {
    return dir && dir->fs && dir->listing && fat::registered(dir->fs->drive) == dir->fs &&
           dir->fs->fs_type != 0 && dir->id == dir->fs->id;
}

/* Parses `path`, mounts its volume and finds its entry. */
FatResult locate(const char* path, FatVolume** fs, fat::ParsedPath* parsed, fat::Resolved* entry) {
    // Parsing comes first, so a malformed path is refused before acquire spends a card transfer.
    FatResult result = fat::parse_path(path, parsed);
    if(result != FR_OK) return result;
    result = fat::acquire(parsed->drive, fs);
    if(result != FR_OK) return result;
    return fat::resolve(*fs, parsed->segments, entry);
}

// True when `outer` is a proper prefix of `inner`: a/b is inside A, but a is not inside A because
// the sizes are equal. That lets a folder's change of letter case pass in fat_rename.
bool is_inside(const std::vector<std::string>& inner, const std::vector<std::string>& outer) {
    if(inner.size() <= outer.size()) return false;
    for(size_t index = 0; index < outer.size(); index++) {
        if(!fat::names_equal(inner[index], outer[index])) return false;
    }
    return true;
}

} // namespace

// The object is cleared first, so after a failure it is invalid and fat_closedir has nothing to
// free. Close an open directory before reusing its object, since clearing drops the pointer to its
// listing.
FatResult fat_opendir(FatDir* dir, const char* path) {
    *dir = {};
    FatVolume* fs = nullptr;
    fat::ParsedPath parsed;
    fat::Resolved entry;
    FatResult result = locate(path, &fs, &parsed, &entry);
    if(result != FR_OK) return result;
    if(entry.type != fat::EntryType::Dir) return FR_NO_PATH;
    dir->fs = fs;
    dir->id = fs->id;
    dir->listing = new Listing{entry.host, list_names(entry.host), 0};
    return FR_OK;
}

FatResult fat_closedir(FatDir* dir) {
    // Validity is judged before the fields are cleared. A second close finds a null listing, frees
    // nothing and returns FR_INVALID_OBJECT.
    FatResult result = valid(dir) ? FR_OK : FR_INVALID_OBJECT;
    if(dir) {
        delete static_cast<Listing*>(dir->listing);
        dir->listing = nullptr;
        dir->fs = nullptr;
    }
    return result;
}

FatResult fat_readdir(FatDir* dir, FatFileInfo* info) {
    if(!valid(dir)) return FR_INVALID_OBJECT;
    // One transfer is taken per call, also for a rewind and for the call that reports the end.
    FatResult result = fat::card_transfer(dir->fs->drive);
    if(result != FR_OK) return result;
    auto* listing = static_cast<Listing*>(dir->listing);
    if(!info) {
        // A rewind reads the folder again, so entries made since the opening show up.
        listing->names = list_names(listing->folder);
        listing->next = 0;
        return FR_OK;
    }
    while(listing->next < listing->names.size()) {
        const std::string& name = listing->names[listing->next++];
        /* Entries removed since the listing was taken are skipped. */
        if(fill_info(listing->folder + "/" + name, name, info)) return FR_OK;
    }
    *info = {};
    return FR_OK;
}

FatResult fat_stat(const char* path, FatFileInfo* info) {
    FatVolume* fs = nullptr;
    fat::ParsedPath parsed;
    fat::Resolved entry;
    FatResult result = locate(path, &fs, &parsed, &entry);
    if(result != FR_OK) return result;
    // The root is refused only after locate, so a card or mount error is reported ahead of
    // FR_INVALID_NAME.
    if(parsed.segments.empty()) return FR_INVALID_NAME;
    // Filled locally so that `info` stays untouched on failure; a null `info` just tests that the
    // entry exists.
    FatFileInfo found;
    if(!fill_info(entry.host, entry.name, &found)) return FR_NO_FILE;
    if(info) *info = found;
    return FR_OK;
}

FatResult fat_unlink(const char* path) {
    FatVolume* fs = nullptr;
    fat::ParsedPath parsed;
    fat::Resolved entry;
    FatResult result = locate(path, &fs, &parsed, &entry);
    if(result != FR_OK) return result;
    if(parsed.segments.empty()) return FR_INVALID_NAME;
    switch(entry.type) {
    case fat::EntryType::Missing:
        return FR_NO_FILE;
    case fat::EntryType::Other:
        return FR_DENIED;
    case fat::EntryType::Dir:
        // rmdir also refuses a folder that holds nothing but entries list_names hides, so a folder
        // that lists as empty can still give FR_DENIED.
        if(rmdir(entry.host.c_str()) != 0) return FR_DENIED; /* not empty */
        // A folder counts as one cluster, matching what fat_mkdir adds.
        fat::account(fs, 1, 0);
        return FR_OK;
    case fat::EntryType::File: {
        // The size has to be read before unlink, because the path is gone afterwards and the
        // clusters to give back depend on it.
        struct stat status{};
        lstat(entry.host.c_str(), &status);
        if(unlink(entry.host.c_str()) != 0) return FR_DENIED;
        fat::account(fs, fat::clusters_for(fs, uint64_t(status.st_size)), 0);
        return FR_OK;
    }
    }
    return FR_INT_ERR;
}

FatResult fat_mkdir(const char* path) {
    FatVolume* fs = nullptr;
    fat::ParsedPath parsed;
    fat::Resolved entry;
    FatResult result = locate(path, &fs, &parsed, &entry);
    if(result != FR_OK) return result;
    if(parsed.segments.empty()) return FR_INVALID_NAME;
    // Only the last name may be missing; a missing folder on the way has already ended in
    // FR_NO_PATH, so parents are not created.
    if(entry.type != fat::EntryType::Missing) return FR_EXIST;
    /* A folder takes a cluster at once. */
    if(fat::free_clusters(fs) == 0) return FR_DENIED;
    if(mkdir(entry.host.c_str(), 0755) != 0) return FR_DENIED;
    fat::account(fs, 0, 1);
    fat::touch(entry.host);
    return FR_OK;
}

FatResult fat_rename(const char* old_path, const char* new_path) {
    fat::ParsedPath old_parsed;
    fat::ParsedPath new_parsed;
    FatResult result = fat::parse_path(old_path, &old_parsed);
    // Both paths are parsed before the volume is acquired, so the whole rename costs one transfer
    // there and a bad name costs none.
    if(result == FR_OK) result = fat::parse_path(new_path, &new_parsed);
    if(result != FR_OK) return result;
    if(old_parsed.drive != new_parsed.drive) return FR_INVALID_DRIVE;
    FatVolume* fs = nullptr;
    result = fat::acquire(old_parsed.drive, &fs);
    if(result != FR_OK) return result;
    if(old_parsed.segments.empty() || new_parsed.segments.empty()) return FR_INVALID_NAME;

    fat::Resolved old_entry;
    result = fat::resolve(fs, old_parsed.segments, &old_entry);
    if(result != FR_OK) return result;
    if(old_entry.type == fat::EntryType::Missing) return FR_NO_FILE;
    if(old_entry.type == fat::EntryType::Other) return FR_DENIED;
    // Compared on the parsed names, before the new path is looked up, so the caller gets
    // FR_INVALID_NAME and not the FR_DENIED of a failed host rename.
    if(old_entry.type == fat::EntryType::Dir && is_inside(new_parsed.segments, old_parsed.segments)) {
        return FR_INVALID_NAME;
    }
    fat::Resolved new_entry;
    result = fat::resolve(fs, new_parsed.segments, &new_entry);
    if(result != FR_OK) return result;
    /* The same entry under another letter case is a change of case, not a collision. */
    bool same_entry = new_entry.type != fat::EntryType::Missing && new_entry.host == old_entry.host;
    if(new_entry.type != fat::EntryType::Missing && !same_entry) return FR_EXIST;
    // Built from the requested spelling, since new_entry.host carries the stored one. With Log.txt
    // stored, renaming it to LOG.TXT resolves both paths to Log.txt, yet the target ends in
    // LOG.TXT and the host rename goes ahead.
    std::string target = new_entry.parent + "/" + new_parsed.segments.back();
    if(target == old_entry.host) return FR_OK;
    // The entry keeps its size and stays on the volume, so the cluster count needs no change.
    if(rename(old_entry.host.c_str(), target.c_str()) != 0) return FR_DENIED;
    return FR_OK;
}
