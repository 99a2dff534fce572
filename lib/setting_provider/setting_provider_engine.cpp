/* The settings engine without the card: descriptor dispatch, the file's structure, migrations,
 * and the in-memory half of load, save and reset. */
#include <cmath>

#include "setting_provider_i.h"
#include "setting_types_i.h"
#include "toolbox/json_parse/json_parse.h"

namespace {

// Guards the table lookup in the four dispatchers below, so a malformed descriptor crashes here
// before its type is used as an index.
void check_setting(const SettingProviderSetting* setting) {
    mivo_check(setting && setting->interface);
    // The unsigned cast lets one comparison refuse both ends: a type of -1 becomes a huge number
    // and fails just as 9 does.
    mivo_check(unsigned(setting->type) <= SettingProviderSettingTypeRaw);
    mivo_check(setting->name || setting->type == SettingProviderSettingTypeStruct ||
               setting->type == SettingProviderSettingTypeUnion);
}

// Turns a pointer to the enclosing record into one to the setting's own field. Offsets add up
// through nesting: for a struct at offset 8 with a member at offset 4, the struct's action gets
// record + 8 and passes that on as the member's record, so the member's action gets record + 12.
template <typename T>
T* field_of(const SettingProviderSetting* setting, T* value) {
    // NULL must stay NULL: the reset actions read it as "JSON only", and adding an offset would
    // turn it into a bogus pointer.
    if(!value) return nullptr;
    using Byte = std::conditional_t<std::is_const_v<T>, const uint8_t, uint8_t>;
    return reinterpret_cast<T*>(reinterpret_cast<Byte*>(value) + setting->field_offset);
}

// The table may be in any order. If two entries share a target version, the first one is used.
const SettingProviderMigration* find_migration(const SettingProvider* provider, int target_version) {
    for(size_t index = 0; index < provider->migrations_count; index++) {
        if(provider->migrations[index].target_version == target_version) return &provider->migrations[index];
    }
    return nullptr;
}

/* Takes a parsed tree when it has the file's structure; logs what is wrong otherwise. */
bool adopt_tree(SettingProvider* provider, cJSON* root) {
    if(!cJSON_IsObject(root)) {
        MIVO_LOG_W(SETTING_TAG, "Missing or invalid JSON root object.");
        return false;
    }
    cJSON* version = cJSON_GetObjectItemCaseSensitive(root, "version");
    // A whole number within the int range is required because migrate casts it to int: 2.0 passes,
    // while 2.5, the text "2" and an overflowing 1e999 are refused.
    const bool integral = cJSON_IsNumber(version) && std::isfinite(version->valuedouble) &&
                          version->valuedouble == std::trunc(version->valuedouble) &&
                          std::fabs(version->valuedouble) <= double(INT32_MAX);
    if(!integral) {
        MIVO_LOG_W(SETTING_TAG, "Missing or invalid \"version\" field.");
        return false;
    }
    cJSON* values = cJSON_GetObjectItemCaseSensitive(root, "values");
    if(!cJSON_IsObject(values)) {
        MIVO_LOG_W(SETTING_TAG, "Missing or invalid \"values\" field.");
        return false;
    }
    // From here the provider owns the tree. Each refusal above leaves the provider untouched, so
    // the caller still owns root and must delete it. The version and values pointers are borrowed
    // from root and are never freed on their own.
    provider->json_root = root;
    provider->json_version = version;
    provider->json_values = values;
    return true;
}

/* Steps the tree up to the current version; false when it was replaced by a fresh one. */
bool migrate(SettingProvider* provider, bool* rewrite) {
    const int stored = int(provider->json_version->valuedouble);
    const int current = provider->settings_version;
    if(stored == current) {
        MIVO_LOG_T(SETTING_TAG, "Version is up to date: v.%d...", stored);
        return true;
    }
    *rewrite = true;
    if(stored > current) {
        MIVO_LOG_W(SETTING_TAG, "Stored version: v%d is newer than supported: v.%d.", stored, current);
        setting_provider_internal_fresh_tree(provider);
        return false;
    }
    // Takes one version at a time, so each step needs its own migration: stored 1 with current 3
    // runs the entries for targets 2 and 3. A gap or a failure discards the whole tree, including
    // steps that had already succeeded.
    for(int from = stored; from < current; from++) {
        const SettingProviderMigration* migration = find_migration(provider, from + 1);
        if(!migration || !migration->migrate_callback) {
            MIVO_LOG_W(SETTING_TAG, "Missing migration from: v.%d to: v.%d.", from, from + 1);
            setting_provider_internal_fresh_tree(provider);
            return false;
        }
        MIVO_LOG_D(SETTING_TAG, "Migrating from: v.%d to: v.%d...", from, from + 1);
        const bool migrated = migration->migrate_callback(provider);
        /* A migration may have replaced "values" (by a nested reset): follow the tree. */
        cJSON* values = provider->json_root ? cJSON_GetObjectItemCaseSensitive(provider->json_root, "values") : nullptr;
        if(!migrated || !cJSON_IsObject(values)) {
            MIVO_LOG_W(SETTING_TAG, "Migration from: v.%d to: v.%d failed.", from, from + 1);
            setting_provider_internal_fresh_tree(provider);
            return false;
        }
        provider->json_values = values;
    }
    // The number is raised only after the last step, so this function leaves the originally stored
    // version in the tree while the callbacks run.
    cJSON_SetNumberValue(provider->json_version, current);
    return true;
}

} // namespace

