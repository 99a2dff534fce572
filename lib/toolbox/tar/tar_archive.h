/* TarArchive: tar archives on the card, plain or compressed (heatshrink, gzip), read with format
 * detection, extracted into a folder, and built from folders.
 *
 * Extraction never writes outside its destination: entries whose names are absolute or climb
 * with ".." (either separator counts, as on the card) are skipped with a warning, and so are
 * entries of types other than files and folders and entries whose names are too long for the
 * archive reader or the card. These rules run before the extraction filter, so the filter sees
 * only entries that would be extracted. A file that does not fit the free space of its volume
 * is not started: the extraction fails before the card is full. */
#pragma once

#include <cstddef>
#include <cstdint>

#include "mivo/core/string.h"

typedef struct Storage Storage;
typedef struct TarArchive TarArchive;

typedef enum {
    TarOpenModeRead = 'r',
    TarOpenModeWrite = 'w',
    TarOpenModeReadHeatshrink = 'h',
    TarOpenModeReadGzip = 'g',
    TarOpenModeReadAuto = 'a',
} TarOpenMode;

/* True to extract the entry; called for the entries that passed every rule above. */
typedef bool (*tar_unpack_file_cb)(const char* name, bool is_directory, void* context);
/* May rewrite an entry's name before it is joined to the destination. */
typedef void (*TarArchiveNameConverter)(MivoString* name);

TarArchive* tar_archive_alloc(Storage* storage);
/* Closes an open archive (a written one is not finalized). */
void tar_archive_free(TarArchive* archive);

bool tar_archive_open(TarArchive* archive, const char* path, TarOpenMode mode);
void tar_archive_set_file_callback(TarArchive* archive, tar_unpack_file_cb callback, void* context);
/* True when every entry was handled (extracted, or skipped by rule). */
bool tar_archive_unpack_to(TarArchive* archive, const char* destination, TarArchiveNameConverter converter);
/* The entries the last unpack refused by rule (a name that leaves the destination, is too long
 * or that the card cannot hold, a type other than file or folder); the filter's choices are not
 * counted. */
size_t tar_archive_skipped(const TarArchive* archive);

/* ---- Writing ---- */
bool tar_archive_dir_add_element(TarArchive* archive, const char* dirpath);
bool tar_archive_file_add_header(TarArchive* archive, const char* path, size_t data_len);
/* True when all bytes were written. */
bool tar_archive_file_add_data_block(TarArchive* archive, const uint8_t* data, size_t len);
bool tar_archive_file_finalize(TarArchive* archive);
bool tar_archive_finalize(TarArchive* archive);
/* Copies a file of `size` bytes into the archive under `archive_name`. */
bool tar_archive_add_file(TarArchive* archive, const char* fs_path, const char* archive_name, size_t size);
/* Adds a folder's contents recursively, named prefix + "/" + name (the bare name for an empty
 * prefix). The archive itself is skipped when it lies inside the folder. */
bool tar_archive_add_dir(TarArchive* archive, const char* fs_full_path, const char* path_prefix);
