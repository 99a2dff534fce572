/* Descriptors of a settings record: each names one field of the record by its byte offset and
 * gives its type and a type-specific interface (defaults, limits, checks, converters).
 *
 * Offsets are relative to the enclosing record: members of a Struct or Union are offset from
 * the struct's own field. A setting without a name is allowed only for Struct and Union, whose
 * members then sit directly in the parent JSON object.
 *
 * Defaults must be valid: a descriptor whose default its own checks refuse is a crash when it
 * is reset, as are NULL interfaces, unknown types, enum maps with NULL entries or a type size
 * outside 1..4, and a union whose tag names more or fewer variants than it has. */
#pragma once

#include <cJSON.h>

#include <cstddef>
#include <cstdint>

#include "mivo/core/string.h"

typedef enum {
    SettingProviderSettingTypeBool = 0,
    SettingProviderSettingTypeInt = 1,
    SettingProviderSettingTypeFloat = 2,
    SettingProviderSettingTypeString = 3,
    SettingProviderSettingTypeCustom = 4,
    SettingProviderSettingTypeEnum = 5,
    SettingProviderSettingTypeUnion = 6,
    SettingProviderSettingTypeStruct = 7,
    SettingProviderSettingTypeRaw = 8,
} SettingProviderSettingType;

typedef enum {
    SettingLoadResultOk = 0,
    SettingLoadResultFallback = 1, /* loaded, but part of it fell back to defaults */
    SettingLoadResultFailure = 2,  /* missing or invalid: the caller resets it */
} SettingLoadResult;

typedef struct SettingProviderSetting SettingProviderSetting;

struct SettingProviderSetting {
    const char* name;      /* JSON key; NULL only for Struct and Union */
    const void* interface; /* the type's interface, below */
    void* context;         /* free for the owner's callbacks */
    size_t field_offset;   /* of the field in the enclosing record */
    SettingProviderSettingType type;
};

typedef struct {
    bool (*default_value_callback)(void); /* used instead of default_value when set */
    bool default_value;
} SettingProviderBoolInterface;

typedef struct {
    bool (*is_valid_callback)(const SettingProviderSetting* setting, int value); /* NULL: all valid */
    int default_value;
} SettingProviderIntInterface;

typedef struct {
    bool (*is_valid_callback)(const SettingProviderSetting* setting, float value);
    float default_value;
} SettingProviderFloatInterface;

typedef struct {
    bool (*is_valid_callback)(const SettingProviderSetting* setting, const char* value);
    const char* default_value;
    size_t max_size; /* of the record's character array, terminator included */
} SettingProviderStringInterface;

typedef struct {
    bool (*is_valid_callback)(const SettingProviderSetting* setting, const void* value);
    bool (*serialize_callback)(const SettingProviderSetting* setting, const void* value, MivoString* out);
    bool (*deserialize_callback)(const SettingProviderSetting* setting, const char* text, void* value);
    const void* default_value;
    size_t default_value_size;
} SettingProviderCustomInterface;

typedef struct {
    const char* const* string_map; /* index = value */
    size_t string_map_length;      /* at least 1 */
    size_t type_size;              /* 1 to 4 bytes of the record's field, little-endian */
    const void* default_value;     /* type_size bytes */
} SettingProviderEnumInterface;

typedef struct {
    const SettingProviderSetting* tag_setting;    /* an Enum whose field holds the variant index */
    const SettingProviderSetting* inner_settings; /* one setting per tag value */
    size_t inner_settings_count;                  /* must equal the tag's string_map_length */
} SettingProviderUnionInterface;

typedef struct {
    bool (*is_valid_callback)(const SettingProviderSetting* setting, const void* record);
    const SettingProviderSetting* inner_settings;
    size_t inner_settings_count;
} SettingProviderStructInterface;

typedef struct {
    bool (*is_valid_callback)(const SettingProviderSetting* setting, const void* value);
    bool (*serialize_callback)(const SettingProviderSetting* setting, const void* value, cJSON* object);
    bool (*deserialize_callback)(const SettingProviderSetting* setting, const cJSON* item, void* value);
    const void* default_value;
    size_t default_value_size;
} SettingProviderRawInterface;

/* One row per type, in the order of SettingProviderSettingType. `value` is the setting's own
 * field (already offset); `json` the parent object that holds (or will hold) its key. */
typedef struct {
    bool (*validate)(const SettingProviderSetting* setting, const void* value);
    bool (*save)(const SettingProviderSetting* setting, cJSON* json, const void* value);
    SettingLoadResult (*load)(const SettingProviderSetting* setting, cJSON* json, void* value);
    /* `value` may be NULL: defaults into the JSON only. */
    void (*reset)(const SettingProviderSetting* setting, cJSON* json, void* value);
} SettingTypeActions;

extern const SettingTypeActions setting_type_actions[9];
