/* The settings engine on the card: the provider's life, reading the file, and replacing it
 * through a temporary file so that an interrupted save never leaves a broken file. */
#include <cstdlib>
#include <cstring>

#include "mivo/core/record.h"
#include "setting_provider_i.h"
#include "setting_types_i.h"
#include "storage.h"
#include "toolbox/json_parse/json_parse.h"

namespace {

// Appended to the full path, so the temporary file lies beside the real one. Saving and recovery
// must use the same suffix, or leftovers would not be found.
constexpr const char* kTemporarySuffix = ".tmp";

enum class ReadResult {
    Ok,       /* text in hand */
    Unusable, /* missing, empty or too large: defaults, and the file is written anew */
    Failed,   /* the card failed us: defaults in memory, the file is left alone */
};

// Owns the buffer and frees it at the end of the scope, also when the read failed halfway. The
// text has no terminating zero, so size must travel with it.
struct FileText {
    char* text = nullptr;
    size_t size = 0;
    ~FileText() { free(text); }
};

// The contents of out are meaningful only with Ok: after a short read the buffer is allocated but
// not fully filled.
ReadResult read_file(SettingProvider* provider, const char* path, FileText* out) {
    File* file = storage_file_alloc(provider->storage);
    ReadResult result = ReadResult::Ok;
    if(!storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        MIVO_LOG_W(SETTING_TAG, "Failed to open file for read: \"%s\".", path);
        // A missing file may be created anew. Any other error may hide good settings, so it must
        // not lead to a rewrite.
        result = storage_file_get_error(file) == FSE_NOT_EXIST ? ReadResult::Unusable : ReadResult::Failed;
    } else {
        const uint64_t size = storage_file_size(file);
        if(size == 0) {
            MIVO_LOG_W(SETTING_TAG, "File is empty: \"%s\".", path);
            result = ReadResult::Unusable;
        } else if(size > SETTING_PROVIDER_FILE_SIZE_MAX) {
            MIVO_LOG_W(SETTING_TAG, "File is too large: \"%s\".", path);
            result = ReadResult::Unusable;
        } else {
            out->text = static_cast<char*>(malloc(size_t(size)));
            out->size = size_t(size);
            // A short read counts as a failure of the card, not as a bad file, which keeps the
            // file from being overwritten with defaults.
            if(storage_file_read(file, out->text, out->size) != out->size) {
                MIVO_LOG_W(SETTING_TAG, "Failed to read file: \"%s\".", path);
                result = ReadResult::Failed;
            }
        }
    }
    storage_file_free(file);
    return result;
}

bool write_text(SettingProvider* provider, const char* path, const char* text, size_t size) {
    File* file = storage_file_alloc(provider->storage);
    bool ok = storage_file_open(file, path, FSAM_WRITE, FSOM_CREATE_ALWAYS);
    if(!ok) {
        MIVO_LOG_E(SETTING_TAG, "Failed to open file for write: \"%s\".", mivo_string_get_cstr(provider->file_path));
    } else {
        // Closing is part of the success test, because the caller moves this file over the real
        // one next and must not do so if the close reports an error.
        ok = storage_file_write(file, text, size) == size && storage_file_close(file);
        if(!ok) MIVO_LOG_E(SETTING_TAG, "Failed to write file: \"%s\".", mivo_string_get_cstr(provider->file_path));
    }
    storage_file_free(file);
    return ok;
}

/* Prints the tree in hand into the temporary file and moves that over the file. Drops the tree. */
bool write_file(SettingProvider* provider) {
    char* text = setting_provider_internal_print(provider);
    const char* path = mivo_string_get_cstr(provider->file_path);
    MivoString* temporary = mivo_string_alloc_printf("%s%s", path, kTemporarySuffix);
    bool ok = write_text(provider, mivo_string_get_cstr(temporary), text, strlen(text));
    // Until this rename the old file is untouched, so a failure while writing costs the new values
    // but not the old ones.
    if(ok && storage_common_rename(provider->storage, mivo_string_get_cstr(temporary), path) != FSE_OK) {
        MIVO_LOG_E(SETTING_TAG, "Failed to write file: \"%s\".", path);
        ok = false;
    }
    // Without this, a complete temporary file left by a failed rename would be taken for an
    // interrupted save at the next load, and values whose save was reported as failed would come
    // back.
    if(!ok) storage_simply_remove(provider->storage, mivo_string_get_cstr(temporary));
    mivo_string_free(temporary);
    cJSON_free(text);
    return ok;
}

/* A temporary file left by an interrupted save: complete (it parses as a settings file) means
 * the save got as far as replacing the file, so finish that; otherwise it is debris. */
void recover_interrupted_save(SettingProvider* provider) {
    const char* path = mivo_string_get_cstr(provider->file_path);
    MivoString* temporary = mivo_string_alloc_printf("%s%s", path, kTemporarySuffix);
    const char* temporary_path = mivo_string_get_cstr(temporary);
    if(storage_file_exists(provider->storage, temporary_path)) {
        FileText content;
        bool complete = false;
        if(read_file(provider, temporary_path, &content) == ReadResult::Ok) {
            cJSON* root = json_parse_bounded(content.text, content.size);
            // The cJSON tests give false for a null item, so text that does not parse and a
            // missing key both end as incomplete. A file cut off after {"version":2,"values":{
            // fails to parse. The version's value is not judged here.
            complete = cJSON_IsObject(root) && cJSON_IsNumber(cJSON_GetObjectItemCaseSensitive(root, "version")) &&
                       cJSON_IsObject(cJSON_GetObjectItemCaseSensitive(root, "values"));
            cJSON_Delete(root);
        }
        // If the rename fails, the complete file is removed as well, and the load goes on with the
        // file in place.
        if(complete && storage_common_rename(provider->storage, temporary_path, path) == FSE_OK) {
            MIVO_LOG_W(SETTING_TAG, "Completed an interrupted save: \"%s\".", path);
        } else {
            storage_simply_remove(provider->storage, temporary_path);
        }
    }
    // Freed last, because temporary_path points into this string.
    mivo_string_free(temporary);
}

} // namespace

