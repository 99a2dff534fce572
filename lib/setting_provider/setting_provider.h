/* SettingProvider: one owner's typed settings record in one versioned JSON file.
 *
 * The file is {"version": N, "values": {...}} with the record laid out by its descriptor tree
 * (setting_types.h). Loading validates every value and falls back to defaults where a value is
 * missing or invalid, and repairs the file when anything fell back; older files are stepped up
 * through the owner's migrations, newer ones replaced by defaults.
 *
 * Files are replaced, never rewritten in place: a save writes "<file>.tmp" completely and only
 * then moves it over the file, so a failed or interrupted save leaves the old file (a complete
 * temporary file found at the next load is finished into place). A file that cannot be read
 * because of the card (not a missing or malformed file) is left alone: the owner runs on
 * defaults in memory. Files above SETTING_PROVIDER_FILE_SIZE_MAX are malformed.
 *
 * A provider belongs to its owner's thread and is not locked. */
#pragma once

#include <cJSON.h>

#include "mivo/core/string.h"
#include "setting_provider/setting_types.h"

#ifndef SETTING_PROVIDER_FILE_SIZE_MAX
/* No owner's record comes near this; larger files are not read into the heap. */
#define SETTING_PROVIDER_FILE_SIZE_MAX (64 * 1024)
#endif

typedef struct Storage Storage;
typedef struct SettingProvider SettingProvider;

typedef struct {
    int target_version;
    /* Turns the provider's in-memory tree of version target_version - 1 into target_version;
     * may call setting_provider_load, _save and _reset, which then work on that tree. */
    bool (*migrate_callback)(SettingProvider* provider);
} SettingProviderMigration;

typedef enum {
    MigrationResultOk = 0,
    MigrationResultSkipped = 1,
    MigrationResultFailure = 2,
} MigrationResult;

struct SettingProvider {
    Storage* storage;
    MivoString* file_path; /* after alias resolution */
    const SettingProviderMigration* migrations;
    size_t migrations_count;
    int settings_version;
    /* The parsed tree while an operation runs; NULL between operations. */
    cJSON* json_root;
    cJSON* json_version;
    cJSON* json_values;
};

/* pre: file_path not NULL, settings_version >= 1, migrations given when counted. Opens the storage
 * record and resolves the path for the calling thread (creating the app's data folder), so
 * "/data/settings.json" is the owner's own file. Touches no file. */
SettingProvider* setting_provider_alloc(const char* file_path, int settings_version,
    const SettingProviderMigration* migrations, size_t migrations_count);
void setting_provider_free(SettingProvider* provider);

/* Fills the record from the file, with defaults where needed. False when the file needed a
 * rewrite that failed, or could not be read (the record then holds defaults). */
bool setting_provider_load(SettingProvider* provider, const SettingProviderSetting* setting, void* value);
/* Validates and writes the record. False (file untouched) for an invalid value or a failed write. */
bool setting_provider_save(SettingProvider* provider, const SettingProviderSetting* setting, const void* value);
/* Defaults into `value` (when not NULL) and into the file. False when writing failed. */
bool setting_provider_reset(SettingProvider* provider, const SettingProviderSetting* setting, void* value);

/* ---- Internal: dispatch for the types and nested settings ---- */
bool setting_provider_internal_validate(const SettingProviderSetting* setting, const cJSON* json, const void* value);
bool setting_provider_internal_save(const SettingProviderSetting* setting, cJSON* json, const void* value);
/* True when the file must be rewritten: a fallback, or a failure (the setting was reset). */
bool setting_provider_internal_load(const SettingProviderSetting* setting, cJSON* json, void* value);
void setting_provider_internal_reset(const SettingProviderSetting* setting, cJSON* json, void* value);

/* ---- Internal: the engine without the card, for the file layer and the fuzzer ---- */
/* Parses `text` (size bytes; NULL = no usable file), checks the structure, migrates and loads
 * the record, leaving the tree for setting_provider_internal_print. Returns whether the tree
 * must be written back. */
bool setting_provider_internal_load_text(SettingProvider* provider, const SettingProviderSetting* setting,
    void* value, const char* text, size_t size);
/* The tree in hand, formatted (freed with cJSON_free); drops the tree. */
char* setting_provider_internal_print(SettingProvider* provider);
/* Drops the tree in hand. */
void setting_provider_internal_drop_tree(SettingProvider* provider);
