/* The update screen's parts: the hook's record, the screen thread's record and its scenes. */
#pragma once

#include <atomic>
#include <cstdint>

#include "gui.h"
#include "mivo/core/event_loop.h"
#include "mivo/core/message_queue.h"
#include "mivo/core/semaphore.h"
#include "mivo/core/state.h"
#include "mivo/core/string.h"
#include "modules/anim_player.h"
#include "modules/flex_box.h"
#include "modules/flex_layout.h"
#include "modules/image.h"
#include "modules/label.h"
#include "modules/progress_bar.h"
#include "scene_manager.h"
#include "updater.h"
#include "widget.h"

#define UPDATE_UI_TAG "UpdateUi"
#define UPDATE_UI_THREAD_NAME "UpdateUi"
#define UPDATE_UI_THREAD_STACK_SIZE 2048u
#define UPDATE_UI_INPUT_QUEUE_LENGTH 8u
#define UPDATE_UI_EVENT_QUEUE_LENGTH 8u
/* Longest wait for a closing screen, and for room in the event queue. */
#define UPDATE_UI_JOIN_TIMEOUT_MS 3000u
#define UPDATE_UI_PUT_TIMEOUT_MS 3000u
#define UPDATE_UI_FAILURE_TIMEOUT_MS 4000u
/* The front rows: an 8-pixel picture, 2 pixels apart from the text. */
#define UPDATE_UI_FRONT_ICON_WIDTH 8
#define UPDATE_UI_FRONT_SPACING 2

#define UPDATE_UI_FONT_5 "/ext/apps_assets/shared/fonts/zolt_regular_5.font"
#define UPDATE_UI_FONT_7 "/ext/apps_assets/shared/fonts/zolt_regular_7.font"
#define UPDATE_UI_FONT_9 "/ext/apps_assets/shared/fonts/zolt_regular_9.font"
#define UPDATE_UI_DOWNLOAD_IMAGE "/ext/apps_assets/update_ui/images/download_back_12x12.image"
#define UPDATE_UI_BACK_ARROW_IMAGE "/ext/apps_assets/update_ui/images/arrow_back_11x11.image"
#define UPDATE_UI_ERROR_FRONT_IMAGE "/ext/apps_assets/shared/images/error_front_8x8.image"
#define UPDATE_UI_ERROR_BACK_IMAGE "/ext/apps_assets/shared/images/error_back_11x11.image"
#define UPDATE_UI_SPINNER_FRONT "/ext/apps_assets/shared/animations/spinner_front_8x8.anim"
#define UPDATE_UI_SPINNER_BACK "/ext/apps_assets/shared/animations/spinner_back_16x16.anim"
/* Grey of secondary texts, 0xff888888. */
#define UPDATE_UI_GREY (Color{0x88, 0x88, 0x88, 0xff})

typedef enum : uint32_t {
    UpdateUiSceneIdxDownload = 0,
    UpdateUiSceneIdxPrepare = 1,
    UpdateUiSceneIdxFailure = 2,
    UpdateUiSceneIdxCount = 3,
} UpdateUiSceneIdx;

typedef enum : uint32_t {
    UpdateUiCustomEventUpdateStateChange = 0,
} UpdateUiCustomEvent;

/* Made once by the hook, lives for ever. */
typedef struct {
    /* Given to ask a running screen to close (maximum 1, initially 0). */
    MivoSemaphore* exit_thread_semaphore;
    /* Held while a screen thread exists (maximum 1, initially 1). */
    MivoSemaphore* join_thread_semaphore;
    UpdateUiSceneIdx startup_scene_idx;
    /* A screen was started for the current session. Changed only in the update-state callback,
     * which the updater's state lock serialises. */
    bool is_updater_session_active;
    /* A copy of the updater's update state, set in that callback before anything else. The
     * scenes follow and read this copy, never the updater's own state: the callback waits for a
     * closing screen with the updater's state lock held, and a screen that needed that lock to
     * close would hold the wait up to its limit. */
    MivoState* update_state;
} UpdateUiStartup;

