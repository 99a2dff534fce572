/* The updates the state stream builds from the time, updater, Matter and Zolt timer services. */
#include <cstdio>
#include <cstring>

#include "mivo/core/check.h"
#include "state_publisher_sources.h"
#include "utz/tzutil.h"

namespace {

ZLB_Update_CheckEvent map_check_event(UpdaterCheckEvent event) {
    switch(event) {
    case UpdaterCheckEventStart: return ZLB_Update_CheckEvent_START;
    case UpdaterCheckEventStop: return ZLB_Update_CheckEvent_STOP;
    default: return ZLB_Update_CheckEvent_NONE;
    }
}

// Meant for results other than "available", which the caller reports through the other branch of
// the status. A result without an error of its own, such as no check made, becomes IDLE.
ZLB_Update_CheckError map_check_error(UpdaterCheckResult result) {
    switch(result) {
    case UpdaterCheckResultNotAvailable: return ZLB_Update_CheckError_NOT_AVAILABLE;
    case UpdaterCheckResultFailure: return ZLB_Update_CheckError_FAILURE;
    default: return ZLB_Update_CheckError_IDLE;
    }
}

/* A JSON text as the stream carries it: plain, its bytes owned by the update's blob `slot`. */
void set_json(StateUpdate* update, size_t slot, ZLB_Util_Json* json, const char* text) {
    // The compression is set even without a text; a null text leaves the data field as allocated,
    // so the message still goes out, only without JSON.
    json->compression = ZLB_Util_Compression_PLAIN;
    if(text != nullptr) state_update_set_bytes(update, slot, &json->data, text, strlen(text));
}

} // namespace

StateUpdate* state_update_from_timezone(const char* zone_name, const DateTime* utc) {
    StateUpdate* update = state_update_alloc(ZLB_State_StateUpdate_timezone_tag);
    ZLB_State_Timezone& timezone = state_update_message(update)->state.timezone;
    // A null name must not reach the %s below or the zone lookups, so it is replaced by an empty
    // text.
    const char* name = zone_name != nullptr ? zone_name : "";
    // Cuts a name that is too long for the message field and still terminates it. The lookups
    // below use the full name, so a cut does not affect them.
    snprintf(timezone.name, sizeof(timezone.name), "%s", name);
    utz_zone_t zone = {};
    TzutilTzInfo info = {};
    // Both lookups must succeed before either field is written; for an unknown zone the update
    // carries the name alone. With hours -4 and minutes 30 the offset is -4 * 60 + 30 = -210
    // minutes, which is -03:30.
    if(utz_get_zone_by_name(name, &zone) && tzutil_get_info_by_name(name, utc, &info)) {
        /* The minutes of an offset are always added: -03:30 is hours -4 and minutes 30. */
        timezone.offset = zone.offset.hours * 60 + zone.offset.minutes;
        tzutil_get_abbr(&info, timezone.abbr, sizeof(timezone.abbr));
    }
    return update;
}

StateUpdate* state_update_from_updater_state(const UpdaterUpdateState* state) {
    StateUpdate* update = state_update_alloc(ZLB_State_StateUpdate_update_state_tag);
    ZLB_Update_UpdateState& out = state_update_message(update)->state.update_state;
    /* Events and actions are numbered alike on both sides; anything beyond is "none". */
    out.event = state->event <= UpdaterUpdateEventNone ? static_cast<ZLB_Update_UpdateEvent>(state->event)
                                                       : ZLB_Update_UpdateEvent_EVENT_NONE;
    out.action = state->action <= UpdaterUpdateActionNone ? static_cast<ZLB_Update_UpdateAction>(state->action)
                                                          : ZLB_Update_UpdateAction_ACTION_NONE;
    // Unlike the event and the action, the status is not cast by number but goes through a mapping
    // function, so the two enums may be numbered differently.
    out.status = state_update_map_updater_status(state->status);
    return update;
}

