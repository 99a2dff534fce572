/* Descriptors and defaults of the timer's slot files and saved state. */
#include "zolt_timer_settings.h"

#include <cerrno>
#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mivo/core/check.h"
#include "toolbox/json_parse/json_parse.h"
#include "zolt_timer_json.h"

namespace {

// Describes how a timer slot and the saved state map to JSON, and supplies the values for a slot
// or state that has none. Nested tables tie keys, types, defaults and field offsets together, from
// single members up to two nameless roots that the accessor functions hand out. Values without a
// plain setting type go through callbacks, which rely on the shared JSON code or, for timestamps,
// convert the digits here. Two layers of defaults exist: those of single members in the tables,
// and the whole-slot ones that zolt_timer_settings_apply_slot_rule uses to replace an incomplete
// slot.
constexpr const char* kZeroCardId = "00000000-0000-0000-0000-000000000000";

/* ---- "timer_config": the timer settings object as compact text ---- */

bool timer_config_serialize(const SettingProviderSetting*, const void* value, MivoString* out) {
    cJSON* object = cJSON_CreateObject();
    // Text is made only when both the object and its conversion succeed. The object is deleted on
    // either path, as cJSON_Delete accepts null, and a failure leaves the output untouched.
    char* text = object && zolt_timer_common_serialize_timer_mode(static_cast<const ZoltTimerConfig*>(value), object)
                     ? cJSON_PrintUnformatted(object)
                     : nullptr;
    cJSON_Delete(object);
    if(!text) return false;
    mivo_string_set_str(out, text);
    cJSON_free(text);
    return true;
}

bool timer_config_deserialize(const SettingProviderSetting*, const char* text, void* value) {
    cJSON* object = json_parse_bounded(text, std::strlen(text), 1);
    const bool ok = zolt_timer_common_deserialize_timer_mode(static_cast<ZoltTimerConfig*>(value), object);
    // The tree is freed on success too, so the configuration must not keep pointers into it.
    cJSON_Delete(object);
    return ok;
}

/* ---- "timestamp_ms": the decimal text of the int64 ---- */

bool timestamp_serialize(const SettingProviderSetting*, const void* value, MivoString* out) {
    /* Signed, so that a negative timestamp from a peer reads back as itself. */
    mivo_string_printf(out, "%" PRId64, *static_cast<const int64_t*>(value));
    return true;
}

bool timestamp_deserialize(const SettingProviderSetting*, const char* text, void* value) {
    // strtoll would skip leading blanks and accept a plus sign; refusing them keeps to the form
    // that timestamp_serialize writes.
    if(*text == '\0' || std::strchr(" \t\r\n+", *text)) return false;
    char* end = nullptr;
    // strtoll does not clear errno on success, so an old error would otherwise reject a good
    // number.
    errno = 0;
    const long long parsed = std::strtoll(text, &end, 10);
    // Catches values outside the 64-bit range through errno, and trailing text such as "12x"
    // through the end pointer. A lone "-" converts nothing, leaves the end pointer at the start
    // and fails here as well.
    if(errno != 0 || *end != '\0') return false;
    *static_cast<int64_t*>(value) = parsed;
    return true;
}

// ZoltTimerModeMax means that no mode is set. A slot left with it fails the test in
// zolt_timer_settings_apply_slot_rule and gets the full defaults.
const ZoltTimerConfig kNoTimerConfig = {ZoltTimerModeMax, {}};
const int64_t kZeroTimestamp = 0;

const SettingProviderStringInterface kThemeName = {nullptr, "", ZOLT_TIMER_THEME_NAME_SIZE};
const SettingProviderBoolInterface kSmartHome = {nullptr, true};
const SettingProviderBoolInterface kShowWorkOnly = {nullptr, false};
// The offsets are relative to ZoltAppConfig, not to the profile around it; the nested tables add
// their own level.
const SettingProviderSetting kAppConfigMembers[] = {
    {"theme_name", &kThemeName, nullptr, offsetof(ZoltAppConfig, theme_name), SettingProviderSettingTypeString},
    {"is_smart_home_enabled", &kSmartHome, nullptr, offsetof(ZoltAppConfig, is_smart_home_enabled), SettingProviderSettingTypeBool},
    {"is_show_work_only_enabled", &kShowWorkOnly, nullptr, offsetof(ZoltAppConfig, is_show_work_only_enabled),
        SettingProviderSettingTypeBool},
};
// The count is written by hand and must follow the table: too small drops members, too large reads
// past the end. The same holds for the other struct descriptors here.
const SettingProviderStructInterface kAppConfig = {nullptr, kAppConfigMembers, 3};

const SettingProviderCustomInterface kTimerConfig = {
    nullptr, timer_config_serialize, timer_config_deserialize, &kNoTimerConfig, sizeof(ZoltTimerConfig)};

const SettingProviderIntInterface kSortOrder = {nullptr, 0};
const SettingProviderStringInterface kTitle = {nullptr, "", ZOLT_TIMER_TITLE_SIZE};
const SettingProviderStringInterface kCardId = {nullptr, "", ZOLT_TIMER_CARD_ID_SIZE};
// The key for card_id is "id", so the name in the file differs from the field's.
const SettingProviderSetting kMetadataMembers[] = {
    {"sort_order", &kSortOrder, nullptr, offsetof(ZoltTimerMetadata, sort_order), SettingProviderSettingTypeInt},
    {"title", &kTitle, nullptr, offsetof(ZoltTimerMetadata, title), SettingProviderSettingTypeString},
    {"id", &kCardId, nullptr, offsetof(ZoltTimerMetadata, card_id), SettingProviderSettingTypeString},
};
const SettingProviderStructInterface kMetadata = {nullptr, kMetadataMembers, 3};

const SettingProviderCustomInterface kTimestamp = {
    nullptr, timestamp_serialize, timestamp_deserialize, &kZeroTimestamp, sizeof(int64_t)};

const SettingProviderSetting kProfileMembers[] = {
    {"app_config", &kAppConfig, nullptr, offsetof(ZoltTimerProfile, app_config), SettingProviderSettingTypeStruct},
    {"timer_config", &kTimerConfig, nullptr, offsetof(ZoltTimerProfile, timer_config), SettingProviderSettingTypeCustom},
    {"metadata", &kMetadata, nullptr, offsetof(ZoltTimerProfile, metadata), SettingProviderSettingTypeStruct},
    {"timestamp_ms", &kTimestamp, nullptr, offsetof(ZoltTimerProfile, timestamp_ms), SettingProviderSettingTypeCustom},
};
const SettingProviderStructInterface kProfile = {nullptr, kProfileMembers, 4};

const SettingProviderBoolInterface kDemoMode = {nullptr, false};
const SettingProviderSetting kSettingsMembers[] = {
    {"profile", &kProfile, nullptr, offsetof(ZoltTimerSettings, profile), SettingProviderSettingTypeStruct},
    {"is_demo_mode_enabled", &kDemoMode, nullptr, offsetof(ZoltTimerSettings, is_demo_mode_enabled),
        SettingProviderSettingTypeBool},
};
const SettingProviderStructInterface kSettings = {nullptr, kSettingsMembers, 2};
// The root has no key and offset 0, because it stands for the ZoltTimerSettings object itself.
const SettingProviderSetting kSettingsSetting = {nullptr, &kSettings, nullptr, 0, SettingProviderSettingTypeStruct};

/* ---- The saved state: one Raw "snapshot" holding the snapshot form's object ---- */

bool snapshot_valid(const SettingProviderSetting*, const void* value) {
    return zolt_timer_snapshot_is_valid(static_cast<const ZoltTimerSnapshot*>(value));
}
// Thin adapters like this one restore the snapshot type that the Raw interface passes as void
// pointers.
bool snapshot_serialize(const SettingProviderSetting*, const void* value, cJSON* object) {
    return zolt_timer_snapshot_serialize_raw(static_cast<const ZoltTimerSnapshot*>(value), object);
}
bool snapshot_deserialize(const SettingProviderSetting*, const cJSON* item, void* value) {
    return zolt_timer_snapshot_deserialize_raw(static_cast<ZoltTimerSnapshot*>(value), item);
}

// Value initialization zeroes what is not set here, including the timestamp, so
// zolt_timer_apply_snapshot accepts any valid snapshot with a positive timestamp over this one.
ZoltTimerSnapshot make_default_snapshot() {
    ZoltTimerSnapshot snapshot{};
    snapshot.type = ZoltTimerSnapshotTypeNotStarted;
    std::strcpy(snapshot.common.card_id, kZeroCardId);
    return snapshot;
}
// Built by a function call at start-up, so static initializers in other files must not rely on its
// content.
const ZoltTimerSnapshot kDefaultSnapshot = make_default_snapshot();

const SettingProviderRawInterface kSnapshot = {
    snapshot_valid, snapshot_serialize, snapshot_deserialize, &kDefaultSnapshot, sizeof(ZoltTimerSnapshot)};
const SettingProviderSetting kStateMembers[] = {
    {"snapshot", &kSnapshot, nullptr, offsetof(ZoltTimerSavedState, snapshot), SettingProviderSettingTypeRaw},
};
const SettingProviderStructInterface kState = {nullptr, kStateMembers, 1};
const SettingProviderSetting kStateSetting = {nullptr, &kState, nullptr, 0, SettingProviderSettingTypeStruct};

} // namespace

