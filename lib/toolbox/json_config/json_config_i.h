/* The inside of a key/value file that needs no card: the record, the reading of a file's text
 * and the typed reads and writes. */
#pragma once

#include <cJSON.h>

#include <cstddef>

#include "toolbox/json_config/json_config.h"

typedef struct Storage Storage;

struct JsonConfig {
    Storage* storage;
    MivoString* file_path;
    cJSON* root;
    bool write_pending;
    bool opened;     /* json_config_open was called */
    bool open_failed; /* ... and failed: nothing is ever written */
};


/* Takes a file's text (NULL or empty for none) as the tree: true when it was a JSON object,
 * else the tree is an empty object with a write pending. pre: no tree yet. */
bool json_config_internal_adopt_text(JsonConfig* config, const char* text, size_t size);
