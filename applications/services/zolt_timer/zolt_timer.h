/* The Zolt timer service (record "zolt_timer"): the one work/rest timer of the device.
 *
 * It counts whole seconds from the real-time clock, announces every change on its event
 * channel, captures a snapshot after every operation and shares snapshots and profiles with the
 * cloud, newest timestamp winning. Every field lives on the service thread: requests that
 * return nothing are posted (copied into its queue; the put waits for room), requests that
 * return data wait until the service has handled them.
 *
 * Event-channel subscribers run on the service thread under the channel's lock, newest first:
 * they copy what they need and must not make blocking timer requests. */
#pragma once

#include <cstdint>

#include "mivo/core/pubsub.h"
#include "zolt_timer_types.h"

#define ZOLT_TIMER_RECORD "zolt_timer"

typedef struct ZoltTimer ZoltTimer;

/* Service entry; never returns. */
int32_t zolt_timer_srv(void* context);

/* ---- Posted. pre for all: timer not NULL; profile ids below ZoltTimerProfileIdMax ---- */
/* Starts the slot's timer when idle, or resumes a waiting or paused phase. */
void zolt_timer_start(ZoltTimer* timer, ZoltTimerProfileId profile_id);
void zolt_timer_stop(ZoltTimer* timer);
/* Pauses while counting, resumes otherwise. */
void zolt_timer_toggle(ZoltTimer* timer);
/* Ends the current phase while counting. */
void zolt_timer_skip(ZoltTimer* timer);
/* When idle, captures and shares a fresh not-started snapshot. */
void zolt_timer_finalize(ZoltTimer* timer);
/* Whole minutes, negative takes time away; only while counting. */
void zolt_timer_add_time(ZoltTimer* timer, int32_t time_minutes);
/* Applied when newer than the last known snapshot and valid. pre: snapshot not NULL. */
void zolt_timer_set_snapshot(ZoltTimer* timer, const ZoltTimerSnapshot* snapshot);
/* Stored when valid and newer than the slot's. pre: profile not NULL. */
void zolt_timer_set_profile(ZoltTimer* timer, ZoltTimerProfileId profile_id, const ZoltTimerProfile* profile);
/* Stores the preset in the slot as a new edit; the running timer is left alone. */
void zolt_timer_set_preset(ZoltTimer* timer, ZoltTimerProfileId profile_id, const ZoltTimerPreset* preset);

/* The Matter switch reported `state` (Unknown, Off or On). Never waits: the newest report is
 * handed to the service thread, which compares it with the state it knows. */
void zolt_timer_handle_matter(ZoltTimer* timer, uint8_t state);

/* ---- Blocking. pre: out not NULL ---- */
void zolt_timer_get_run_info(ZoltTimer* timer, ZoltTimerRunInfo* out);
void zolt_timer_get_snapshot(ZoltTimer* timer, ZoltTimerSnapshot* out);
void zolt_timer_get_profile(ZoltTimer* timer, ZoltTimerProfileId profile_id, ZoltTimerProfile* out);
void zolt_timer_get_preset(ZoltTimer* timer, ZoltTimerProfileId profile_id, ZoltTimerPreset* out);

/* ---- Direct ---- */
/* Every ZoltTimerEvent. */
MivoPubSub* zolt_timer_get_pubsub(ZoltTimer* timer);
/* Only ProfileChanged events. */
MivoPubSub* zolt_timer_get_profiles_pubsub(ZoltTimer* timer);
/* "Off", "Simple", "Interval", indexed by ZoltTimerMode. */
const char** zolt_timer_get_mode_names(void);