// The descriptors have static lifetime; callers get a pointer to shared constant data and must not
// free it.
const SettingProviderSetting* zolt_timer_settings_setting(void) { return &kSettingsSetting; }
const SettingProviderSetting* zolt_timer_saved_state_setting(void) { return &kStateSetting; }

const char* zolt_timer_settings_path(ZoltTimerProfileId id) {
    mivo_check(id < ZoltTimerProfileIdMax);
    // Every valid id other than the Zolt one gets the custom path, so a further profile id would
    // share that file until it had a branch of its own.
    return id == ZoltTimerProfileIdZolt ? "/data/settings_zolt.json" : "/data/settings_custom.json";
}

// Starts from a zeroed object, which leaves the timestamp at 0, so a valid profile with any later
// timestamp replaces these defaults.
void zolt_timer_settings_defaults(ZoltTimerProfileId id, ZoltTimerSettings* settings) {
    mivo_check(id < ZoltTimerProfileIdMax);
    *settings = ZoltTimerSettings{};
    ZoltTimerProfile& profile = settings->profile;
    profile.app_config.is_smart_home_enabled = true;
    profile.metadata.sort_order = -1;
    if(id == ZoltTimerProfileIdZolt) {
        std::strcpy(profile.app_config.theme_name, "zolt");
        profile.timer_config.mode = ZoltTimerModeInterval;
        // The values are given by position, so changing the field order of the interval
        // configuration would change their meaning.
        profile.timer_config.interval = {1200000, 300000, 3, false};
        std::strcpy(profile.metadata.title, "ZOLT");
        std::strcpy(profile.metadata.card_id, kZeroCardId);
    } else {
        std::strcpy(profile.app_config.theme_name, "keep_out");
        profile.app_config.is_show_work_only_enabled = true;
        profile.timer_config.mode = ZoltTimerModeInfinite;
        std::strcpy(profile.metadata.title, "ZEN");
        // strcpy does not check the size: this id needs 37 bytes with its terminator, and the
        // themes and titles must fit their arrays as well.
        std::strcpy(profile.metadata.card_id, "00000000-0000-0000-0000-000000000001");
    }
}

// Returns true when the slot was replaced, which tells the caller that it now differs from what
// was loaded.
bool zolt_timer_settings_apply_slot_rule(ZoltTimerProfileId id, ZoltTimerSettings* settings) {
    const ZoltTimerProfile& profile = settings->profile;
    // Mode, theme and card id must all be present. One missing value is enough to discard the
    // slot, since a mix of stored and default fields could describe a profile nobody set up.
    if(profile.timer_config.mode < ZoltTimerModeMax && profile.app_config.theme_name[0] != '\0' &&
        profile.metadata.card_id[0] != '\0') {
        return false;
    }
    // Overwrites the whole slot, with its title, timestamp and demo flag, not just the missing
    // part.
    zolt_timer_settings_defaults(id, settings);
    return true;
}

// Copies the same snapshot that the descriptor names as its default, so both ways of starting
// without a saved state agree.
void zolt_timer_saved_state_defaults(ZoltTimerSavedState* state) {
    state->snapshot = kDefaultSnapshot;
}