StateUpdate* state_update_from_update_check(const UpdaterCheckState* state, const char* available_version) {
    StateUpdate* update = state_update_alloc(ZLB_State_StateUpdate_update_check_tag);
    ZLB_Update_CheckState& check = state_update_message(update)->state.update_check;
    check.event = map_check_event(state->event);
    // The status is a oneof: which_status tells the encoder which member to read, so each branch
    // must set the tag that belongs to the member it fills. Only an available update carries a
    // version; other results carry a reason.
    if(state->result == UpdaterCheckResultAvailable) {
        check.which_status = ZLB_Update_CheckState_available_tag;
        snprintf(check.status.available.version, sizeof(check.status.available.version), "%s",
            available_version != nullptr ? available_version : "");
    } else {
        check.which_status = ZLB_Update_CheckState_unavailable_tag;
        check.status.unavailable.reason = map_check_error(state->result);
    }
    return update;
}

StateUpdate* state_update_from_autoupdate(const UpdaterSettings* settings) {
    StateUpdate* update = state_update_alloc(ZLB_State_StateUpdate_auto_update_state_tag);
    ZLB_Update_AutoUpdateState& out = state_update_message(update)->state.auto_update_state;
    out.enabled = settings->autoupdate_enabled;
    // The encoder skips a submessage whose has_ flag is false, so without this the interval would
    // be lost even though its fields are filled.
    out.has_interval = true;
    /* Minutes after midnight; the settings never hold a negative one. */
    out.interval.start = settings->autoupdate_interval_start > 0 ? uint32_t(settings->autoupdate_interval_start) : 0;
    // The sign is tested before the cast, since -5 cast directly would wrap to 4294967291. A
    // normal value passes unchanged: 1320 stands for 22:00.
    out.interval.end = settings->autoupdate_interval_end > 0 ? uint32_t(settings->autoupdate_interval_end) : 0;
    return update;
}

StateUpdate* state_update_from_matter(const MatterCommissionedFabrics* fabrics) {
    StateUpdate* update = state_update_alloc(ZLB_State_StateUpdate_matter_tag);
    ZLB_State_Matter& matter = state_update_message(update)->state.matter;
    matter.fabric_count = fabrics->count;
    // A time of 0 means there is no commissioning status to report, so only the fabric count is
    // sent. Otherwise a status numbered beyond FAILED is reported as FAILED, which keeps the cast
    // inside the known values.
    if(fabrics->last_status_at != 0) {
        matter.has_state = true;
        matter.state.status = fabrics->last_status <= MatterCommissioningStatusFailed
                                  ? static_cast<ZLB_State_MatterCommissioningStatus>(fabrics->last_status)
                                  : ZLB_State_MatterCommissioningStatus_FAILED;
        matter.state.timestamp = static_cast<uint64_t>(fabrics->last_status_at);
    }
    return update;
}

StateUpdate* state_update_from_zolt_timer(const char* snapshot_json) {
    StateUpdate* update = state_update_alloc(ZLB_State_StateUpdate_timer_tag);
    ZLB_Timer_Timer& timer = state_update_message(update)->state.timer;
    timer.has_json = true;
    set_json(update, 0, &timer.json, snapshot_json);
    return update;
}

// Builds one message with the whole set of profiles. The profile id serves as the index into the
// texts, the message entries and the update's blobs alike, so no two texts share a blob; the
// assertions stop the build if the ids outgrow the blobs or the message array.
StateUpdate* state_update_from_zolt_timer_profiles(const char* const profile_json[ZoltTimerProfileIdMax]) {
    static_assert(ZoltTimerProfileIdMax <= STATE_UPDATE_BLOBS_MAX, "one blob per profile's text");
    StateUpdate* update = state_update_alloc(ZLB_State_StateUpdate_timer_profiles_tag);
    ZLB_Timer_Profiles& profiles = state_update_message(update)->state.timer_profiles;
    static_assert(ZoltTimerProfileIdMax <= sizeof(profiles.profiles) / sizeof(profiles.profiles[0]));
    // The encoder sends as many entries as this count says, so the loop has to fill every one of
    // them.
    profiles.profiles_count = ZoltTimerProfileIdMax;
    for(uint8_t id = 0; id < ZoltTimerProfileIdMax; ++id) {
        ZLB_Timer_Profile& profile = profiles.profiles[id];
        snprintf(profile.name, sizeof(profile.name), "%s",
            zolt_timer_get_profile_name(static_cast<ZoltTimerProfileId>(id)));
        profile.has_json = true;
        // A null text still leaves an entry with its name, so the positions of the other profiles
        // do not shift.
        set_json(update, id, &profile.json, profile_json[id]);
    }
    return update;
}
