/* JsonConfig: a flat JSON object in a file, read and written key by key.
 *
 * Typed reads take a default: a key that is missing or holds another JSON kind gets the default
 * written in its place (replacing it, so a key never appears twice) and the read reports
 * Missing. Changes are kept in memory until json_config_free, which writes them beside the file
 * and then moves that over it, so an interrupted save leaves the old content whole (and the
 * next open finishes a save whose new content was complete). A config whose open failed never
 * writes. */
#pragma once

#include <cstdint>

#include "mivo/core/string.h"

typedef enum {
    JsonConfigStatusOk = 0,
    JsonConfigStatusMissing = 1, /* the key or the file was missing and the default was used */
    JsonConfigStatusError = 2,   /* the file could not be opened or read */
} JsonConfigStatus;

#ifndef JSON_CONFIG_FILE_SIZE_MAX
/* Larger files are refused (Error) rather than read into the heap. */
#define JSON_CONFIG_FILE_SIZE_MAX (64 * 1024)
#endif

typedef struct JsonConfig JsonConfig;

JsonConfig* json_config_alloc(void);
/* pre: not open yet. Opens (creating a missing file) and reads the file, then closes it: an
 * empty or unparsable file (or one that is not an object, or nests deeper than
 * JSON_PARSE_NESTING_MAX) becomes an empty object with a write pending (Missing); an open or
 * read failure is Error. */
JsonConfigStatus json_config_open(JsonConfig* config, const char* path);

/* The key's value when it holds a number (int, float) or a string; otherwise the default, when
 * one is given, is stored under the key and returned (Missing); without a default, Missing and
 * `out` untouched. */
JsonConfigStatus json_config_read_int(JsonConfig* config, const char* key, int32_t* out, const int32_t* default_value);
JsonConfigStatus json_config_read_number(JsonConfig* config, const char* key, float* out, const float* default_value);
JsonConfigStatus json_config_read_str(JsonConfig* config, const char* key, MivoString* out, const char* default_value);

JsonConfigStatus json_config_write_int(JsonConfig* config, const char* key, int32_t value);
JsonConfigStatus json_config_write_number(JsonConfig* config, const char* key, float value);
JsonConfigStatus json_config_write_bool(JsonConfig* config, const char* key, bool value);
JsonConfigStatus json_config_write_str(JsonConfig* config, const char* key, const char* value);

/* Writes pending changes (formatted) in place of the file and frees. Error when that failed; the
 * file then keeps its old content. */
JsonConfigStatus json_config_free(JsonConfig* config);

/* One-shot forms: open, read or write one key, free. A read that cannot open the file still
 * returns the default when one is given; a write whose open failed writes nothing. */
JsonConfigStatus json_config_read_single_number(const char* path, const char* key, float* out, const float* default_value);
JsonConfigStatus json_config_write_single_int(const char* path, const char* key, int32_t value);
JsonConfigStatus json_config_write_single_number(const char* path, const char* key, float value);
JsonConfigStatus json_config_write_single_str(const char* path, const char* key, const char* value);
