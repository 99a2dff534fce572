/* The timer service's instance and its pieces. Everything here runs on the service thread but
 * for the app link's worker (zolt_timer_app.cpp) and the MQTT callbacks, which only post. */
#pragma once

#include <atomic>

#include "matter.h"
#include "mivo/core/api_lock.h"
#include "mivo/core/event_loop.h"
#include "mivo/core/message_queue.h"
#include "mivo/core/thread.h"
#include "mqtt.h"
#include "status_lights.h"
#include "zolt_timer.h"
#include "zolt_timer_settings.h"

#define ZOLT_TIMER_TAG "ZoltTimer"

/* While a Simple or Interval run counts. */
constexpr uint32_t kZoltTimerPollPeriodMs = 33;
/* A publication at once, then one more this long after the last of any further changes. */
constexpr uint32_t kZoltTimerQuietWindowMs = 250;
constexpr uint32_t kZoltTimerQueueLength = 4;
/* How long an MQTT callback waits for room in the queue before it drops the message: the timer
 * thread may itself be waiting on the MQTT thread to publish. */
constexpr MivoWait kZoltTimerMqttPostTimeoutMs = 100;

constexpr const char* kZoltTimerSnapshotTopic = "zolt/snapshot";
constexpr const char* kZoltTimerProfileTopics[ZoltTimerProfileIdMax] = {"zolt/profiles/zolt", "zolt/profiles/custom"};

typedef enum : uint8_t {
    ZoltTimerApiMessageTypeStart = 0,
    ZoltTimerApiMessageTypeStop = 1,
    ZoltTimerApiMessageTypeAddTime = 2,
    ZoltTimerApiMessageTypeToggle = 3,
    ZoltTimerApiMessageTypeSkip = 4,
    ZoltTimerApiMessageTypeFinalize = 5,
    ZoltTimerApiMessageTypeGetRunInfo = 6,
    ZoltTimerApiMessageTypeGetSnapshot = 7,
    ZoltTimerApiMessageTypeSetSnapshot = 8,
    ZoltTimerApiMessageTypeGetProfile = 9,
    ZoltTimerApiMessageTypeSetProfile = 10,
    ZoltTimerApiMessageTypeGetPreset = 11,
    ZoltTimerApiMessageTypeSetPreset = 12,
    ZoltTimerApiMessageTypeCount = 13,
} ZoltTimerApiMessageType;

typedef struct {
    ZoltTimerApiMessageType type;
    union {
        ZoltTimerProfileId profile_id;
        int32_t time_minutes;
        ZoltTimerRunInfo* run_info;
        ZoltTimerSnapshot* snapshot_out;
        ZoltTimerSnapshot snapshot;
        struct {
            ZoltTimerProfileId profile_id;
            ZoltTimerProfile* out;
        } get_profile;
        struct {
            ZoltTimerProfileId profile_id;
            ZoltTimerProfile profile;
            bool is_from_cloud;
        } set_profile;
        struct {
            ZoltTimerProfileId profile_id;
            ZoltTimerPreset* out;
        } get_preset;
        struct {
            ZoltTimerProfileId profile_id;
            ZoltTimerPreset preset;
        } set_preset;
    } data;
    MivoApiLock lock; /* NULL for a request nobody waits for */
} ZoltTimerApiMessage;

typedef enum : uint8_t {
    ZoltTimerSetProfileResultRejectedInvalid = 0,
    ZoltTimerSetProfileResultRejectedOutdated = 1,
    ZoltTimerSetProfileResultRejectedOwn = 2,
    ZoltTimerSetProfileResultAccepted = 3,
    /* Stored under the clock's time, and not published back: the sender keeps its newer stamp,
     * so publishing ours would only have it answer with its own again, for ever. */
    ZoltTimerSetProfileResultAcceptedFromFuture = 4,
} ZoltTimerSetProfileResult;

typedef struct ZoltTimerAppLink ZoltTimerAppLink;

struct ZoltTimer {
    MivoEventLoop* event_loop;
    MivoEventLoopTimer* poll_timer;
    MivoEventLoopTimer* snapshot_timer;
    MivoEventLoopTimer* profile_timer;
    MivoMessageQueue* api_queue;
    MivoPubSub* event_pubsub;
    MivoPubSub* profiles_pubsub;
    MivoThreadId thread_id;

    Mqtt* mqtt;
    ZoltTimerAppLink* app_link;

    /* The smart-home switch and the status lights (zolt_timer_smart_home.cpp). */
    Matter* matter;
    StatusLights* status_lights;
    MatterSwitchState matter_switch_state; /* last known to the timer; Unknown until the first report */
    /* The switch's newest report, handed over from the Matter thread without ever waiting. */
    std::atomic<uint8_t> matter_reported;

    ZoltTimerSnapshot last_known_snapshot;
    ZoltTimerSettings settings[ZoltTimerProfileIdMax];
    ZoltTimerSavedState saved_state;

