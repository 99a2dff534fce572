/* The file system that the HTTP server serves from: a table of operations over some storage. */
#pragma once

#include <cstddef>
#include <cstdint>

enum {
    NetkitFsRead = 1 << 0,
    NetkitFsWrite = 1 << 1,
    NetkitFsDir = 1 << 2,
};

typedef struct {
    /* 0 when `path` does not exist; else NetkitFs flags, with the size and the modification
     * time (seconds) filled in when given. */
    int (*stat)(const char* path, size_t* size, uint64_t* mtime);
    /* Calls `fn` with each entry's name. */
    void (*list)(const char* path, void (*fn)(const char* name, void* user), void* user);
    /* A handle, or NULL; `flags` NetkitFsRead or NetkitFsWrite (append, created when missing). */
    void* (*open)(const char* path, int flags);
    void (*close)(void* fd);
    size_t (*read)(void* fd, void* buffer, size_t length);
    size_t (*write)(void* fd, const void* buffer, size_t length);
    /* From the start; the new offset. */
    size_t (*seek)(void* fd, size_t offset);
    bool (*rename)(const char* from, const char* to);
    bool (*remove)(const char* path);
    bool (*mkdir)(const char* path);
} NetkitFs;
