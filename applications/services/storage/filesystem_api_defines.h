/* The types every user of files shares: access and open modes, errors, entry information. */
#pragma once

#include <cstdint>

typedef enum {
    FSAM_READ = 1,
    FSAM_WRITE = 2,
    FSAM_READ_WRITE = 3,
} FS_AccessMode;

typedef enum {
    FSOM_OPEN_EXISTING = 1, /* fails when the file is missing */
    FSOM_OPEN_ALWAYS = 2,   /* creates a missing file */
    FSOM_OPEN_APPEND = 4,   /* creates a missing file; starts at the end */
    FSOM_CREATE_NEW = 8,    /* fails when the file exists */
    FSOM_CREATE_ALWAYS = 16, /* creates, or truncates an existing file */
} FS_OpenMode;

typedef enum {
    FSE_OK = 0,
    FSE_NOT_READY = 1,
    FSE_EXIST = 2,
    FSE_NOT_EXIST = 3,
    FSE_INVALID_PARAMETER = 4,
    FSE_DENIED = 5,
    FSE_INVALID_NAME = 6,
    FSE_INTERNAL = 7,
    FSE_NOT_IMPLEMENTED = 8,
    FSE_ALREADY_OPEN = 9,
} FS_Error;

typedef enum {
    FSF_DIRECTORY = (1 << 0),
} FS_Flags;

typedef struct {
    uint8_t flags; /* FS_Flags */
    uint64_t size; /* bytes; 0 for a directory */
} FileInfo;

/* The text of an error; "unknown error" for a value outside the list. */
const char* filesystem_api_error_get_desc(FS_Error error_id);

/* pre: file_info not NULL. */
bool file_info_is_dir(const FileInfo* file_info);
