/* A directory walker that holds one directory handle at a time, whatever the depth: entering a
 * subdirectory closes the parent and remembers how far it was read; coming back reopens it and
 * skips that many entries. Entries come in the file system's order, a directory before what is
 * inside it. */
#pragma once

#include <cstddef>

#include "filesystem_api_defines.h"
#include "mivo/core/string.h"

typedef struct Storage Storage;
typedef struct DirWalk DirWalk;

typedef enum {
    DirWalkOK = 0,
    DirWalkError = 1,
    DirWalkLast = 2,
} DirWalkResult;

/* True to return the entry; a directory is entered (when recursive) whatever it answers. */
typedef bool (*DirWalkFilterCb)(const char* name, FileInfo* fileinfo, void* context);

DirWalk* dir_walk_alloc(Storage* storage);
void dir_walk_free(DirWalk* dir_walk);
/* Default true. */
void dir_walk_set_recursive(DirWalk* dir_walk, bool recursive);
void dir_walk_set_filter_cb(DirWalk* dir_walk, DirWalkFilterCb cb, void* context);
bool dir_walk_open(DirWalk* dir_walk, const char* path);
/* The storage error of the last directory operation. */
FS_Error dir_walk_get_error(DirWalk* dir_walk);
/* The next entry: its path "<directory>/<name>" into `return_path` and its information into
 * `fileinfo` (either may be NULL). */
DirWalkResult dir_walk_read(DirWalk* dir_walk, MivoString* return_path, FileInfo* fileinfo);
void dir_walk_close(DirWalk* dir_walk);
