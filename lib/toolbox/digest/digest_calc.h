/* MD5 and SHA-256 of files on the card, as bytes or as lowercase hex text. */
#pragma once

#include <cstdint>

#include "filesystem_api_defines.h"
#include "mivo/core/string.h"

typedef struct File File;

/* Open `path` for reading with the closed handle `file`, hash it all, close it. False for an open
 * or read error, whose storage error goes to `error` when given. */
bool md5_calc_file(File* file, const char* path, uint8_t output[16], FS_Error* error);
bool md5_string_calc_file(File* file, const char* path, MivoString* output, FS_Error* error);
bool sha256_calc_file(File* file, const char* path, uint8_t output[32], FS_Error* error);
bool sha256_string_calc_file(File* file, const char* path, MivoString* output, FS_Error* error);