/* ---- Dispatch ---- */

bool setting_provider_internal_validate(const SettingProviderSetting* setting, const cJSON*, const void* value) {
    check_setting(setting);
    mivo_check(value);
    return setting_type_actions[setting->type].validate(setting, field_of(setting, value));
}

// No validity check happens at this level; each type's save action has to refuse bad values
// itself, as enum_save and struct_save do.
bool setting_provider_internal_save(const SettingProviderSetting* setting, cJSON* json, const void* value) {
    check_setting(setting);
    mivo_check(json && value);
    return setting_type_actions[setting->type].save(setting, json, field_of(setting, value));
}

// Folds three load results into one question, whether the tree changed. Fallback means a nested
// setting has already repaired its own part, so only Failure needs a reset here.
bool setting_provider_internal_load(const SettingProviderSetting* setting, cJSON* json, void* value) {
    check_setting(setting);
    mivo_check(json && value);
    switch(setting_type_actions[setting->type].load(setting, json, field_of(setting, value))) {
    case SettingLoadResultOk:
        return false;
    case SettingLoadResultFallback:
        return true;
    case SettingLoadResultFailure:
        break;
    }
    // Passes the enclosing record rather than the shifted field, because the reset dispatcher adds
    // the offset itself.
    setting_provider_internal_reset(setting, json, value);
    return true;
}

void setting_provider_internal_reset(const SettingProviderSetting* setting, cJSON* json, void* value) {
    check_setting(setting);
    mivo_check(json);
    setting_type_actions[setting->type].reset(setting, json, field_of(setting, value));
}

/* ---- Trees ---- */

void setting_provider_internal_drop_tree(SettingProvider* provider) {
    // Deleting the root frees the version and values nodes too, so all three pointers are cleared
    // together. A NULL root is also what marks that no operation is running.
    if(provider->json_root) cJSON_Delete(provider->json_root);
    provider->json_root = nullptr;
    provider->json_version = nullptr;
    provider->json_values = nullptr;
}

// Frees the old tree first, so any node pointer a caller took from it is dangling afterwards.
void setting_provider_internal_fresh_tree(SettingProvider* provider) {
    setting_provider_internal_drop_tree(provider);
    MIVO_LOG_T(SETTING_TAG, "Resetting settings JSON structure...");
    provider->json_root = cJSON_CreateObject();
    provider->json_version = cJSON_AddNumberToObject(provider->json_root, "version", provider->settings_version);
    provider->json_values = cJSON_AddObjectToObject(provider->json_root, "values");
}

char* setting_provider_internal_print(SettingProvider* provider) {
    mivo_check(provider && provider->json_root);
    char* text = cJSON_Print(provider->json_root);
    mivo_check(text);
    // Dropping the tree ends the operation; if it stayed, the next save or reset would be taken
    // for a nested one.
    setting_provider_internal_drop_tree(provider);
    return text;
}

// Missing text, malformed text and a failed migration all end in a fresh tree and then take the
// same path as a good file, so defaults need no separate code.
bool setting_provider_internal_load_text(SettingProvider* provider, const SettingProviderSetting* setting,
    void* value, const char* text, size_t size) {
    mivo_check(provider && !provider->json_root);
    bool rewrite = false;
    /* The file comes from the card: a tree too deep for the reading thread's stack is refused
     * like any other unreadable file. */
    cJSON* root = json_parse_bounded(text, size);
    if(text && adopt_tree(provider, root)) {
        // The result can be ignored: on either outcome json_values is an object that the load
        // below can read.
        migrate(provider, &rewrite);
    } else {
        if(root) cJSON_Delete(root);
        setting_provider_internal_fresh_tree(provider);
        rewrite = true;
    }
    // Settings missing from the tree are reset into both the record and the tree. With matching
    // versions and an empty "values", an Enum setting fails to load, gets its default text, and
    // the rewrite flag turns true.
    if(setting_provider_internal_load(setting, provider->json_values, value)) rewrite = true;
    return rewrite;
}

/* ---- The in-memory half of the public operations ---- */

bool setting_provider_internal_is_nested(const SettingProvider* provider) {
    return provider->json_root != nullptr;
}

// A top-level save starts from a fresh tree, so keys without a descriptor are not carried over; a
// nested one edits the tree being migrated. The tree stays in hand even on false, and a top-level
// caller has to print or drop it.
bool setting_provider_internal_save_tree(SettingProvider* provider, const SettingProviderSetting* setting, const void* value) {
    if(!setting_provider_internal_is_nested(provider)) setting_provider_internal_fresh_tree(provider);
    return setting_provider_internal_save(setting, provider->json_values, value);
}

void setting_provider_internal_reset_tree(SettingProvider* provider, const SettingProviderSetting* setting, void* value) {
    if(!setting_provider_internal_is_nested(provider)) setting_provider_internal_fresh_tree(provider);
    setting_provider_internal_reset(setting, provider->json_values, value);
}
