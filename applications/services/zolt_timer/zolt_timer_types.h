/* The records of the Zolt timer, shared by the timer service, the Zolt app, the HTTP API, the
 * cloud link and the state publisher. Enumerations are one byte each; timestamps are Unix
 * milliseconds. */
#pragma once

#include <cstdint>

#define ZOLT_TIMER_THEME_NAME_SIZE 65
#define ZOLT_TIMER_TITLE_SIZE 129
/* A UUID text of 36 characters and its terminator. */
#define ZOLT_TIMER_CARD_ID_SIZE 37
#define ZOLT_TIMER_CARD_ID_LENGTH 36

typedef enum : uint8_t {
    ZoltTimerModeInfinite = 0,
    ZoltTimerModeSimple = 1,
    ZoltTimerModeInterval = 2,
    ZoltTimerModeMax = 3, /* no mode set */
} ZoltTimerMode;

typedef enum : uint8_t {
    ZoltTimerStateIdle = 0,
    ZoltTimerStateWork = 1,
    ZoltTimerStateRest = 2,
    ZoltTimerStateMax = 3,
} ZoltTimerState;

typedef enum : uint8_t {
    ZoltTimerProfileIdZolt = 0,
    ZoltTimerProfileIdCustom = 1,
    ZoltTimerProfileIdMax = 2,
} ZoltTimerProfileId;

typedef enum : uint8_t {
    ZoltTimerSnapshotTypeNotStarted = 0,
    ZoltTimerSnapshotTypeInfinite = 1,
    ZoltTimerSnapshotTypeSimple = 2,
    ZoltTimerSnapshotTypeInterval = 3,
    ZoltTimerSnapshotTypeMax = 4,
} ZoltTimerSnapshotType;

typedef enum : uint8_t {
    ZoltTimerEventTypeTick = 0,
    ZoltTimerEventTypeModeChanged = 1,
    ZoltTimerEventTypeStateChanged = 2,
    ZoltTimerEventTypeIntervalEnded = 3,
    ZoltTimerEventTypePaused = 4,
    ZoltTimerEventTypeProfileChanged = 5,
    ZoltTimerEventTypeSnapshotCreated = 6,
    ZoltTimerEventTypeMax = 7,
} ZoltTimerEventType;

typedef struct {
    char theme_name[ZOLT_TIMER_THEME_NAME_SIZE];
    bool is_smart_home_enabled;     /* the smart-home switch follows and drives the timer */
    bool is_show_work_only_enabled; /* the app shows only work phases */
} ZoltAppConfig;

typedef struct {
    uint32_t total_time_ms;
} ZoltTimerSimpleConfig;

typedef struct {
    uint32_t work_time_ms;
    uint32_t rest_time_ms;
    /* One cycle is a work phase and, but for the last, a rest phase. */
    uint32_t cycles_count;
    bool is_autostart_enabled; /* the next phase starts by itself */
} ZoltTimerIntervalConfig;

typedef struct {
    ZoltTimerMode mode;
    /* The Simple total and the interval work time share their storage. */
    union {
        ZoltTimerSimpleConfig simple;
        ZoltTimerIntervalConfig interval;
    };
} ZoltTimerConfig;

typedef struct {
    int32_t sort_order;
    char title[ZOLT_TIMER_TITLE_SIZE];
    char card_id[ZOLT_TIMER_CARD_ID_SIZE];
} ZoltTimerMetadata;

typedef struct {
    ZoltAppConfig app_config;
    ZoltTimerConfig timer_config;
    ZoltTimerMetadata metadata;
    int64_t timestamp_ms; /* of the last edit; the newer profile wins */
} ZoltTimerProfile;

typedef struct {
    uint32_t index; /* 0 is the first work phase; even indexes are work, odd ones rest */
    uint32_t time_total_ms;
    uint32_t time_left_ms;
} ZoltTimerIntervalState;

typedef struct {
    char card_id[ZOLT_TIMER_CARD_ID_SIZE];
    bool is_paused;
} ZoltTimerSnapshotCommon;

typedef struct {
    ZoltTimerSnapshotCommon common;
} ZoltTimerSnapshotInfinite;

typedef struct {
    ZoltTimerSnapshotCommon common;
    uint32_t time_left_ms;
} ZoltTimerSnapshotSimple;

typedef struct {
    ZoltTimerSnapshotCommon common;
    ZoltTimerIntervalState state;
    ZoltTimerIntervalConfig config;
} ZoltTimerSnapshotInterval;

/* The timer at one moment: exchanged with the HTTP API and the cloud, and kept as saved state. */
typedef struct {
    ZoltTimerSnapshotType type;
    /* The card id and pause flag lie at the same place in every variant. */
    union {
        ZoltTimerSnapshotCommon common;
        ZoltTimerSnapshotInfinite infinite;
        ZoltTimerSnapshotSimple simple;
        ZoltTimerSnapshotInterval interval;
    };
    ZoltAppConfig app_config;
    int64_t timestamp_ms; /* when it was taken; the newer snapshot wins */
} ZoltTimerSnapshot;

/* What the timer's event channel carries. Apart from ProfileChanged the record is cleared to
 * zero before its payload is filled. */
typedef struct {
    ZoltTimerEventType type;
    union {
        struct {
            uint32_t time_elapsed_s;
            uint32_t time_remaining_s;
        } tick;
        struct {
            ZoltTimerMode mode;
        } mode_changed;
        struct {
            ZoltTimerState state;
        } state_changed;
        struct {
            bool is_forced; /* a skip ended the phase, not its time */
        } interval_ended;
        struct {
            bool is_paused;
        } paused;
        struct {
            ZoltTimerProfileId profile_id;
            ZoltTimerProfile profile;
        } profile_changed;
        struct {
            ZoltTimerSnapshot snapshot;
        } snapshot_created;
    };
} ZoltTimerEvent;

typedef struct {
    ZoltTimerState state;
    ZoltTimerConfig config;
    uint32_t current_interval_idx;
} ZoltTimerRunInfo;

/* What the Zolt app edits per profile slot. */
typedef struct {
    ZoltAppConfig app_config;
    ZoltTimerConfig timer_config;
    bool is_demo_mode_enabled; /* the countdown runs accelerated */
} ZoltTimerPreset;

/* "zolt" or "custom". pre: id < ZoltTimerProfileIdMax. */
const char* zolt_timer_get_profile_name(ZoltTimerProfileId id);
