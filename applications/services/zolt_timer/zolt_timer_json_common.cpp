/* Shared pieces of the timer's JSON forms: numbers, the app configuration and the timer
 * settings object. */
#include <cctype>
#include <cmath>
#include <cstring>

#include "mivo/core/check.h"
#include "zolt_timer_json.h"

namespace {

// The serializers index this table with ZoltTimerMode and the reader compares against the same
// entries, so its order must follow the enum's values. A reordered entry would write one mode
// under another's name.
constexpr const char* kModeTexts[] = {"INFINITE", "SIMPLE", "INTERVAL"};

/* Truncated toward zero; false for non-numbers, NaN, infinities and values outside [min, max]. */
bool read_whole(const cJSON* item, double min, double max_exclusive, double* out) {
    // A missing key arrives here as a null item, which cJSON_IsNumber answers with false, so the
    // callers pass lookups on without a null check.
    if(!cJSON_IsNumber(item)) return false;
    // Truncating before the range test decides the edge cases: for a uint32, -0.5 becomes -0.0 and
    // is read as 0, 4294967295.9 becomes 4294967295 and fits, and -1 is refused.
    const double value = std::trunc(item->valuedouble);
    // Has to pass before a caller casts, since converting a double that does not fit the integer
    // type is undefined behaviour. The upper bound is exclusive, so callers give the first value
    // that no longer fits.
    if(!std::isfinite(value) || value < min || value >= max_exclusive) return false;
    *out = value;
    return true;
}

// strncpy leaves no terminator when the source fills the space, so the last byte is set by hand.
// With a target of 8 bytes, a source of 10 characters keeps its first 7.
void copy_cut(char* target, size_t target_size, const char* source) {
    std::strncpy(target, source, target_size - 1);
    target[target_size - 1] = '\0';
}

} // namespace

bool zolt_timer_common_read_uint32(const cJSON* item, uint32_t* out) {
    double value;
    // The bound is 2^32: 4294967295 is accepted and 4294967296 refused. On refusal `out` keeps its
    // old value.
    if(!read_whole(item, 0.0, 4294967296.0, &value)) return false;
    *out = uint32_t(value);
    return true;
}

bool zolt_timer_common_read_int32(const cJSON* item, int32_t* out) {
    double value;
    if(!read_whole(item, -2147483648.0, 2147483648.0, &value)) return false;
    *out = int32_t(value);
    return true;
}

bool zolt_timer_common_read_int64(const cJSON* item, int64_t* out) {
    double value;
    // Both bounds are powers of two, which a double holds exactly. The largest int64, 2^63 - 1,
    // would round up to 2^63 as a double, so an inclusive test against it would let a value
    // through that overflows the cast.
    if(!read_whole(item, -9223372036854775808.0, 9223372036854775808.0, &value)) return false;
    *out = int64_t(value);
    return true;
}

bool zolt_timer_common_serialize_app_config(const ZoltAppConfig* config, cJSON* object) {
    // Each cJSON_Add call returns the new item, or null when it fails, so the chain stops at the
    // first failure. The keys already added stay in the object, and whoever owns the tree frees
    // them.
    return cJSON_AddStringToObject(object, "theme", config->theme_name) &&
           cJSON_AddBoolToObject(object, "show_work_phase_only", config->is_show_work_only_enabled) &&
           cJSON_AddBoolToObject(object, "trigger_smart_home", config->is_smart_home_enabled);
}

bool zolt_timer_common_deserialize_app_config(ZoltAppConfig* config, const cJSON* object) {
    if(!cJSON_IsObject(object)) return false;
    const cJSON* theme = cJSON_GetObjectItemCaseSensitive(object, "theme");
    const cJSON* work_only = cJSON_GetObjectItemCaseSensitive(object, "show_work_phase_only");
    const cJSON* smart_home = cJSON_GetObjectItemCaseSensitive(object, "trigger_smart_home");
    // All three keys are checked before the first write, so a refusal here leaves `config` as it
    // was. Flags must be JSON true or false; 0 and 1 are refused.
    if(!cJSON_IsString(theme) || !theme->valuestring || !cJSON_IsBool(work_only) || !cJSON_IsBool(smart_home)) {
        return false;
    }
    copy_cut(config->theme_name, sizeof(config->theme_name), theme->valuestring);
    config->is_show_work_only_enabled = cJSON_IsTrue(work_only);
    config->is_smart_home_enabled = cJSON_IsTrue(smart_home);
    return true;
}

bool zolt_timer_common_serialize_infinite_config(cJSON* object) {
    return cJSON_AddStringToObject(object, "type", kModeTexts[ZoltTimerModeInfinite]) != nullptr;
}

bool zolt_timer_common_serialize_simple_config(const ZoltTimerSimpleConfig* config, cJSON* object) {
    return cJSON_AddStringToObject(object, "type", kModeTexts[ZoltTimerModeSimple]) &&
           cJSON_AddNumberToObject(object, "total_time_ms", config->total_time_ms);
}

bool zolt_timer_common_deserialize_simple_config(ZoltTimerSimpleConfig* config, const cJSON* object) {
    // Does not look at "type": zolt_timer_common_deserialize_timer_mode has already matched it
    // when it calls this.
    return zolt_timer_common_read_uint32(cJSON_GetObjectItemCaseSensitive(object, "total_time_ms"),
        &config->total_time_ms);
}

