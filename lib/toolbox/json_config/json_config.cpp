/*
 * Loads a JSON file into a config object and writes it back when that object is freed. Opening
 * first settles any interrupted save, then reads the text and hands it to the parser side. Changes
 * stay in memory, marked by `write_pending`, until json_config_free prints the tree and saves it
 * through the aside file. The single-value helpers run this whole cycle for one key.
 */
#include "toolbox/json_config/json_config.h"

#include <cJSON.h>

#include <cstdlib>
#include <cstring>

#include "mivo/core/check.h"
#include "mivo/core/record.h"
#include "storage.h"
#include "toolbox/json_config/json_config_i.h"
#include "toolbox/json_parse/json_parse.h"

namespace {

/* A save goes into this file beside the real one and then moves over it, so that a reset or a
 * full card in the middle of a save never leaves half a file. */
constexpr const char* kAsideSuffix = ".tmp";

// The caller owns the returned string and has to free it.
MivoString* aside_path(const char* path) {
    return mivo_string_alloc_printf("%s%s", path, kAsideSuffix);
}

/* Reads a whole file that is not larger than the limit; false otherwise. */
bool read_whole(File* file, char** text, size_t* size) {
    // On return *text may be allocated even when the result is false, so callers free it either
    // way.
    const uint64_t length = storage_file_size(file);
    *text = nullptr;
    *size = 0;
    if(length > JSON_CONFIG_FILE_SIZE_MAX) return false;
    // An empty file counts as read, with a null text and size 0.
    if(length == 0) return true;
    *text = static_cast<char*>(malloc(size_t(length)));
    *size = size_t(length);
    // A short read is a failure, so a partial text is not parsed.
    return storage_file_read(file, *text, *size) == *size;
}

/* A save that was interrupted after its new content was complete is finished; anything less
 * is thrown away (the file itself was never touched). */
void recover_interrupted_save(Storage* storage, const char* path) {
    MivoString* aside = aside_path(path);
    const char* aside_cstr = mivo_string_get_cstr(aside);
    if(storage_file_exists(storage, aside_cstr)) {
        File* file = storage_file_alloc(storage);
        bool complete = false;
        if(storage_file_open(file, aside_cstr, FSAM_READ, FSOM_OPEN_EXISTING)) {
            char* text = nullptr;
            size_t size = 0;
            // The extra test on `text` rejects an empty aside file, which reads successfully but
            // holds no save.
            if(read_whole(file, &text, &size) && text) {
                cJSON* root = json_parse_bounded(text, size);
                // Parsing is the test of completeness: a cut-off object does not parse. A null
                // root is fine here, as cJSON_IsObject gives false for it and cJSON_Delete ignores
                // it.
                complete = cJSON_IsObject(root);
                cJSON_Delete(root);
            }
            free(text);
        }
        // The handle is released before the rename or removal touches the file.
        storage_file_free(file);
        if(!complete || storage_common_rename(storage, aside_cstr, path) != FSE_OK) {
            storage_simply_remove(storage, aside_cstr);
        }
    }
    mivo_string_free(aside);
}

bool save_text(Storage* storage, const char* path, const char* text, size_t length) {
    MivoString* aside = aside_path(path);
    const char* aside_cstr = mivo_string_get_cstr(aside);
    File* file = storage_file_alloc(storage);
    // The steps run in order and stop at the first failure. The close counts too, so content whose
    // close failed does not replace the real file.
    bool ok = storage_file_open(file, aside_cstr, FSAM_WRITE, FSOM_CREATE_ALWAYS) &&
              storage_file_write(file, text, length) == length && storage_file_close(file);
    storage_file_free(file);
    ok = ok && storage_common_rename(storage, aside_cstr, path) == FSE_OK;
    // Failure at any step leaves the old file in place and clears the aside one.
    if(!ok) storage_simply_remove(storage, aside_cstr);
    mivo_string_free(aside);
    return ok;
}

} // namespace

JsonConfig* json_config_alloc(void) {
    auto* config = static_cast<JsonConfig*>(calloc(1, sizeof(JsonConfig)));
    config->storage = static_cast<Storage*>(mivo_record_open(RECORD_STORAGE));
    config->file_path = mivo_string_alloc();
    return config;
}

