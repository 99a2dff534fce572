/*
 * Standard file calls over the storage API: descriptors are small integers mapped to storage
 * handles, lowest free first. Flags are the runtime library's own O_ values (from <fcntl.h>):
 * the access mode gives read, write or both; O_CREAT creates a missing file (with O_EXCL only
 * a new one), O_TRUNC empties an existing file opened for writing, O_APPEND makes every write go
 * to the end. Failures set errno. A descriptor that is not open is a crash.
 *
 * The storage service sets the layer up once at its start; the calls are serialised by a lock
 * of the layer, and every file operation itself goes through the storage queue.
 */
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdio>

#include "storage.h"

/* pre: not set up yet. */
void storage_posix_init(Storage* storage);
/* Forgets the layer (a fresh start of the service in tests). pre: no descriptor open. */
void storage_posix_deinit(void);

/* A descriptor, or -1 (the reason is logged and in errno). */
int storage_posix_open(const char* path, int flags);
int storage_posix_close(int fd);
/* Bytes moved; a short count signals the end of the file or an error. */
ssize_t storage_posix_read(int fd, void* buffer, size_t count);
ssize_t storage_posix_write(int fd, const void* buffer, size_t count);
/* The new position, or -1 for a target before the start (from the start or the current
 * position) or beyond 4 GiB, or a failed seek. A target before the start counted from the end
 * is the start; an unknown `whence` goes to the start too. */
off_t storage_posix_lseek(int fd, off_t position, int whence);
/* A regular file of the open file's size. */
int storage_posix_fstat(int fd, struct stat* status);
int storage_posix_isatty(int fd);

/* A standard stream over a descriptor of this layer, as fopen's modes say ("r", "w", "a", each
 * with "+", "b" and "x"); NULL with errno set when the file cannot be opened. */
FILE* storage_posix_fopen(const char* path, const char* mode);
