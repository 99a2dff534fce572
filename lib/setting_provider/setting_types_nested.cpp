/* Struct settings (nested records) and Union settings (tagged variants). A named one lives in an
 * object under its key; a nameless one merges its keys into the parent object. */
#include "setting_types_i.h"

namespace {

/* ---- Struct ---- */

const SettingProviderStructInterface* struct_interface(const SettingProviderSetting* setting) {
    const auto* iface = setting_interface<SettingProviderStructInterface>(setting);
    mivo_check(iface->inner_settings || iface->inner_settings_count == 0);
    return iface;
}

bool struct_validate(const SettingProviderSetting* setting, const void* value) {
    const auto* iface = struct_interface(setting);
    for(size_t index = 0; index < iface->inner_settings_count; index++) {
        if(!setting_provider_internal_validate(&iface->inner_settings[index], nullptr, value)) return false;
    }
    return !iface->is_valid_callback || iface->is_valid_callback(setting, value);
}

/* Puts a finished node where the setting lives: under its name, or merged into the parent. */
void place_node(const SettingProviderSetting* setting, cJSON* json, cJSON* node) {
    if(setting->name) {
        setting_json_set(json, setting->name, node);
    } else {
        setting_json_merge(json, node);
    }
}

bool struct_save(const SettingProviderSetting* setting, cJSON* json, const void* value) {
    if(!struct_validate(setting, value)) {
        MIVO_LOG_W(SETTING_TAG, "Invalid \"%s\" struct save attempt.", setting_display_name(setting));
        return false;
    }
    const auto* iface = struct_interface(setting);
    cJSON* node = cJSON_CreateObject();
    for(size_t index = 0; index < iface->inner_settings_count; index++) {
        if(!setting_provider_internal_save(&iface->inner_settings[index], node, value)) {
            cJSON_Delete(node);
            return false;
        }
    }
    place_node(setting, json, node);
    return true;
}

/* The object that holds a nested setting's keys, or NULL when a named one has none. */
cJSON* nested_node(const SettingProviderSetting* setting, cJSON* json) {
    if(!setting->name) return json;
    cJSON* node = json ? cJSON_GetObjectItemCaseSensitive(json, setting->name) : nullptr;
    return cJSON_IsObject(node) ? node : nullptr;
}

SettingLoadResult struct_load(const SettingProviderSetting* setting, cJSON* json, void* value) {
    cJSON* node = nested_node(setting, json);
    if(!node) {
        MIVO_LOG_W(SETTING_TAG, "Failed to load \"%s\" as struct.", setting_display_name(setting));
        return SettingLoadResultFailure;
    }
    const auto* iface = struct_interface(setting);
    bool fallback = false;
    for(size_t index = 0; index < iface->inner_settings_count; index++) {
        /* Members are reset into the same node they were read from. */
        if(setting_provider_internal_load(&iface->inner_settings[index], node, value)) fallback = true;
    }
    if(iface->is_valid_callback && !iface->is_valid_callback(setting, value)) {
        MIVO_LOG_W(SETTING_TAG, "Invalid \"%s\" struct value.", setting_display_name(setting));
        return SettingLoadResultFailure;
    }
    return fallback ? SettingLoadResultFallback : SettingLoadResultOk;
}

/* A named nested setting starts from a fresh empty object; a nameless one resets into the parent. */
cJSON* reset_node(const SettingProviderSetting* setting, cJSON* json) {
    if(!setting->name) return json;
    cJSON* node = cJSON_CreateObject();
    setting_json_set(json, setting->name, node);
    return node;
}

void struct_reset(const SettingProviderSetting* setting, cJSON* json, void* value) {
    MIVO_LOG_T(SETTING_TAG, "Loading default for \"%s\" struct...", setting_display_name(setting));
    const auto* iface = struct_interface(setting);
    cJSON* node = reset_node(setting, json);
    for(size_t index = 0; index < iface->inner_settings_count; index++) {
        setting_provider_internal_reset(&iface->inner_settings[index], node, value);
    }
    /* A default record its own check refuses is a descriptor error. */
    mivo_check(!value || !iface->is_valid_callback || iface->is_valid_callback(setting, value));
}

/* ---- Union ---- */

const SettingProviderUnionInterface* union_interface(const SettingProviderSetting* setting) {
    const auto* iface = setting_interface<SettingProviderUnionInterface>(setting);
    mivo_check(iface->tag_setting && iface->inner_settings);
    mivo_check(iface->tag_setting->type == SettingProviderSettingTypeEnum && iface->tag_setting->name);
    /* Every tag text needs its variant: a shorter array would be read past its end. */
    mivo_check(setting_enum_interface(iface->tag_setting)->string_map_length == iface->inner_settings_count);
    return iface;
}

/* The variant index held in the union's record. */
uint32_t union_tag(const SettingProviderUnionInterface* iface, const void* value) {
    return setting_enum_read(iface->tag_setting, static_cast<const uint8_t*>(value) + iface->tag_setting->field_offset);
}

bool union_validate(const SettingProviderSetting* setting, const void* value) {
    const auto* iface = union_interface(setting);
    if(!setting_provider_internal_validate(iface->tag_setting, nullptr, value)) return false;
    return setting_provider_internal_validate(&iface->inner_settings[union_tag(iface, value)], nullptr, value);
}

bool union_save(const SettingProviderSetting* setting, cJSON* json, const void* value) {
    const auto* iface = union_interface(setting);
    cJSON* node = cJSON_CreateObject();
    const bool ok = setting_provider_internal_save(iface->tag_setting, node, value) &&
                    setting_provider_internal_save(&iface->inner_settings[union_tag(iface, value)], node, value);
    if(!ok) {
        cJSON_Delete(node);
        return false;
    }
    place_node(setting, json, node);
    return true;
}

SettingLoadResult union_load(const SettingProviderSetting* setting, cJSON* json, void* value) {
    const auto* iface = union_interface(setting);
    cJSON* node = nested_node(setting, json);
    if(!node) {
        MIVO_LOG_W(SETTING_TAG, "Failed to load \"%s\" as union.", setting_display_name(setting));
        return SettingLoadResultFailure;
    }
    /* The tag decides how the rest reads: an unknown tag fails the whole union. */
    auto* tag_field = static_cast<uint8_t*>(value) + iface->tag_setting->field_offset;
    if(setting_type_actions[SettingProviderSettingTypeEnum].load(iface->tag_setting, node, tag_field) != SettingLoadResultOk) {
        return SettingLoadResultFailure;
    }
    const bool fallback = setting_provider_internal_load(&iface->inner_settings[union_tag(iface, value)], node, value);
    return fallback ? SettingLoadResultFallback : SettingLoadResultOk;
}

void union_reset(const SettingProviderSetting* setting, cJSON* json, void* value) {
    MIVO_LOG_T(SETTING_TAG, "Loading default for \"%s\" union...", setting_display_name(setting));
    const auto* iface = union_interface(setting);
    cJSON* node = reset_node(setting, json);
    setting_provider_internal_reset(iface->tag_setting, node, value);
    const auto* tag_iface = setting_enum_interface(iface->tag_setting);
    const uint32_t tag = setting_enum_read(iface->tag_setting, tag_iface->default_value);
    setting_provider_internal_reset(&iface->inner_settings[tag], node, value);
}

} // namespace

const SettingTypeActions setting_actions_struct = {struct_validate, struct_save, struct_load, struct_reset};
const SettingTypeActions setting_actions_union = {union_validate, union_save, union_load, union_reset};
