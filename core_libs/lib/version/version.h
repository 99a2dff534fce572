/* The firmware build record: one constant record made at build time, read through getters.
 * Every getter takes a record (this build's, or one found elsewhere) or NULL for this build's. */
#pragma once

#include <cstdint>

#define VERSION_MAGIC 0xBE40u
/* Layout version of the record. */
#define VERSION_MAJOR 1u
#define VERSION_MINOR 1u

/* Field order is the record's layout. */
typedef struct {
    uint16_t magic;              /* VERSION_MAGIC */
    uint8_t major;
    uint8_t minor;
    const char* git_hash;        /* abbreviated commit hash, 8 hexadecimal digits */
    const char* git_branch;
    const char* build_date;      /* "YYYY-MM-DD" */
    const char* version;         /* release name */
    uint8_t target;              /* hardware target number of the board */
    bool build_is_dirty;         /* the source tree had uncommitted changes */
    const char* firmware_origin;
    const char* git_origin;      /* address of the source repository */
} Version;

const Version* version_get(void);

const char* version_get_githash(const Version* v);
const char* version_get_gitbranch(const Version* v);
/* Always "0". */
const char* version_get_gitbranchnum(const Version* v);
const char* version_get_builddate(const Version* v);
const char* version_get_version(const Version* v);
uint8_t version_get_target(const Version* v);
bool version_get_dirty_flag(const Version* v);
const char* version_get_firmware_origin(const Version* v);
const char* version_get_git_origin(const Version* v);
