/* The JSON text forms of the timer's records and their validation rules.
 *
 * Text is written compact (no white space) with the keys in a fixed order. Readers take text
 * from outside (the cloud, the HTTP API, files): they refuse text that nests deeper than these
 * forms do, numbers that are not finite or do not fit the field (a -1 or 1e20 for a uint32 is
 * refused, not converted), and truncate fractions. Readers never validate: the receiver
 * validates before it accepts. A failed read leaves the target partly written. */
#pragma once

#include <cJSON.h>

#include <cstddef>

#include "zolt_timer_types.h"

/* The snapshot's text (heap block, freed by the caller with cJSON_free); NULL only when out of
 * memory. */
char* zolt_timer_snapshot_serialize(const ZoltTimerSnapshot* snapshot);
/* `length` bytes of text, no terminator needed. */
bool zolt_timer_snapshot_deserialize(ZoltTimerSnapshot* snapshot, const char* text, size_t length);
/* Adds / reads "snapshot" and "snapshot_timestamp_ms" of an existing object. */
bool zolt_timer_snapshot_serialize_raw(const ZoltTimerSnapshot* snapshot, cJSON* object);
bool zolt_timer_snapshot_deserialize_raw(ZoltTimerSnapshot* snapshot, const cJSON* object);
bool zolt_timer_snapshot_is_valid(const ZoltTimerSnapshot* snapshot);

char* zolt_timer_profile_serialize(const ZoltTimerProfile* profile);
bool zolt_timer_profile_deserialize(ZoltTimerProfile* profile, const char* text, size_t length);
bool zolt_timer_profile_is_valid(const ZoltTimerProfile* profile);

/* ---- Shared by both forms and the settings files ---- */
/* The app configuration object: "theme", "show_work_phase_only", "trigger_smart_home". */
bool zolt_timer_common_serialize_app_config(const ZoltAppConfig* config, cJSON* object);
bool zolt_timer_common_deserialize_app_config(ZoltAppConfig* config, const cJSON* object);
/* The timer settings object of any mode; mode Max writes no key. */
bool zolt_timer_common_serialize_timer_mode(const ZoltTimerConfig* config, cJSON* object);
bool zolt_timer_common_deserialize_timer_mode(ZoltTimerConfig* config, const cJSON* object);
bool zolt_timer_common_serialize_infinite_config(cJSON* object);
bool zolt_timer_common_serialize_simple_config(const ZoltTimerSimpleConfig* config, cJSON* object);
bool zolt_timer_common_deserialize_simple_config(ZoltTimerSimpleConfig* config, const cJSON* object);
bool zolt_timer_common_serialize_interval_config(const ZoltTimerIntervalConfig* config, cJSON* object);
bool zolt_timer_common_deserialize_interval_config(ZoltTimerIntervalConfig* config, const cJSON* object);

/* The first 36 characters form a UUID text (hexadecimal digits of either case, "-" at 8, 13, 18
 * and 23). */
bool zolt_timer_common_is_valid_card_id(const char* card_id);
/* At most 24 h. */
bool zolt_timer_common_is_valid_simple_config(const ZoltTimerSimpleConfig* config);
/* 2 to 35 cycles, work and rest each 5 min to 8 h. */
bool zolt_timer_common_is_valid_interval_config(const ZoltTimerIntervalConfig* config);

/* Whole numbers from outside: false unless `item` is a number that is finite and, truncated,
 * fits the target. */
bool zolt_timer_common_read_uint32(const cJSON* item, uint32_t* out);
bool zolt_timer_common_read_int32(const cJSON* item, int32_t* out);
bool zolt_timer_common_read_int64(const cJSON* item, int64_t* out);
