/* The update directory: a JSON document of the update server listing, per release channel, the
 * published versions and their bundle files per hardware target and bundle type. */
#pragma once

#include "mivo/core/string.h"

/* Largest directory file read. */
#define UPDATE_DIRECTORY_MAX_SIZE (64u * 1024u)

/* What a found entry gives. */
typedef struct {
    MivoString* url;
    MivoString* id; /* the channel id */
    MivoString* version;
    MivoString* sha256;
    MivoString* changelog;
} UpdateMetadata;

void update_metadata_init(UpdateMetadata* metadata);
void update_metadata_clear(UpdateMetadata* metadata);

/* "update_signed_tgz" when the co-processor reports that it enforces signed application
 * images, else "update_tgz" (a wrong guess while it has not reported is caught by the security
 * check before installing). */
const char* update_parser_get_file_type(void);

/* Searches `size` bytes of directory text for the last version on `channel_id` with a file for
 * `target` ("r14") of `file_type`. True with `metadata` filled on a hit. */
bool update_parser_metadata_parse_text(const char* text, size_t size, const char* channel_id, const char* target,
    const char* file_type, UpdateMetadata* metadata);
/* The same for the file at `path`, this device's target and bundle type. */
bool update_parser_metadata_parse(const char* path, const char* channel_id, UpdateMetadata* metadata);