    /* The run. */
    ZoltTimerState state;
    ZoltAppConfig app_config;
    ZoltTimerConfig timer_config;
    int64_t prev_tick_timestamp_ms; /* RTC time up to which the run has been counted */
    uint32_t current_interval_index;
    uint32_t time_elapsed_s;
    uint32_t time_remaining_s;
    char card_id[ZOLT_TIMER_CARD_ID_SIZE];
    bool is_timer_running; /* counting, as opposed to paused or stopped */
    bool is_demo_mode_enabled;

    uint32_t snapshot_update_count;
    uint32_t profile_update_count[ZoltTimerProfileIdMax];
    /* Sent to the cloud since its session last opened: the link may have lost them (refused
     * while down, or queued into a connection that then broke), so the next session gets them
     * again. */
    bool is_snapshot_sent_this_session;
    bool is_profile_sent_this_session[ZoltTimerProfileIdMax];
};

/* ---- zolt_timer_run.cpp: counting, phases and the operations ---- */
int64_t zolt_timer_now_ms(void);
void zolt_timer_start_timer(ZoltTimer* timer);
void zolt_timer_stop_timer(ZoltTimer* timer);
void zolt_timer_update(ZoltTimer* timer, int64_t now_ms);
void zolt_timer_next_state(ZoltTimer* timer, bool forced);
void zolt_timer_capture_snapshot(ZoltTimer* timer);
void zolt_timer_handle_start(ZoltTimer* timer, ZoltTimerProfileId profile_id);
void zolt_timer_handle_stop(ZoltTimer* timer);
void zolt_timer_handle_toggle(ZoltTimer* timer);
void zolt_timer_handle_skip(ZoltTimer* timer);
void zolt_timer_handle_finalize(ZoltTimer* timer);
void zolt_timer_handle_add_time(ZoltTimer* timer, int32_t time_minutes);
void zolt_timer_apply_snapshot(ZoltTimer* timer, const ZoltTimerSnapshot* snapshot);
ZoltTimerSetProfileResult zolt_timer_set_profile_internal(ZoltTimer* timer, ZoltTimerProfileId id,
    const ZoltTimerProfile* profile);
void zolt_timer_handle_set_profile(ZoltTimer* timer, ZoltTimerProfileId id, const ZoltTimerProfile* profile,
    bool is_from_cloud);
void zolt_timer_handle_set_preset(ZoltTimer* timer, ZoltTimerProfileId id, const ZoltTimerPreset* preset);
const char* zolt_timer_state_name(ZoltTimerState state);
const char* zolt_timer_mode_name(ZoltTimerMode mode);

/* ---- zolt_timer_publish.cpp: events and publications ---- */
void zolt_timer_publish_tick(ZoltTimer* timer);
void zolt_timer_publish_mode_changed(ZoltTimer* timer);
void zolt_timer_publish_state_changed(ZoltTimer* timer);
void zolt_timer_publish_interval_ended(ZoltTimer* timer, bool is_forced);
void zolt_timer_publish_paused(ZoltTimer* timer);
/* ModeChanged, Tick, StateChanged, Paused. */
void zolt_timer_publish_initial_state(ZoltTimer* timer);
/* Capture, then schedule the snapshot's publication. */
void zolt_timer_capture_and_publish(ZoltTimer* timer);
void zolt_timer_schedule_snapshot_publication(ZoltTimer* timer);
void zolt_timer_schedule_profile_publication(ZoltTimer* timer, ZoltTimerProfileId id);
/* ProfileChanged on the device only, without the cloud copy. */
void zolt_timer_announce_profile(ZoltTimer* timer, ZoltTimerProfileId id);
/* At a new session: sends again what went to the cloud during the one before. */
void zolt_timer_resend_after_link_up(ZoltTimer* timer);
void zolt_timer_on_snapshot_timer(void* context);
void zolt_timer_on_profile_timer(void* context);

/* ---- zolt_timer_smart_home.cpp: the Matter switch and the status lights follow the timer ---- */
/* Opens both records and subscribes; while the service is allocated. */
void zolt_timer_smart_home_setup(ZoltTimer* timer);
/* The custom event that carries the switch's reports to the timer thread. */
constexpr uint32_t kZoltTimerEventMatter = 1u << 0;
/* The cloud link's session opened (again). */
constexpr uint32_t kZoltTimerEventLinkUp = 1u << 1;
void zolt_timer_on_custom_event(uint32_t events, void* context);
/* Starts the Zolt slot from idle (smart home on for the run, the Zolt app started) or resumes. */
void zolt_timer_smart_start(ZoltTimer* timer);

/* ---- zolt_timer_app.cpp: starting and ending the Zolt app, off the service thread ---- */
ZoltTimerAppLink* zolt_timer_app_link_alloc(void);
/* Hand the request to the link's worker and return at once; a newer request replaces one the
 * worker has not taken yet. */
void zolt_timer_start_app(ZoltTimer* timer, const ZoltAppConfig* config);
void zolt_timer_exit_app(ZoltTimer* timer);
