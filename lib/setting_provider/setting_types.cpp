/*
 * Holds the table that maps each setting type to its actions, and the helpers that hand finished
 * cJSON items over to a parent object, replacing an existing key rather than duplicating it.
 */
#include "setting_provider/setting_types.h"

#include "setting_types_i.h"

const SettingTypeActions setting_type_actions[9] = {
    setting_actions_bool,
    setting_actions_int,
    setting_actions_float,
    setting_actions_string,
    setting_actions_custom,
    setting_actions_enum,
    setting_actions_union,
    setting_actions_struct,
    setting_actions_raw,
};

void setting_json_set(cJSON* parent, const char* key, cJSON* item) {
    mivo_check(parent && key && item);
    if(cJSON_GetObjectItemCaseSensitive(parent, key)) {
        cJSON_ReplaceItemInObjectCaseSensitive(parent, key, item);
    } else {
        cJSON_AddItemToObject(parent, key, item);
    }
}

const cJSON* setting_json_get(const cJSON* parent, const char* key) {
    if(!parent || !key) return nullptr;
    return cJSON_GetObjectItemCaseSensitive(parent, key);
}

void setting_json_merge(cJSON* target, cJSON* source) {
    while(source->child) {
        cJSON* item = cJSON_DetachItemViaPointer(source, source->child);
        char* key = item->string;
        // cJSON frees an item's old name while adding or replacing it. Clearing the name first
        // keeps the key readable during the call and leaves exactly one free, below.
        item->string = nullptr;
        setting_json_set(target, key, item);
        cJSON_free(key);
    }
    cJSON_Delete(source);
}

const char* setting_display_name(const SettingProviderSetting* setting) {
    return setting->name ? setting->name : "<anonymous>";
}
