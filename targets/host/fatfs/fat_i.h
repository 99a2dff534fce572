/* Shared parts of the FAT library's host port: paths, volumes and cluster accounting. */
#pragma once

#include <string>
#include <vector>

#include "fat_fs.h"

namespace fat {

struct ParsedPath {
    uint8_t drive = 0;
    std::vector<std::string> segments; /* checked names, "." and ".." already applied */
};

/* The drive of a path that starts "N:"; FR_INVALID_DRIVE without one. */
FatResult parse_drive(const char* path, uint8_t* drive);
/* "N:" then the path. FR_INVALID_DRIVE for a missing or unknown drive, FR_INVALID_NAME for a
 * name a FAT volume cannot hold or a ".." above the root. */
FatResult parse_path(const char* path, ParsedPath* parsed);
/* Strips trailing dots and spaces; FR_INVALID_NAME when nothing is left or a character is not
 * allowed. */
FatResult check_name(std::string* name);
bool names_equal(const std::string& a, const std::string& b);

enum class EntryType { Missing, File, Dir, Other };

struct Resolved {
    std::string host;    /* host path of the entry (or where it would be made) */
    std::string parent;  /* host path of its folder */
    std::string name;    /* the entry's name as stored, or the given name when missing */
    EntryType type = EntryType::Missing;
};

/* Finds the entry on the host, ignoring letter case. FR_NO_PATH when a folder on the way is
 * missing or no folder. No segments: the root. */
FatResult resolve(const FatVolume* fs, const std::vector<std::string>& segments, Resolved* resolved);
EntryType entry_type(const std::string& host_path);

/* The drive's registered volume, or NULL. */
FatVolume* registered(uint8_t drive);
/* The card is ready and carries one more transfer. */
FatResult card_transfer(uint8_t drive);
/* Registered, card ready (one transfer), mounted (at first use). */
FatResult acquire(uint8_t drive, FatVolume** fs);
/* Every registration dropped (with the disk links, for a fresh start of the board). */
void forget_volumes();
/* Objects opened on the drive's volume become invalid; it mounts again at its next use. */
void invalidate(uint8_t drive);

uint64_t cluster_bytes(const FatVolume* fs);
uint64_t clusters_for(const FatVolume* fs, uint64_t bytes);
uint64_t free_clusters(const FatVolume* fs);
/* The volume's count of clusters in use changes from `before` to `after` clusters for one
 * object. Never below the root's cluster: files changed from outside the firmware may make the
 * count lag until the next fat_getfree. */
void account(FatVolume* fs, uint64_t before, uint64_t after);
/* Clusters the files and folders under the volume's folder take now. */
uint64_t count_used(const FatVolume* fs);

/* Modification time for written files and new folders; false without a clock. */
bool clock_now(uint32_t* seconds);
void touch(const std::string& host_path);
void touch_fd(int fd);

} // namespace fat