// Writes both a profile's "timer_settings" and a snapshot's "interval_settings", so a key changed
// here changes both texts and must change in the reader below as well.
bool zolt_timer_common_serialize_interval_config(const ZoltTimerIntervalConfig* config, cJSON* object) {
    return cJSON_AddStringToObject(object, "type", kModeTexts[ZoltTimerModeInterval]) &&
           cJSON_AddNumberToObject(object, "interval_work_ms", config->work_time_ms) &&
           cJSON_AddNumberToObject(object, "interval_rest_ms", config->rest_time_ms) &&
           cJSON_AddNumberToObject(object, "interval_work_cycles_count", config->cycles_count) &&
           cJSON_AddBoolToObject(object, "is_autostart_enabled", config->is_autostart_enabled);
}

bool zolt_timer_common_deserialize_interval_config(ZoltTimerIntervalConfig* config, const cJSON* object) {
    const cJSON* autostart = cJSON_GetObjectItemCaseSensitive(object, "is_autostart_enabled");
    if(!cJSON_IsBool(autostart)) return false;
    // The numbers go straight into `config` one by one. If the rest time is bad, the work time has
    // already been replaced when false is returned.
    if(!zolt_timer_common_read_uint32(cJSON_GetObjectItemCaseSensitive(object, "interval_work_ms"), &config->work_time_ms) ||
        !zolt_timer_common_read_uint32(cJSON_GetObjectItemCaseSensitive(object, "interval_rest_ms"), &config->rest_time_ms) ||
        !zolt_timer_common_read_uint32(
            cJSON_GetObjectItemCaseSensitive(object, "interval_work_cycles_count"), &config->cycles_count)) {
        return false;
    }
    config->is_autostart_enabled = cJSON_IsTrue(autostart);
    return true;
}

bool zolt_timer_common_serialize_timer_mode(const ZoltTimerConfig* config, cJSON* object) {
    switch(config->mode) {
    case ZoltTimerModeInfinite: return zolt_timer_common_serialize_infinite_config(object);
    case ZoltTimerModeSimple: return zolt_timer_common_serialize_simple_config(&config->simple, object);
    case ZoltTimerModeInterval: return zolt_timer_common_serialize_interval_config(&config->interval, object);
    default: return true; /* no mode: an empty object, which reads back as no valid settings */
    }
}

bool zolt_timer_common_deserialize_timer_mode(ZoltTimerConfig* config, const cJSON* object) {
    if(!cJSON_IsObject(object)) return false;
    const cJSON* type = cJSON_GetObjectItemCaseSensitive(object, "type");
    if(!cJSON_IsString(type) || !type->valuestring) return false;
    // The match is exact, case included: "infinite" is refused. This mode has no further keys, so
    // any others in the object are ignored.
    if(std::strcmp(type->valuestring, kModeTexts[ZoltTimerModeInfinite]) == 0) {
        config->mode = ZoltTimerModeInfinite;
        return true;
    }
    if(std::strcmp(type->valuestring, kModeTexts[ZoltTimerModeSimple]) == 0) {
        // The mode is stored before its settings are read, so after a failure `config` can hold
        // the new mode beside settings that do not belong to it.
        config->mode = ZoltTimerModeSimple;
        return zolt_timer_common_deserialize_simple_config(&config->simple, object);
    }
    if(std::strcmp(type->valuestring, kModeTexts[ZoltTimerModeInterval]) == 0) {
        config->mode = ZoltTimerModeInterval;
        return zolt_timer_common_deserialize_interval_config(&config->interval, object);
    }
    return false;
}

bool zolt_timer_common_is_valid_card_id(const char* card_id) {
    // Stops after the fixed length, so text following a well-formed id is not looked at. The check
    // for the terminator comes first in each round and keeps a short id from being read past its
    // end.
    for(size_t index = 0; index < ZOLT_TIMER_CARD_ID_LENGTH; index++) {
        const char c = card_id[index];
        if(c == '\0') return false;
        const bool dash_place = index == 8 || index == 13 || index == 18 || index == 23;
        // The cast is needed because isxdigit is undefined for negative values, which bytes above
        // 0x7F become where char is signed.
        if(dash_place ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

bool zolt_timer_common_is_valid_simple_config(const ZoltTimerSimpleConfig* config) {
    // 24 x 60 x 60 x 1000 = 86400000 ms, itself allowed. Zero passes too.
    return config->total_time_ms <= 86400000u;
}

bool zolt_timer_common_is_valid_interval_config(const ZoltTimerIntervalConfig* config) {
    // 5 x 60 x 1000 = 300000 ms and 8 x 60 x 60 x 1000 = 28800000 ms, both allowed.
    const auto phase_ok = [](uint32_t ms) { return ms >= 300000u && ms <= 28800000u; };
    // The limit of 35 cycles is tied to kIntervalIndexMax in the snapshot rule: 2 x 35 - 1 = 69
    // phases, so the last index is 68. Raise one and the other must follow.
    return config->cycles_count >= 2 && config->cycles_count <= 35 && phase_ok(config->work_time_ms) &&
           phase_ok(config->rest_time_ms);
}

const char* zolt_timer_get_profile_name(ZoltTimerProfileId id) {
    static constexpr const char* kNames[] = {"zolt", "custom"};
    // Guards the lookup below: kNames needs one entry for each id under ZoltTimerProfileIdMax, in
    // the enum's order.
    mivo_check(id < ZoltTimerProfileIdMax);
    return kNames[id];
}
