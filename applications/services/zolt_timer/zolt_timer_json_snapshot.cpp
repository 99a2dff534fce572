/* The snapshot's text form and the snapshot rule. */
#include <cstring>

#include "toolbox/json_parse/json_parse.h"
#include "zolt_timer_json.h"

namespace {

/* {"snapshot": {"interval_settings": {...}}} is the deepest a snapshot nests. */
constexpr size_t kSnapshotNestingMax = 3;
// The longest allowed run has 35 cycles, which makes 2 x 35 - 1 = 69 phases with indices 0 to 68.
constexpr uint32_t kIntervalIndexMax = 68;
// 24 h, the same limit as a Simple configuration's total time.
constexpr uint32_t kSimpleTimeLeftMaxMs = 86400000u;
// 8 h, the longest phase an Interval configuration may have.
constexpr uint32_t kIntervalTimeLeftMaxMs = 28800000u;

// Indexed by ZoltTimerSnapshotType when writing, and searched when reading, where the position
// found becomes the type. The order must therefore follow the enum, with one text for each type
// below ZoltTimerSnapshotTypeMax.
constexpr const char* kTypeTexts[] = {"NOT_STARTED", "INFINITE", "SIMPLE", "INTERVAL"};

/* What a snapshot without a readable app configuration runs with. */
void default_app_config(ZoltAppConfig* config) {
    *config = ZoltAppConfig{};
    // Fits only while theme_name has room for 5 bytes, the four letters and the terminator.
    std::strcpy(config->theme_name, "zolt");
    config->is_smart_home_enabled = true;
}

bool build_inner(const ZoltTimerSnapshot* snapshot, cJSON* inner) {
    // Has to come before the lookup, as a type at or above the maximum would read past the end of
    // kTypeTexts.
    if(snapshot->type >= ZoltTimerSnapshotTypeMax) return false;
    if(!cJSON_AddStringToObject(inner, "type", kTypeTexts[snapshot->type])) return false;
    // A run that has not started has no card and cannot be paused, so its text holds just the type
    // and the app settings. read_inner skips the same keys for that type.
    if(snapshot->type != ZoltTimerSnapshotTypeNotStarted) {
        if(!cJSON_AddStringToObject(inner, "card_id", snapshot->common.card_id) ||
            !cJSON_AddBoolToObject(inner, "is_paused", snapshot->common.is_paused)) {
            return false;
        }
    }
    if(snapshot->type == ZoltTimerSnapshotTypeSimple &&
        !cJSON_AddNumberToObject(inner, "time_left_ms", snapshot->simple.time_left_ms)) {
        return false;
    }
    if(snapshot->type == ZoltTimerSnapshotTypeInterval) {
        const ZoltTimerSnapshotInterval& interval = snapshot->interval;
        if(!cJSON_AddNumberToObject(inner, "current_interval", interval.state.index) ||
            !cJSON_AddNumberToObject(inner, "current_interval_time_total_ms", interval.state.time_total_ms) ||
            !cJSON_AddNumberToObject(inner, "current_interval_time_left_ms", interval.state.time_left_ms)) {
            return false;
        }
        // The settings travel with the run's state, so the receiver can check the index against
        // the cycle count without having the profile.
        cJSON* settings = cJSON_AddObjectToObject(inner, "interval_settings");
        if(!settings || !zolt_timer_common_serialize_interval_config(&interval.config, settings)) return false;
    }
    // Written for every type, a run not started included.
    cJSON* app = cJSON_AddObjectToObject(inner, "zolt_bar_settings");
    return app && zolt_timer_common_serialize_app_config(&snapshot->app_config, app);
}

bool read_type(const cJSON* inner, ZoltTimerSnapshotType* type) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(inner, "type");
    if(!cJSON_IsString(item) || !item->valuestring) return false;
    // `type` is set only on a match, so an unknown text leaves it unchanged and fails the read.
    for(uint8_t index = 0; index < ZoltTimerSnapshotTypeMax; index++) {
        if(std::strcmp(item->valuestring, kTypeTexts[index]) == 0) {
            *type = ZoltTimerSnapshotType(index);
            return true;
        }
    }
    return false;
}

bool read_common(ZoltTimerSnapshotCommon* common, const cJSON* inner) {
    const cJSON* card_id = cJSON_GetObjectItemCaseSensitive(inner, "card_id");
    const cJSON* paused = cJSON_GetObjectItemCaseSensitive(inner, "is_paused");
    if(!cJSON_IsString(card_id) || !card_id->valuestring || !cJSON_IsBool(paused)) return false;
    // The length must be exact because the copy below takes a fixed number of bytes: a shorter id
    // would be read past its end. The profile reader differs, cutting a longer id instead of
    // refusing it.
    if(std::strlen(card_id->valuestring) != ZOLT_TIMER_CARD_ID_LENGTH) return false;
    // Takes the terminator along, which relies on ZOLT_TIMER_CARD_ID_SIZE being the length plus
    // one.
    std::memcpy(common->card_id, card_id->valuestring, ZOLT_TIMER_CARD_ID_SIZE);
    common->is_paused = cJSON_IsTrue(paused);
    return true;
}