JsonConfigStatus json_config_open(JsonConfig* config, const char* path) {
    mivo_check(config && path);
    // A config can be opened once in its life, even if that attempt fails; use a new one for
    // another file.
    mivo_check(!config->opened);
    config->opened = true;
    mivo_string_set_str(config->file_path, path);

    // Must come before the open, so that a finished save is what gets read and not the older
    // content.
    recover_interrupted_save(config->storage, path);
    File* file = storage_file_alloc(config->storage);
    JsonConfigStatus status = JsonConfigStatusOk;
    // A missing file is created empty, and its null text then goes to the parser side like any
    // other content.
    if(!storage_file_open(file, path, FSAM_READ_WRITE, FSOM_OPEN_ALWAYS)) {
        status = JsonConfigStatusError;
    } else {
        char* text = nullptr;
        size_t size = 0;
        if(!read_whole(file, &text, &size)) status = JsonConfigStatusError;
        if(status == JsonConfigStatusOk) {
            // Text that is not adopted gives Missing and not Error, so the config stays usable and
            // can still be saved.
            if(!json_config_internal_adopt_text(config, text, size)) status = JsonConfigStatusMissing;
        }
        free(text);
    }
    storage_file_free(file);
    // Keeps the free from replacing a file whose content could not be read.
    config->open_failed = status == JsonConfigStatusError;
    return status;
}

JsonConfigStatus json_config_free(JsonConfig* config) {
    mivo_check(config);
    JsonConfigStatus status = JsonConfigStatusOk;
    // Saves only after a change and a usable open; a config that was merely read leaves the file
    // alone.
    if(config->write_pending && config->opened && !config->open_failed) {
        char* text = cJSON_Print(config->root);
        mivo_check(text);
        const size_t length = std::strlen(text);
        const bool ok = save_text(config->storage, mivo_string_get_cstr(config->file_path), text, length);
        cJSON_free(text);
        if(!ok) status = JsonConfigStatusError;
    }
    // Cleanup runs whether or not the save worked, so the pointer is dead after this call even
    // when Error is returned.
    cJSON_Delete(config->root);
    mivo_string_free(config->file_path);
    mivo_record_close(RECORD_STORAGE);
    free(config);
    return status;
}

// Errors from the open, the lookup or the closing save end up as Error; otherwise a Missing from
// the open wins over the result of the lookup.
JsonConfigStatus json_config_read_single_number(const char* path, const char* key, float* out, const float* default_value) {
    JsonConfig* config = json_config_alloc();
    JsonConfigStatus status = json_config_open(config, path);
    if(status == JsonConfigStatusError) {
        // Without a default, `out` keeps its old value when the open fails.
        if(default_value) *out = *default_value;
    } else {
        // Also runs after Missing, passing the default on to the lookup.
        const JsonConfigStatus read = json_config_read_number(config, key, out, default_value);
        if(status == JsonConfigStatusOk) status = read;
    }
    const JsonConfigStatus freed = json_config_free(config);
    return status == JsonConfigStatusError || freed == JsonConfigStatusError ? JsonConfigStatusError : status;
}

namespace {

// Opens, lets `write` change the tree and saves through the free, whose status is returned. A
// Missing from the open is accepted, since the value is about to be written anyway.
template <typename Write>
JsonConfigStatus write_single(const char* path, Write write) {
    JsonConfig* config = json_config_alloc();
    if(json_config_open(config, path) == JsonConfigStatusError) {
        // The failed open is recorded in the config, so this free releases it without saving.
        json_config_free(config);
        return JsonConfigStatusError;
    }
    write(config);
    return json_config_free(config);
}

} // namespace

// The lambda captures by reference, which is fine because write_single calls it before returning.
JsonConfigStatus json_config_write_single_int(const char* path, const char* key, int32_t value) {
    return write_single(path, [&](JsonConfig* config) { json_config_write_int(config, key, value); });
}

JsonConfigStatus json_config_write_single_number(const char* path, const char* key, float value) {
    return write_single(path, [&](JsonConfig* config) { json_config_write_number(config, key, value); });
}

JsonConfigStatus json_config_write_single_str(const char* path, const char* key, const char* value) {
    return write_single(path, [&](JsonConfig* config) { json_config_write_str(config, key, value); });
}
