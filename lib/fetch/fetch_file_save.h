/* FetchFileSave: a file on the card that a download is written into, in place at its path.
 * Targets lie below "/ext" or "/bkp" (whole path components; "." and ".." components are
 * refused). */
#pragma once

#include <cstddef>
#include <cstdint>

#include "mivo/core/string.h"

typedef struct FetchFileSave FetchFileSave;

/* Makes the folder, removes a file at the path and opens it for writing. NULL, with the reason
 * logged, when any of that fails or the path is refused. */
FetchFileSave* fetch_file_save_alloc(const MivoString* path);
/* pre: size > 0. True when every byte was written. */
bool fetch_file_save_write(FetchFileSave* save, const uint8_t* data, size_t size);
/* Closes the file and deletes it. */
void fetch_file_save_remove(FetchFileSave* save);
/* Closes the file if open and frees. */
void fetch_file_save_free(FetchFileSave* save);

/* Whether `path` may be a download target: a file name in "/ext" or "/bkp" or a folder below,
 * and no component is "." or "..". */
bool fetch_file_save_path_is_allowed(const char* path);
