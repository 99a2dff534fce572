/* Bool, Int, Float and String settings: one JSON value under the setting's key. */
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "setting_types_i.h"

namespace {

/* ---- Bool ---- */

bool bool_default(const SettingProviderSetting* setting) {
    // A default callback, when there is one, wins over the fixed default_value and is asked afresh
    // on each call, so the default may differ between two resets. Without a callback the stored
    // field is used.
    const auto* iface = setting_interface<SettingProviderBoolInterface>(setting);
    return iface->default_value_callback ? iface->default_value_callback() : iface->default_value;
}

// Both values of a bool are acceptable, so there is no callback to ask and no way to fail.
bool bool_validate(const SettingProviderSetting*, const void*) { return true; }

// value must point to a bool. With nothing to reject, this save reports success every time, unlike
// the other three types.
bool bool_save(const SettingProviderSetting* setting, cJSON* json, const void* value) {
    setting_json_set(json, setting->name, cJSON_CreateBool(*static_cast<const bool*>(value)));
    return true;
}

SettingLoadResult bool_load(const SettingProviderSetting* setting, cJSON* json, void* value) {
    const cJSON* item = setting_json_get(json, setting->name);
    // cJSON_IsBool is false for a null item as well as for another JSON type, so the number 1 is
    // refused rather than read as true. On failure value keeps what it held.
    if(!cJSON_IsBool(item)) {
        MIVO_LOG_W(SETTING_TAG, "Failed to load \"%s\" as bool.", setting->name);
        return SettingLoadResultFailure;
    }
    *static_cast<bool*>(value) = cJSON_IsTrue(item);
    return SettingLoadResultOk;
}

void bool_reset(const SettingProviderSetting* setting, cJSON* json, void* value) {
    // The default is fetched once into a local, so the log, the JSON and the caller's variable
    // agree even if the callback would answer differently the next time.
    const bool fallback = bool_default(setting);
    MIVO_LOG_T(SETTING_TAG, "Loading default for \"%s\" bool: \"%s\"...", setting->name, fallback ? "true" : "false");
    setting_json_set(json, setting->name, cJSON_CreateBool(fallback));
    // value may be null; then only the JSON is brought back to the default.
    if(value) *static_cast<bool*>(value) = fallback;
}

/* ---- Int ---- */

bool int_valid(const SettingProviderSetting* setting, int value) {
    // A setting without a callback accepts every int. Validate, save, load and reset all go
    // through here, so they apply one and the same rule.
    const auto* iface = setting_interface<SettingProviderIntInterface>(setting);
    return !iface->is_valid_callback || iface->is_valid_callback(setting, value);
}

bool int_validate(const SettingProviderSetting* setting, const void* value) {
    return int_valid(setting, *static_cast<const int*>(value));
}

bool int_save(const SettingProviderSetting* setting, cJSON* json, const void* value) {
    const int number = *static_cast<const int*>(value);
    // The check comes before the JSON is touched, so a refused save leaves the stored value as it
    // was.
    if(!int_valid(setting, number)) {
        MIVO_LOG_W(SETTING_TAG, "Invalid \"%s\" int save attempt with value: \"%d\".", setting->name, number);
        return false;
    }
    setting_json_set(json, setting->name, cJSON_CreateNumber(number));
    return true;
}

SettingLoadResult int_load(const SettingProviderSetting* setting, cJSON* json, void* value) {
    const cJSON* item = setting_json_get(json, setting->name);
    /* The integer part of the number; numbers outside int are not ints at all. */
    const double number = cJSON_IsNumber(item) ? std::trunc(item->valuedouble) : NAN;
    // NAN stands for "not a number item" and fails both comparisons, so the negated test catches
    // it along with the out-of-range values. The test has to precede the cast, because converting
    // a double that does not fit an int is undefined. 7.9 has become 7 and passes; 3e9 is refused.
    if(!(number >= double(INT32_MIN) && number <= double(INT32_MAX))) {
        MIVO_LOG_W(SETTING_TAG, "Failed to load \"%s\" as int.", setting->name);
        return SettingLoadResultFailure;
    }
    const int loaded = int(number);
    // A number that fits an int can still be refused by the setting's own callback; value is
    // written only after both tests.
    if(!int_valid(setting, loaded)) {
        MIVO_LOG_W(SETTING_TAG, "Invalid \"%s\" int value: \"%d\".", setting->name, loaded);
        return SettingLoadResultFailure;
    }
    *static_cast<int*>(value) = loaded;
    return SettingLoadResultOk;
}

void int_reset(const SettingProviderSetting* setting, cJSON* json, void* value) {
    const int fallback = setting_interface<SettingProviderIntInterface>(setting)->default_value;
    // The default has to satisfy the setting's own rule. Otherwise reset would store a number that
    // the next int_load refuses.
    mivo_check(int_valid(setting, fallback));
    MIVO_LOG_T(SETTING_TAG, "Loading default for \"%s\" int: \"%d\"...", setting->name, fallback);
    setting_json_set(json, setting->name, cJSON_CreateNumber(fallback));
    if(value) *static_cast<int*>(value) = fallback;
}

/* ---- Float ---- */

bool float_valid(const SettingProviderSetting* setting, float value) {
    const auto* iface = setting_interface<SettingProviderFloatInterface>(setting);
    // NaN and the infinities are refused before the callback runs, so callbacks see finite numbers
    // only. JSON has no notation for the others either.
    return std::isfinite(value) && (!iface->is_valid_callback || iface->is_valid_callback(setting, value));
}

bool float_validate(const SettingProviderSetting* setting, const void* value) {
    return float_valid(setting, *static_cast<const float*>(value));
}

/* The shortest decimal that reads back as the same float, so 0.3f is stored as 0.3 rather than
 * as the double nearest to the float. */
cJSON* float_item(float value) {
    char text[32];
    // Nine significant digits are enough to identify any finite float, so the loop ends with a
    // text that reads back exactly. 0.3f succeeds at 6 digits as "0.3"; 16777216 fails at 6 and 7
    // (1.677722e+07 is 16777220) and succeeds at 8.
    for(int digits = 6; digits <= 9; digits++) {
        std::snprintf(text, sizeof(text), "%.*g", digits, double(value));
        if(std::strtof(text, nullptr) == value) break;
    }
    // Parsed as a double, not a float: going through strtof would bring back the long tail
    // 0.30000001192...
    return cJSON_CreateNumber(std::strtod(text, nullptr));
}

bool float_save(const SettingProviderSetting* setting, cJSON* json, const void* value) {
    const float number = *static_cast<const float*>(value);
    // float_item relies on this check, since a NaN never compares equal to its own reading.
    if(!float_valid(setting, number)) {
        MIVO_LOG_W(SETTING_TAG, "Invalid \"%s\" float save attempt with value: \"%.2f\".", setting->name, double(number));
        return false;
    }
    setting_json_set(json, setting->name, float_item(number));
    return true;
}

SettingLoadResult float_load(const SettingProviderSetting* setting, cJSON* json, void* value) {
    const cJSON* item = setting_json_get(json, setting->name);
    if(!cJSON_IsNumber(item)) {
        MIVO_LOG_W(SETTING_TAG, "Failed to load \"%s\" as float.", setting->name);
        return SettingLoadResultFailure;
    }
    // JSON numbers are held as doubles, so the value is narrowed first and the rule is applied to
    // the float the caller will really get.
    const float loaded = float(item->valuedouble);
    if(!float_valid(setting, loaded)) {
        MIVO_LOG_W(SETTING_TAG, "Invalid \"%s\" float value: \"%.2f\".", setting->name, double(loaded));
        return SettingLoadResultFailure;
    }
    *static_cast<float*>(value) = loaded;
    return SettingLoadResultOk;
}

void float_reset(const SettingProviderSetting* setting, cJSON* json, void* value) {
    const float fallback = setting_interface<SettingProviderFloatInterface>(setting)->default_value;
    // Checked before anything is written, as in int_reset; this also rules out a default that is
    // not finite.
    mivo_check(float_valid(setting, fallback));
    MIVO_LOG_T(SETTING_TAG, "Loading default for \"%s\" float: \"%.2f\"...", setting->name, double(fallback));
    setting_json_set(json, setting->name, float_item(fallback));
    if(value) *static_cast<float*>(value) = fallback;
}

/* ---- String ---- */

const SettingProviderStringInterface* string_interface(const SettingProviderSetting* setting) {
    const auto* iface = setting_interface<SettingProviderStringInterface>(setting);
    // max_size counts the terminator, so even an empty string needs 1. The default must be a real
    // string, because string_reset measures and copies it.
    mivo_check(iface->max_size >= 1 && iface->default_value);
    return iface;
}

bool string_valid(const SettingProviderSetting* setting, const char* text, size_t length) {
    const auto* iface = string_interface(setting);
    // The length is tested first, so the callback is given only text whose terminator lies within
    // max_size. With max_size 8, seven characters pass and eight do not.
    return length < iface->max_size && (!iface->is_valid_callback || iface->is_valid_callback(setting, text));
}

bool string_validate(const SettingProviderSetting* setting, const void* value) {
    const auto* field = static_cast<const char*>(value);
    // The field may lack a terminator, so the scan stops at max_size. It then returns max_size
    // itself, which string_valid refuses as too long.
    return string_valid(setting, field, strnlen(field, string_interface(setting)->max_size));
}

bool string_save(const SettingProviderSetting* setting, cJSON* json, const void* value) {
    const auto* field = static_cast<const char*>(value);
    const size_t length = strnlen(field, string_interface(setting)->max_size);
    if(!string_valid(setting, field, length)) {
        // The precision limits the output to the scanned length, as a refused field may have no
        // terminator to stop at.
        MIVO_LOG_W(SETTING_TAG, "Invalid \"%s\" string save attempt with value: \"%.*s\".", setting->name, int(length), field);
        return false;
    }
    // Passing the field as a plain C string is possible only because string_valid has established
    // that it is terminated.
    setting_json_set(json, setting->name, cJSON_CreateString(field));
    return true;
}

SettingLoadResult string_load(const SettingProviderSetting* setting, cJSON* json, void* value) {
    const cJSON* item = setting_json_get(json, setting->name);
    if(!cJSON_IsString(item) || !item->valuestring) {
        MIVO_LOG_W(SETTING_TAG, "Failed to load \"%s\" as string.", setting->name);
        return SettingLoadResultFailure;
    }
    const size_t length = std::strlen(item->valuestring);
    if(!string_valid(setting, item->valuestring, length)) {
        MIVO_LOG_W(SETTING_TAG, "Invalid \"%s\" string value: \"%s\".", setting->name, item->valuestring);
        return SettingLoadResultFailure;
    }
    // The extra byte is the terminator. Since length is below max_size, the copy fits a buffer of
    // max_size bytes, which is what value must point to; bytes after the terminator keep their old
    // content.
    std::memcpy(value, item->valuestring, length + 1);
    return SettingLoadResultOk;
}

void string_reset(const SettingProviderSetting* setting, cJSON* json, void* value) {
    const char* fallback = string_interface(setting)->default_value;
    const size_t length = std::strlen(fallback);
    // The default obeys the same limit as a loaded string, and this is what keeps the copy below
    // within max_size bytes.
    mivo_check(string_valid(setting, fallback, length));
    MIVO_LOG_T(SETTING_TAG, "Loading default for \"%s\" string: \"%s\"...", setting->name, fallback);
    setting_json_set(json, setting->name, cJSON_CreateString(fallback));
    if(value) std::memcpy(value, fallback, length + 1);
}

} // namespace

// Each table ties the four functions to one C type behind the void pointers: bool, int, float, or
// a char array of max_size bytes. The entries go by position: validate, save, load, reset.
const SettingTypeActions setting_actions_bool = {bool_validate, bool_save, bool_load, bool_reset};
const SettingTypeActions setting_actions_int = {int_validate, int_save, int_load, int_reset};
const SettingTypeActions setting_actions_float = {float_validate, float_save, float_load, float_reset};
const SettingTypeActions setting_actions_string = {string_validate, string_save, string_load, string_reset};
