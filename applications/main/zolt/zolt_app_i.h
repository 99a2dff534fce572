/* The Zolt app's instance and the helpers its scenes share. Everything here runs on the app's
 * thread unless it says otherwise. */
#pragma once

#include <atomic>
#include <cstdint>

#include "audio.h"
#include "front_display.h"
#include "gui.h"
#include "loader.h"
#include "mivo/core/api_lock.h"
#include "mivo/core/event_loop.h"
#include "mivo/core/message_queue.h"
#include "mirror_card.h"
#include "nav_bar.h"
#include "scene_manager.h"
#include "transition_overlay.h"
#include "updater.h"
#include "widget.h"
#include "zolt.h"
#include "zolt_theme.h"
#include "zolt_timer.h"

#define ZOLT_TAG "Zolt"
#define ZOLT_ASSETS "/ext/apps_assets/zolt/"
#define ZOLT_SHARED_ASSETS "/ext/apps_assets/shared/"

#define ZOLT_PRIORITY_ACTIVE 90
#define ZOLT_PRIORITY_IDLE 10

typedef enum : uint8_t {
    ZoltAppRunModeNormal = 0,
    ZoltAppRunModeTimer = 1,
} ZoltAppRunMode;

typedef enum : uint8_t {
    ZoltAppPresetIdZolt = 0,
    ZoltAppPresetIdCustom = 1,
    ZoltAppPresetIdMax = 2,
} ZoltAppPresetId;

typedef struct {
    const char* header_img_path;
    const char* start_anim_path;
    ZoltTimerProfileId timer_profile_id;
} ZoltAppGlobalPreset;

typedef enum : uint8_t {
    ZoltApiMessageTypeSetConfig = 0,
    ZoltApiMessageTypeShowTimer = 1,
    ZoltApiMessageTypeRequestExit = 2,
} ZoltApiMessageType;

typedef struct {
    ZoltApiMessageType type;
    const ZoltAppConfig* data; /* SetConfig: the caller's, valid until unlocked */
    MivoApiLock lock;
} ZoltApiMessage;

/* Values up to 128 are menu and list indexes of the scenes. */
typedef enum : uint32_t {
    ZoltCustomEventIndexMax = 128,
    ZoltCustomEventTimerTick = 129,
    ZoltCustomEventTimerModeChanged = 130,
    ZoltCustomEventTimerStateChanged = 131,
    ZoltCustomEventTimerIntervalEnded = 132,
    ZoltCustomEventTimerPaused = 133,
    ZoltCustomEventTimerSkip = 134,
    ZoltCustomEventTimeIncrement = 135,
    ZoltCustomEventTimeDecrement = 136,
    ZoltCustomEventStartPressed = 137,  /* defined, never sent */
    ZoltCustomEventStartReleased = 138, /* defined, never sent */
    ZoltCustomEventStartShortPressed = 139,
    ZoltCustomEventOkShortPressed = 140,
    ZoltCustomEventReturnToStart = 141,
    ZoltCustomEventAnimationCompleted = 142,
    ZoltCustomEventAppConfigChanged = 143,
} ZoltCustomEvent;

typedef enum : uint32_t {
    ZoltAppSceneIdStart = 0,
    ZoltAppSceneIdOverview = 1,
    ZoltAppSceneIdTimer = 2,
    ZoltAppSceneIdNext = 3,
    ZoltAppSceneIdProgress = 4,
    ZoltAppSceneIdEnding = 5,
    ZoltAppSceneIdFinish = 6,
    ZoltAppSceneIdSetup = 7,
    ZoltAppSceneIdSetupTimer = 8,
    ZoltAppSceneIdSetupTheme = 9,
    ZoltAppSceneIdSetupSmartHome = 10,
    ZoltAppSceneIdShowTimer = 11,
    ZoltAppSceneIdCount = 12,
} ZoltAppSceneId;

typedef enum : uint8_t {
    ZoltTransitionTypeDefault = 0,
    ZoltTransitionTypeAutomatic = 1,
    ZoltTransitionTypeSkip = 2,
    ZoltTransitionTypeSelect = 3,
    ZoltTransitionTypeWork = 4,
    ZoltTransitionTypeRest = 5,
    ZoltTransitionTypeWorkDone = 6,
    ZoltTransitionTypeRestDone = 7,
    ZoltTransitionTypeEnding = 8,
    ZoltTransitionTypeCount = 9,
} ZoltTransitionType;

struct ZoltApp {
    MivoEventLoop* event_loop;
    MivoMessageQueue* input_queue; /* InputEvent */
    MivoMessageQueue* event_queue; /* uint32_t custom events */
    MivoMessageQueue* api_queue;   /* ZoltApiMessage, one entry */
    SceneManager* scene_manager;

    ZoltTimer* zolt_timer;
    FrontDisplaySrv* front_display;
    Audio* audio;
    Gui* gui;
    Updater* updater;
    Loader* loader;

    Widget* front_window;
    Widget* back_container;
    Widget* back_window;
    TransitionOverlay* transition_overlay;
    MirrorCard* timer_card;
    NavBar* nav_bar;

    ZoltTheme* theme;
    ZoltAppRunMode run_mode;
    ZoltAppConfig config;
    ZoltAppPresetId preset_id;
    bool show_timer_requested;
};

extern const Scene* const zolt_scenes[ZoltAppSceneIdCount];

/* Puts the event on the event queue, waiting for room: app thread and GUI callbacks only (the
 * GUI never waits on the app). */
void zolt_send_custom_event(ZoltApp* app, uint32_t event);
/* From the timer's thread: never waits; false when the queue was full (the event is dropped
 * and logged). */
bool zolt_post_custom_event(ZoltApp* app, uint32_t event);

/* Both take the GUI lock. pre: type below ZoltTransitionTypeCount. */
void zolt_prepare_transition(ZoltApp* app, ZoltTransitionType type);
void zolt_start_transition(ZoltApp* app);

void zolt_push_location(ZoltApp* app, const char* text);
void zolt_pop_location(ZoltApp* app);
bool zolt_return_to_start_scene(ZoltApp* app);
/* Back to Start, or, without a Start scene (timer run mode), the end of the app. */
void zolt_return_to_start_or_exit(ZoltApp* app);
void zolt_exit(ZoltApp* app);

void zolt_set_priority(ZoltApp* app, bool active);
void zolt_set_front_display_blanking(ZoltApp* app, bool blanked);

const ZoltAppGlobalPreset* zolt_get_global_preset(const ZoltApp* app);
ZoltTimerProfileId zolt_get_profile_id(const ZoltApp* app);
void zolt_get_timer_preset(ZoltApp* app, ZoltTimerPreset* preset);
void zolt_set_timer_preset(ZoltApp* app, const ZoltTimerPreset* preset);
void zolt_load_app_config(ZoltApp* app);
void zolt_apply_app_config(ZoltApp* app);

/* The front and back roots of the Main layer. */
Widget* zolt_front_root(ZoltApp* app);

/* A one-shot loop timer that calls back once after the delay; the owner always cancels. */
typedef void (*RunLaterCallback)(void* context);
typedef struct RunLater RunLater;
RunLater* run_later(MivoEventLoop* loop, RunLaterCallback callback, void* context, uint32_t delay_ms);
void run_later_cancel(RunLater* run_later);

/* The widget's y from `from` to `to`, overshooting and settling. GUI lock held. */
void animate_pos_y(Widget* widget, int32_t from, int32_t to, uint32_t duration_ms);
