/* What the state stream makes of each service's state: one update per change. Pure functions,
 * shared with the tests; each returns a new update with one reference, or NULL when the event
 * is not one the stream reports. */
#pragma once

#include <cstddef>
#include <cstdint>

#include "ble.h"
#include "brightness_control.h"
#include "input.h"
#include "matter.h"
#include "power.h"
#include "state_update.h"
#include "updater.h"
#include "utz/utz.h"
#include "wifi.h"
#include "zolt_timer_types.h"
#include "zlb_update.pb.h"

StateUpdate* state_update_from_brightness(const BrightnessControlState* state);
StateUpdate* state_update_from_power(const PowerInfo* info);
/* volume 0.0 to 1.0. */
StateUpdate* state_update_from_audio_volume(float volume);
StateUpdate* state_update_from_device_name(const char* name);
StateUpdate* state_update_from_wifi(const WifiInfo* info);
/* Presses of every key, releases of Ok, Back and Start; NULL for anything else (Right and
 * Left, which the device never produces, included). */
StateUpdate* state_update_from_input(const InputEvent* event);
StateUpdate* state_update_from_ble(const BleState* state);
/* The updater's status (its numbering: 0 Ok ... 11 security mismatch ... 14 unknown failure)
 * on the stream; an unknown value is an unknown failure. */
ZLB_Update_UpdateStatus state_update_map_updater_status(uint8_t updater_status);

/* The zone of that name at the UTC date-time: its standard offset and the abbreviation then in
 * force; only the name when no zone has it. */
StateUpdate* state_update_from_timezone(const char* zone_name, const DateTime* utc);
StateUpdate* state_update_from_updater_state(const UpdaterUpdateState* state);
/* `available_version`: the version the updater found, read only when the check found one. */
StateUpdate* state_update_from_update_check(const UpdaterCheckState* state, const char* available_version);
StateUpdate* state_update_from_autoupdate(const UpdaterSettings* settings);
/* The commissioning state only once a status has a time. */
StateUpdate* state_update_from_matter(const MatterCommissionedFabrics* fabrics);
/* The snapshot's JSON text (NULL: an empty text). */
StateUpdate* state_update_from_zolt_timer(const char* snapshot_json);
/* The profiles' JSON texts by profile id, sent under the slots' names. */
StateUpdate* state_update_from_zolt_timer_profiles(const char* const profile_json[ZoltTimerProfileIdMax]);