typedef struct {
    MivoString* front_text;
    MivoString* back_primary_text;
    MivoString* back_detail_text;
} UpdateUiFailureTexts;

/* One per screen thread. */
typedef struct {
    Gui* gui;
    Updater* updater;
    UpdateUiStartup* startup;
    MivoEventLoop* event_loop;
    MivoMessageQueue* input_queue; /* InputEvent */
    MivoMessageQueue* event_queue; /* uint32_t custom events */
    SceneManager* scene_manager;
    UpdateUiFailureTexts failure;
    Widget* front_window;
    Widget* back_window;
    /* An UpdateStateChange waits in the event queue: the state is read when it is handled, so
     * one queued event covers every change before it. */
    std::atomic<bool> state_change_pending;
    /* The percentage of the last progress report of this screen's download, -1 before the
     * first. Kept by the Download scene's subscription, which sees every report, while the
     * scene itself reads only the latest state. */
    std::atomic<int32_t> download_percent;
} UpdateUi;

/* The scenes' data blocks. */
typedef struct {
    FlexLayout* front_column;
    FlexLayout* front_row;
    Label* front_title;
    Label* front_percent;
    ProgressBar* front_bar;
    FlexLayout* back_column;
    FlexBox* back_row;
    Image* back_icon;
    Label* back_title;
    Label* back_percent;
    ProgressBar* back_bar;
    FlexBox* back_hint_row;
    Label* back_hint;
    Image* back_arrow;
    MivoStateSub* subscription;
    int32_t shown_percent;
} UpdateUiSceneDownload;

typedef struct {
    FlexBox* front_row;
    AnimPlayer* front_spinner;
    Label* front_text;
    FlexBox* back_column;
    AnimPlayer* back_spinner;
    Label* back_text;
    MivoStateSub* subscription;
} UpdateUiScenePrepare;

typedef struct {
    FlexBox* front_row;
    Image* front_icon;
    Label* front_text;
    FlexBox* back_column;
    Image* back_icon;
    Label* back_primary;
    Label* back_detail;
    MivoEventLoopTimer* close_timer;
} UpdateUiSceneFailure;

/* A state subscription of a scene (on the updater's or a download thread): posts one
 * UpdateStateChange unless one is waiting already. */
void update_ui_post_state_change(UpdateUi* ui);
/* The last update state the hook passed on. */
UpdaterUpdateState update_ui_get_state(UpdateUi* ui);
/* Sets the failure view's texts (a NULL detail leaves it empty). */
void update_ui_set_failure(UpdateUi* ui, const char* front, const char* back_primary, const char* back_detail);
/* Ends the screen: stops the loop, the thread then takes everything down. */
void update_ui_close(UpdateUi* ui);
/* A label in `font` showing `text`. pre: GUI lock held. */
Label* update_ui_label(Widget* parent, const char* font, const char* text);
/* The front display's row of the Prepare and Failure views: an 8-pixel picture and its text,
 * at the left and centred in height. pre: GUI lock held. */
FlexBox* update_ui_front_row(Widget* window);
/* The back display's centred column of the Prepare and Failure views. pre: GUI lock held. */
FlexBox* update_ui_back_column(Widget* window);
/* The front text beside an 8-pixel picture in `row`: as wide as the rest of the display, and
 * scrolling round when it is longer. pre: GUI lock held. */
Label* update_ui_front_text(Widget* row, const char* text);
/* The download percentage: received * 100 / total in 64 bits, at most 100; 0 while the total is
 * unknown. */
uint8_t update_ui_download_percent(uint32_t received, uint32_t total);

void update_ui_scene_download_on_enter(void* context);
bool update_ui_scene_download_on_event(SceneManagerEvent* event, void* context);
void update_ui_scene_download_on_exit(void* context);
void update_ui_scene_prepare_on_enter(void* context);
bool update_ui_scene_prepare_on_event(SceneManagerEvent* event, void* context);
void update_ui_scene_prepare_on_exit(void* context);
void update_ui_scene_failure_on_enter(void* context);
bool update_ui_scene_failure_on_event(SceneManagerEvent* event, void* context);
void update_ui_scene_failure_on_exit(void* context);
