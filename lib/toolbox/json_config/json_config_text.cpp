/*
 * Keeps the key/value tree in memory: it turns a file's text into a cJSON object and serves typed
 * reads and writes on it. A read looks the key up first; when the kind does not match and a
 * default is given, it goes through the same ensure_root and set_key pair as the writes. No
 * function here touches the file: a change only raises write_pending in the config.
 */
#include <cstdlib>

#include "mivo/core/check.h"
#include "toolbox/json_config/json_config_i.h"
#include "toolbox/json_parse/json_parse.h"

namespace {

// pre: the root exists, so callers run ensure_root first. The tree takes over `item`, and cJSON
// deletes the one it replaces, so an item got earlier from get_key for this key must not be used
// afterwards. Names differ by case: "Volume" and "volume" are two keys.
void set_key(JsonConfig* config, const char* key, cJSON* item) {
    if(cJSON_GetObjectItemCaseSensitive(config->root, key)) {
        cJSON_ReplaceItemInObjectCaseSensitive(config->root, key, item);
    } else {
        // Adding appends without looking for an equal key, which is why the lookup above has to
        // come first.
        cJSON_AddItemToObject(config->root, key, item);
    }
    config->write_pending = true;
}

// NULL stands for both a missing key and a missing tree. cJSON's kind tests answer false for NULL,
// so the reads pass the result straight to them.
const cJSON* get_key(JsonConfig* config, const char* key) {
    mivo_check(config && key);
    return config->root ? cJSON_GetObjectItemCaseSensitive(config->root, key) : nullptr;
}

/* Writes are kept even on a config that failed to open (they are simply never saved). */
void ensure_root(JsonConfig* config) {
    if(!config->root) config->root = cJSON_CreateObject();
}

} // namespace

bool json_config_internal_adopt_text(JsonConfig* config, const char* text, size_t size) {
    mivo_check(config && !config->root);
    /* Text too deep for the reading thread's stack counts as unparsable. */
    cJSON* root = size > 0 ? json_parse_bounded(text, size) : nullptr;
    // False for NULL as well, so unparsable text and valid text of another kind, such as [1, 2],
    // take the same way to the empty object.
    if(cJSON_IsObject(root)) {
        config->root = root;
        return true;
    }
    // Frees a parsed tree that was no object; cJSON_Delete accepts NULL.
    cJSON_Delete(root);
    config->root = cJSON_CreateObject();
    config->write_pending = true;
    return false;
}

// cJSON keeps an int beside the double of each number, cut toward zero and held to the int range:
// a stored 2.7 reads as 2, and 3e10 as INT_MAX.
JsonConfigStatus json_config_read_int(JsonConfig* config, const char* key, int32_t* out, const int32_t* default_value) {
    mivo_check(out);
    const cJSON* item = get_key(config, key);
    if(cJSON_IsNumber(item)) {
        *out = item->valueint;
        return JsonConfigStatusOk;
    }
    if(default_value) {
        ensure_root(config);
        set_key(config, key, cJSON_CreateNumber(*default_value));
        *out = *default_value;
    }
    return JsonConfigStatusMissing;
}

// Any JSON number will do, so a key written by json_config_write_int reads here too: 5 gives 5.0.
JsonConfigStatus json_config_read_number(JsonConfig* config, const char* key, float* out, const float* default_value) {
    mivo_check(out);
    const cJSON* item = get_key(config, key);
    if(cJSON_IsNumber(item)) {
        *out = float(item->valuedouble);
        return JsonConfigStatusOk;
    }
    if(default_value) {
        ensure_root(config);
        set_key(config, key, cJSON_CreateNumber(double(*default_value)));
        *out = *default_value;
    }
    return JsonConfigStatusMissing;
}

JsonConfigStatus json_config_read_str(JsonConfig* config, const char* key, MivoString* out, const char* default_value) {
    mivo_check(out);
    const cJSON* item = get_key(config, key);
    if(cJSON_IsString(item) && item->valuestring) {
        mivo_string_set_str(out, item->valuestring);
        return JsonConfigStatusOk;
    }
    if(default_value) {
        ensure_root(config);
        // cJSON copies the text, so the tree does not depend on the caller's default staying
        // alive.
        set_key(config, key, cJSON_CreateString(default_value));
        mivo_string_set_str(out, default_value);
    }
    return JsonConfigStatusMissing;
}

JsonConfigStatus json_config_write_int(JsonConfig* config, const char* key, int32_t value) {
    mivo_check(config && key);
    ensure_root(config);
    set_key(config, key, cJSON_CreateNumber(value));
    return JsonConfigStatusOk;
}

JsonConfigStatus json_config_write_number(JsonConfig* config, const char* key, float value) {
    mivo_check(config && key);
    ensure_root(config);
    set_key(config, key, cJSON_CreateNumber(double(value)));
    return JsonConfigStatusOk;
}

// A bool is not a number to cJSON: json_config_read_int on such a key reports Missing and, when
// given a default, replaces the bool with it.
JsonConfigStatus json_config_write_bool(JsonConfig* config, const char* key, bool value) {
    mivo_check(config && key);
    ensure_root(config);
    set_key(config, key, cJSON_CreateBool(value));
    return JsonConfigStatusOk;
}

JsonConfigStatus json_config_write_str(JsonConfig* config, const char* key, const char* value) {
    mivo_check(config && key && value);
    ensure_root(config);
    set_key(config, key, cJSON_CreateString(value));
    return JsonConfigStatusOk;
}