// The path is copied, but the migrations are kept as a pointer, so that array must outlive the
// provider. It may be null only with a count of 0, and versions start at 1.
SettingProvider* setting_provider_alloc(const char* file_path, int settings_version,
    const SettingProviderMigration* migrations, size_t migrations_count) {
    mivo_check(file_path);
    mivo_check(settings_version >= 1);
    mivo_check(migrations || migrations_count == 0);
    auto* provider = static_cast<SettingProvider*>(calloc(1, sizeof(SettingProvider)));
    provider->storage = static_cast<Storage*>(mivo_record_open(RECORD_STORAGE));
    provider->file_path = mivo_string_alloc_set_str(file_path);
    // Resolved once, on the provider's own copy; all later reads, writes and temporary names build
    // on the result.
    storage_common_resolve_path_and_ensure_app_directory(provider->storage, provider->file_path);
    provider->migrations = migrations;
    provider->migrations_count = migrations_count;
    provider->settings_version = settings_version;
    return provider;
}

void setting_provider_free(SettingProvider* provider) {
    mivo_check(provider);
    setting_provider_internal_drop_tree(provider);
    mivo_string_free(provider->file_path);
    mivo_record_close(RECORD_STORAGE);
    free(provider);
}

// Fills value and, where the file needs it, writes the file anew. False means that the card could
// not be read or the rewrite failed; value has been through the defaults or the load by then, so a
// caller can still go on with it.
bool setting_provider_load(SettingProvider* provider, const SettingProviderSetting* setting, void* value) {
    mivo_check(provider && setting && value);
    const char* path = mivo_string_get_cstr(provider->file_path);
    MIVO_LOG_T(SETTING_TAG, "Loading, file: \"%s\"...", path);
    // A nested call works on the tree of the call around it: it neither touches the card nor drops
    // the tree, which the outer call still needs.
    if(setting_provider_internal_is_nested(provider)) {
        setting_provider_internal_load(setting, provider->json_values, value);
        return true;
    }

    // This has to come before the read, so that a save finished here is what gets loaded.
    recover_interrupted_save(provider);
    FileText content;
    const ReadResult read = read_file(provider, path, &content);
    // The defaults are set through a throwaway tree that is dropped unwritten, since the file on
    // the card may still be good.
    if(read == ReadResult::Failed) {
        setting_provider_internal_fresh_tree(provider);
        setting_provider_internal_reset(setting, provider->json_values, value);
        setting_provider_internal_drop_tree(provider);
        return false;
    }
    // Null text stands for a missing, empty or oversized file. The result tells whether the tree
    // must go back to the card; if so, write_file drops it, otherwise it is dropped below.
    const bool rewrite = setting_provider_internal_load_text(provider, setting, value,
        read == ReadResult::Ok ? content.text : nullptr, content.size);
    if(!rewrite) {
        setting_provider_internal_drop_tree(provider);
        return true;
    }
    return write_file(provider);
}

bool setting_provider_save(SettingProvider* provider, const SettingProviderSetting* setting, const void* value) {
    mivo_check(provider && setting && value);
    MIVO_LOG_T(SETTING_TAG, "Saving, file: \"%s\"...", mivo_string_get_cstr(provider->file_path));
    // Asked before the tree is built, so the answer describes the state on entry and tells whose
    // tree it is.
    const bool nested = setting_provider_internal_is_nested(provider);
    if(!setting_provider_internal_save_tree(provider, setting, value)) {
        // After a failure only a tree made by this call is dropped; a nested call leaves the outer
        // one alone.
        if(!nested) setting_provider_internal_drop_tree(provider);
        return false;
    }
    // For a nested save, true means that the values are in the outer tree; they reach the card
    // when the outer call writes it.
    return nested ? true : write_file(provider);
}

// Unlike load and save, this lets a null value through its check. The old file is not read first:
// the reset tree replaces it through the same temporary file as a save.
bool setting_provider_reset(SettingProvider* provider, const SettingProviderSetting* setting, void* value) {
    mivo_check(provider && setting);
    MIVO_LOG_T(SETTING_TAG, "Resetting, file: \"%s\"...", mivo_string_get_cstr(provider->file_path));
    const bool nested = setting_provider_internal_is_nested(provider);
    setting_provider_internal_reset_tree(provider, setting, value);
    return nested ? true : write_file(provider);
}