bool read_inner(ZoltTimerSnapshot* snapshot, const cJSON* inner) {
    // The type is read first because it decides which of the other keys are required. Keys that
    // belong to another type are ignored.
    if(!cJSON_IsObject(inner) || !read_type(inner, &snapshot->type)) return false;
    if(snapshot->type != ZoltTimerSnapshotTypeNotStarted && !read_common(&snapshot->common, inner)) return false;
    if(snapshot->type == ZoltTimerSnapshotTypeSimple &&
        !zolt_timer_common_read_uint32(cJSON_GetObjectItemCaseSensitive(inner, "time_left_ms"),
            &snapshot->simple.time_left_ms)) {
        return false;
    }
    if(snapshot->type == ZoltTimerSnapshotTypeInterval) {
        ZoltTimerSnapshotInterval& interval = snapshot->interval;
        const cJSON* settings = cJSON_GetObjectItemCaseSensitive(inner, "interval_settings");
        // These reads only make sure that the numbers fit their fields. Whether the index suits
        // the cycle count, or the time left the total, is decided later by
        // zolt_timer_snapshot_is_valid.
        if(!zolt_timer_common_read_uint32(cJSON_GetObjectItemCaseSensitive(inner, "current_interval"), &interval.state.index) ||
            !zolt_timer_common_read_uint32(cJSON_GetObjectItemCaseSensitive(inner, "current_interval_time_total_ms"),
                &interval.state.time_total_ms) ||
            !zolt_timer_common_read_uint32(cJSON_GetObjectItemCaseSensitive(inner, "current_interval_time_left_ms"),
                &interval.state.time_left_ms) ||
            !cJSON_IsObject(settings) || !zolt_timer_common_deserialize_interval_config(&interval.config, settings)) {
            return false;
        }
    }
    // Missing or malformed app settings do not fail the snapshot: the run is kept and gets the
    // "zolt" theme with smart home on. This is the one part of the text that may be absent.
    if(!zolt_timer_common_deserialize_app_config(&snapshot->app_config,
           cJSON_GetObjectItemCaseSensitive(inner, "zolt_bar_settings"))) {
        default_app_config(&snapshot->app_config);
    }
    return true;
}

} // namespace

bool zolt_timer_snapshot_serialize_raw(const ZoltTimerSnapshot* snapshot, cJSON* object) {
    // `inner` belongs to `object` from here on. If a later step fails, a partly filled "snapshot"
    // stays in the caller's object and is freed along with it.
    cJSON* inner = cJSON_AddObjectToObject(object, "snapshot");
    return inner && build_inner(snapshot, inner) &&
           cJSON_AddNumberToObject(object, "snapshot_timestamp_ms", double(snapshot->timestamp_ms));
}

bool zolt_timer_snapshot_deserialize_raw(ZoltTimerSnapshot* snapshot, const cJSON* object) {
    if(!cJSON_IsObject(object)) return false;
    // An absent "snapshot" key gives null, which read_inner refuses. The timestamp is read last,
    // so when the inner part fails it keeps its old value.
    return read_inner(snapshot, cJSON_GetObjectItemCaseSensitive(object, "snapshot")) &&
           zolt_timer_common_read_int64(cJSON_GetObjectItemCaseSensitive(object, "snapshot_timestamp_ms"),
               &snapshot->timestamp_ms);
}

char* zolt_timer_snapshot_serialize(const ZoltTimerSnapshot* snapshot) {
    cJSON* root = cJSON_CreateObject();
    // The && keeps a null root away from the serializer, and a failure at any step gives nullptr
    // instead of partial text.
    char* text = root && zolt_timer_snapshot_serialize_raw(snapshot, root) ? cJSON_PrintUnformatted(root) : nullptr;
    cJSON_Delete(root);
    return text;
}

bool zolt_timer_snapshot_deserialize(ZoltTimerSnapshot* snapshot, const char* text, size_t length) {
    cJSON* root = json_parse_bounded(text, length, kSnapshotNestingMax);
    // Copies everything it needs out of the tree, so the result stays usable after the delete
    // below. A null root is refused inside.
    const bool ok = zolt_timer_snapshot_deserialize_raw(snapshot, root);
    cJSON_Delete(root);
    return ok;
}

bool zolt_timer_snapshot_is_valid(const ZoltTimerSnapshot* snapshot) {
    switch(snapshot->type) {
    // Nothing else is looked at for this type, so its card id and times may hold anything.
    case ZoltTimerSnapshotTypeNotStarted: return true;
    case ZoltTimerSnapshotTypeInfinite: return zolt_timer_common_is_valid_card_id(snapshot->common.card_id);
    case ZoltTimerSnapshotTypeSimple:
        return zolt_timer_common_is_valid_card_id(snapshot->common.card_id) &&
               snapshot->simple.time_left_ms <= kSimpleTimeLeftMaxMs;
    case ZoltTimerSnapshotTypeInterval: {
        const ZoltTimerSnapshotInterval& interval = snapshot->interval;
        // The order of the tests matters: the configuration is checked first, so the cycle count
        // is 2 to 35 when the index is compared. A count of 0 would make the unsigned 2 x 0 - 1
        // wrap to 4294967295 and let any index up to 68 through. With 2 cycles there are 2 x 2 - 1
        // = 3 phases: index 2 is accepted and 3 refused. read_inner fills snapshot->common while
        // this reads interval.common, so the two must share their storage.
        return zolt_timer_common_is_valid_card_id(interval.common.card_id) &&
               zolt_timer_common_is_valid_interval_config(&interval.config) &&
               interval.state.index <= kIntervalIndexMax &&
               interval.state.index < 2 * interval.config.cycles_count - 1 &&
               interval.state.time_total_ms >= interval.state.time_left_ms &&
               interval.state.time_left_ms <= kIntervalTimeLeftMaxMs;
    }
    default: return false;
    }
}
