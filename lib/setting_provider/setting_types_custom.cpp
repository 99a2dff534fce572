/* Custom settings (a text made by the owner's converters), Raw settings (any JSON the owner's
 * converters make) and Enum settings (a text of a fixed table). A loaded Custom or Raw value
 * must pass its validity check too, so a bad stored value never reaches the record. */
#include <cstring>

#include "setting_types_i.h"

namespace {

/* ---- Custom ---- */

const SettingProviderCustomInterface* custom_interface(const SettingProviderSetting* setting) {
    const auto* iface = setting_interface<SettingProviderCustomInterface>(setting);
    // The validity callback is the only one that may be NULL; the functions below call the
    // converters and read the default without further checks.
    mivo_check(iface->serialize_callback && iface->deserialize_callback && iface->default_value);
    return iface;
}

bool custom_valid(const SettingProviderSetting* setting, const void* value) {
    const auto* iface = custom_interface(setting);
    return !iface->is_valid_callback || iface->is_valid_callback(setting, value);
}

bool custom_validate(const SettingProviderSetting* setting, const void* value) {
    return custom_valid(setting, value);
}

bool custom_save(const SettingProviderSetting* setting, cJSON* json, const void* value) {
    MivoString* text = mivo_string_alloc();
    // The check runs first, so the serializer never sees a refused value. If either step fails,
    // the parent JSON keeps what it had under this key.
    const bool ok = custom_valid(setting, value) && custom_interface(setting)->serialize_callback(setting, value, text);
    if(ok) {
        // cJSON copies the text, which is why the string can be freed right after.
        setting_json_set(json, setting->name, cJSON_CreateString(mivo_string_get_cstr(text)));
    } else {
        MIVO_LOG_W(SETTING_TAG, "Invalid \"%s\" custom value save attempt.", setting->name);
    }
    mivo_string_free(text);
    return ok;
}

SettingLoadResult custom_load(const SettingProviderSetting* setting, cJSON* json, void* value) {
    const cJSON* item = setting_json_get(json, setting->name);
    if(!cJSON_IsString(item) || !item->valuestring) {
        MIVO_LOG_W(SETTING_TAG, "Failed to load \"%s\" as custom.", setting->name);
        return SettingLoadResultFailure;
    }
    // The deserializer writes straight into the record, and the check then reads the result from
    // there. A refused value may therefore already sit in the field; the Failure result makes the
    // dispatcher overwrite it with the default.
    if(!custom_interface(setting)->deserialize_callback(setting, item->valuestring, value) || !custom_valid(setting, value)) {
        MIVO_LOG_W(SETTING_TAG, "Invalid \"%s\" custom value.", setting->name);
        return SettingLoadResultFailure;
    }
    return SettingLoadResultOk;
}

// The default takes the same check and serializer as a saved value, so the text put in the file is
// one the owner's own converter made.
void custom_reset(const SettingProviderSetting* setting, cJSON* json, void* value) {
    const auto* iface = custom_interface(setting);
    mivo_check(custom_valid(setting, iface->default_value));
    MivoString* text = mivo_string_alloc();
    mivo_check(iface->serialize_callback(setting, iface->default_value, text));
    MIVO_LOG_T(SETTING_TAG, "Loading default for \"%s\" custom: \"%s\"...", setting->name, mivo_string_get_cstr(text));
    setting_json_set(json, setting->name, cJSON_CreateString(mivo_string_get_cstr(text)));
    mivo_string_free(text);
    // A plain byte copy: default_value_size must fit the record's field, and a pointer inside the
    // default would be shared, not duplicated.
    if(value) std::memcpy(value, iface->default_value, iface->default_value_size);
}

/* ---- Raw ---- */

const SettingProviderRawInterface* raw_interface(const SettingProviderSetting* setting) {
    const auto* iface = setting_interface<SettingProviderRawInterface>(setting);
    mivo_check(iface->serialize_callback && iface->deserialize_callback && iface->default_value);
    return iface;
}

bool raw_valid(const SettingProviderSetting* setting, const void* value) {
    const auto* iface = raw_interface(setting);
    return !iface->is_valid_callback || iface->is_valid_callback(setting, value);
}

bool raw_validate(const SettingProviderSetting* setting, const void* value) {
    return raw_valid(setting, value);
}

bool raw_save(const SettingProviderSetting* setting, cJSON* json, const void* value) {
    cJSON* object = cJSON_CreateObject();
    // The serializer fills an object that is not yet attached, so a failure halfway is discarded
    // whole and the parent never shows a partial value.
    if(!raw_valid(setting, value) || !raw_interface(setting)->serialize_callback(setting, value, object)) {
        MIVO_LOG_W(SETTING_TAG, "Invalid \"%s\" raw value save attempt.", setting->name);
        cJSON_Delete(object);
        return false;
    }
    // Ownership of the object passes to the parent here, so it must not be deleted afterwards.
    setting_json_set(json, setting->name, object);
    return true;
}

SettingLoadResult raw_load(const SettingProviderSetting* setting, cJSON* json, void* value) {
    const cJSON* item = setting_json_get(json, setting->name);
    // Only a missing key fails here. An item of any JSON type, even a stored null, goes on to the
    // deserializer, which has to check the type itself.
    if(!item) {
        MIVO_LOG_W(SETTING_TAG, "Failed to load \"%s\" as raw.", setting->name);
        return SettingLoadResultFailure;
    }
    if(!raw_interface(setting)->deserialize_callback(setting, item, value) || !raw_valid(setting, value)) {
        MIVO_LOG_W(SETTING_TAG, "Invalid \"%s\" raw value.", setting->name);
        return SettingLoadResultFailure;
    }
    return SettingLoadResultOk;
}

void raw_reset(const SettingProviderSetting* setting, cJSON* json, void* value) {
    const auto* iface = raw_interface(setting);
    mivo_check(raw_valid(setting, iface->default_value));
    MIVO_LOG_T(SETTING_TAG, "Loading default for \"%s\" raw...", setting->name);
    // Built before the record is touched, and NULL for the record still refreshes the JSON.
    cJSON* object = cJSON_CreateObject();
    mivo_check(iface->serialize_callback(setting, iface->default_value, object));
    setting_json_set(json, setting->name, object);
    if(value) std::memcpy(value, iface->default_value, iface->default_value_size);
}

/* ---- Enum ---- */

bool enum_validate(const SettingProviderSetting* setting, const void* value) {
    // Values count from zero, so a table of three texts accepts 0 to 2 and refuses 3.
    return setting_enum_read(setting, value) < setting_enum_interface(setting)->string_map_length;
}

bool enum_save(const SettingProviderSetting* setting, cJSON* json, const void* value) {
    const auto* iface = setting_enum_interface(setting);
    // The field is read without a sign: a one-byte field holding -1 reads as 255 and is refused
    // unless the table has more than 255 texts.
    const uint32_t index = setting_enum_read(setting, value);
    if(index >= iface->string_map_length) {
        MIVO_LOG_W(SETTING_TAG, "Invalid \"%s\" enum save attempt with value: \"%d\".", setting->name, int(index));
        return false;
    }
    setting_json_set(json, setting->name, cJSON_CreateString(iface->string_map[index]));
    return true;
}

SettingLoadResult enum_load(const SettingProviderSetting* setting, cJSON* json, void* value) {
    const auto* iface = setting_enum_interface(setting);
    const cJSON* item = setting_json_get(json, setting->name);
    if(!cJSON_IsString(item) || !item->valuestring) {
        MIVO_LOG_W(SETTING_TAG, "Failed to load \"%s\" as enum.", setting->name);
        return SettingLoadResultFailure;
    }
    for(size_t index = 0; index < iface->string_map_length; index++) {
        // The match is exact, including case, and the first hit wins: if entries 0 and 2 had the
        // same text, a saved 2 would load as 0.
        if(std::strcmp(iface->string_map[index], item->valuestring) == 0) {
            // The field is written only on a match, so a failed load leaves it as it was.
            // union_load depends on the tag being valid after Ok, since it indexes the variants
            // with it.
            setting_enum_write(setting, value, uint32_t(index));
            return SettingLoadResultOk;
        }
    }
    MIVO_LOG_W(SETTING_TAG, "Invalid \"%s\" enum value: \"%s\".", setting->name, item->valuestring);
    return SettingLoadResultFailure;
}

void enum_reset(const SettingProviderSetting* setting, cJSON* json, void* value) {
    const auto* iface = setting_enum_interface(setting);
    // The default is read with the same width as the field, so it must point to at least type_size
    // bytes. The range check has to come before the text lookup.
    const uint32_t fallback = setting_enum_read(setting, iface->default_value);
    mivo_check(fallback < iface->string_map_length);
    MIVO_LOG_T(SETTING_TAG, "Loading default for \"%s\" enum: \"%s\"...", setting->name, iface->string_map[fallback]);
    setting_json_set(json, setting->name, cJSON_CreateString(iface->string_map[fallback]));
    if(value) setting_enum_write(setting, value, fallback);
}

} // namespace

