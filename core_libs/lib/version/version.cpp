/*
 * Fills one constant record at compile time from the generated build macros and the constants
 * below, then answers queries from it or from a record passed in. Getters that read a field choose
 * between the two through record_or_own, and strings are returned as the record's own pointers,
 * not copies.
 */
#include "version/version.h"

/* Made by the build from git and the date (version_gen.cmake). */
#include "version_build.h"

namespace {

constexpr uint8_t kTarget = 14;
constexpr const char* kFirmwareOrigin = "Official";
constexpr const char* kGitBranchNumber = "0";

// The initialisers must follow the field order of Version, so a field moved there has to move here
// too.
constexpr Version kVersion = {
    .magic = VERSION_MAGIC,
    .major = VERSION_MAJOR,
    .minor = VERSION_MINOR,
    .git_hash = VERSION_BUILD_GIT_HASH,
    .git_branch = VERSION_BUILD_GIT_BRANCH,
    .build_date = VERSION_BUILD_DATE,
    .version = VERSION_BUILD_NAME,
    .target = kTarget,
    .build_is_dirty = VERSION_BUILD_IS_DIRTY != 0,
    .firmware_origin = kFirmwareOrigin,
    .git_origin = VERSION_BUILD_GIT_ORIGIN,
};

// Tests for null only, not magic or major, so any other pointer must already refer to a record of
// this layout.
const Version* record_or_own(const Version* v) {
    return v != nullptr ? v : &kVersion;
}

}  // namespace

const Version* version_get(void) {
    return &kVersion;
}

const char* version_get_githash(const Version* v) {
    return record_or_own(v)->git_hash;
}

const char* version_get_gitbranch(const Version* v) {
    return record_or_own(v)->git_branch;
}

const char* version_get_gitbranchnum(const Version* v) {
    (void)v;
    return kGitBranchNumber;
}

const char* version_get_builddate(const Version* v) {
    return record_or_own(v)->build_date;
}

const char* version_get_version(const Version* v) {
    return record_or_own(v)->version;
}

uint8_t version_get_target(const Version* v) {
    return record_or_own(v)->target;
}

bool version_get_dirty_flag(const Version* v) {
    return record_or_own(v)->build_is_dirty;
}

const char* version_get_firmware_origin(const Version* v) {
    return record_or_own(v)->firmware_origin;
}

const char* version_get_git_origin(const Version* v) {
    return record_or_own(v)->git_origin;
}
