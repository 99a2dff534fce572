/* The profile's text form and the profile rule. */
#include <cstring>

#include "toolbox/json_parse/json_parse.h"
#include "zolt_timer_json.h"

namespace {

/* {"timer_settings": {...}} is the deepest a profile nests. */
constexpr size_t kProfileNestingMax = 2;

void copy_cut(char* target, size_t target_size, const char* source) {
    std::strncpy(target, source, target_size - 1);
    target[target_size - 1] = '\0';
}

// Items are attached to `root` as they are made, so a failure halfway needs no clean-up here: the
// serializer deletes the whole tree.
bool build(const ZoltTimerProfile* profile, cJSON* root) {
    if(!cJSON_AddNumberToObject(root, "sort_order", profile->metadata.sort_order) ||
        !cJSON_AddStringToObject(root, "title", profile->metadata.title) ||
        !cJSON_AddStringToObject(root, "id", profile->metadata.card_id)) {
        return false;
    }
    cJSON* timer = cJSON_AddObjectToObject(root, "timer_settings");
    // With no mode set this still succeeds and leaves "timer_settings" empty; reading that text
    // back fails for want of a "type".
    if(!timer || !zolt_timer_common_serialize_timer_mode(&profile->timer_config, timer)) return false;
    cJSON* app = cJSON_AddObjectToObject(root, "zolt_bar_settings");
    if(!app || !zolt_timer_common_serialize_app_config(&profile->app_config, app)) return false;
    // JSON numbers are doubles here, exact for whole numbers up to 2^53, about 9.0e15 ms.
    return cJSON_AddNumberToObject(root, "profile_timestamp_ms", double(profile->timestamp_ms)) != nullptr;
}

bool read(ZoltTimerProfile* profile, const cJSON* root) {
    // Refuses a null root as well, so the deserializer can hand over the parse result unchecked.
    if(!cJSON_IsObject(root)) return false;
    if(!zolt_timer_common_read_int32(cJSON_GetObjectItemCaseSensitive(root, "sort_order"), &profile->metadata.sort_order)) {
        return false;
    }
    const cJSON* title = cJSON_GetObjectItemCaseSensitive(root, "title");
    const cJSON* id = cJSON_GetObjectItemCaseSensitive(root, "id");
    if(!cJSON_IsString(title) || !title->valuestring || !cJSON_IsString(id) || !id->valuestring) return false;
    // A title too long for its field is cut, not refused.
    copy_cut(profile->metadata.title, sizeof(profile->metadata.title), title->valuestring);
    /* A longer id is judged by its first 36 characters. */
    copy_cut(profile->metadata.card_id, sizeof(profile->metadata.card_id), id->valuestring);
    if(!zolt_timer_common_deserialize_timer_mode(&profile->timer_config,
           cJSON_GetObjectItemCaseSensitive(root, "timer_settings"))) {
        return false;
    }
    const cJSON* app = cJSON_GetObjectItemCaseSensitive(root, "zolt_bar_settings");
    // Absent or null settings are allowed and give a default configuration, but settings that are
    // present and malformed fail the whole profile. The snapshot reader is more lenient and falls
    // back to defaults in both cases.
    if(!app || cJSON_IsNull(app)) {
        profile->app_config = ZoltAppConfig{};
    } else if(!zolt_timer_common_deserialize_app_config(&profile->app_config, app)) {
        return false;
    }
    return zolt_timer_common_read_int64(cJSON_GetObjectItemCaseSensitive(root, "profile_timestamp_ms"),
        &profile->timestamp_ms);
}

} // namespace

char* zolt_timer_profile_serialize(const ZoltTimerProfile* profile) {
    cJSON* root = cJSON_CreateObject();
    // A null root or a failed build gives nullptr. The printed text is a block of its own, so the
    // tree can be deleted right after; cJSON_Delete accepts null.
    char* text = root && build(profile, root) ? cJSON_PrintUnformatted(root) : nullptr;
    cJSON_Delete(root);
    return text;
}

bool zolt_timer_profile_deserialize(ZoltTimerProfile* profile, const char* text, size_t length) {
    cJSON* root = json_parse_bounded(text, length, kProfileNestingMax);
    // Must run before the tree is deleted, since the title and id point into it until they are
    // copied.
    const bool ok = read(profile, root);
    cJSON_Delete(root);
    return ok;
}

bool zolt_timer_profile_is_valid(const ZoltTimerProfile* profile) {
    // The id is required in every mode, Infinite included. Besides it only the timer settings are
    // judged; title, sort order, app configuration and timestamp do not affect the result.
    if(!zolt_timer_common_is_valid_card_id(profile->metadata.card_id)) return false;
    switch(profile->timer_config.mode) {
    case ZoltTimerModeInfinite: return true;
    case ZoltTimerModeSimple: return zolt_timer_common_is_valid_simple_config(&profile->timer_config.simple);
    case ZoltTimerModeInterval: return zolt_timer_common_is_valid_interval_config(&profile->timer_config.interval);
    // A profile with no mode is refused here, although it can be serialized.
    default: return false;
    }
}