// Each enum read and write goes through this check, so it walks the whole text table every time.
// The type test comes first because the interface is an untyped pointer that is cast on trust of
// the type.
const SettingProviderEnumInterface* setting_enum_interface(const SettingProviderSetting* setting) {
    mivo_check(setting->type == SettingProviderSettingTypeEnum);
    const auto* iface = setting_interface<SettingProviderEnumInterface>(setting);
    mivo_check(iface->string_map && iface->string_map_length >= 1 && iface->default_value);
    mivo_check(iface->type_size >= 1 && iface->type_size <= 4);
    for(size_t index = 0; index < iface->string_map_length; index++) mivo_check(iface->string_map[index]);
    return iface;
}

uint32_t setting_enum_read(const SettingProviderSetting* setting, const void* field) {
    const size_t size = setting_enum_interface(setting)->type_size;
    const auto* bytes = static_cast<const uint8_t*>(field);
    uint32_t value = 0;
    // The lowest byte comes first: bytes 0x34 0x12 with size 2 give 0x1234. Going byte by byte
    // works at any alignment, and the cast before the shift keeps a top byte of 0x80 or more from
    // overflowing a signed int.
    for(size_t index = 0; index < size; index++) value |= uint32_t(bytes[index]) << (8 * index);
    return value;
}

void setting_enum_write(const SettingProviderSetting* setting, void* field, uint32_t value) {
    const size_t size = setting_enum_interface(setting)->type_size;
    auto* bytes = static_cast<uint8_t*>(field);
    // Writes exactly type_size bytes and so leaves neighbouring fields alone. Higher bits are
    // dropped: 0x1234 into a one-byte field stores 0x34.
    for(size_t index = 0; index < size; index++) bytes[index] = uint8_t(value >> (8 * index));
}

const SettingTypeActions setting_actions_custom = {custom_validate, custom_save, custom_load, custom_reset};
const SettingTypeActions setting_actions_raw = {raw_validate, raw_save, raw_load, raw_reset};
const SettingTypeActions setting_actions_enum = {enum_validate, enum_save, enum_load, enum_reset};
