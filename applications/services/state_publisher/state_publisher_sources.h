/* What the state stream makes of each service's state: one update per change. Pure functions,
 * shared with the tests; each returns a new update with one reference, or NULL when the event
 * is not one the stream reports. */
#pragma once

#include <cstddef>
#include <cstdint>

#include "ble.h"
#include "brightness_control.h"
#include "input.h"
#include "power.h"
#include "state_update.h"
#include "wifi.h"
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
