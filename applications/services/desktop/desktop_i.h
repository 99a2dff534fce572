/* The desktop's inside: its record, the start requests and the overlay on the front display. */
#pragma once

#include <atomic>

#include "anim_player.h"
#include "desktop.h"
#include "gui.h"
#include "input.h"
#include "loader.h"
#include "mivo/core/event_loop.h"
#include "mivo/core/state.h"
#include "mivo/core/string.h"
#include "widget.h"

#define DESKTOP_TAG "Desktop"
#define DESKTOP_START_APP "Power On"
#define DESKTOP_MESSAGE_APP "message"
#define DESKTOP_INPUT_QUEUE_LENGTH 8u
#define DESKTOP_START_QUEUE_LENGTH 3u
/* The switch must rest this long before its position's app is asked for; the start of the next
 * app waits as long after the running one was asked to leave. */
#define DESKTOP_SWITCH_SETTLE_MS 100u
#define DESKTOP_START_DELAY_MS 100u
#define DESKTOP_FADE_MS 100u
/* Tries of loader_stop before the desktop leaves an app that handles no signals running. */
#define DESKTOP_STOP_TRIES 2u

#define DESKTOP_MASK_PATH "/ext/apps_assets/desktop/animations/horizontal_mask_transition_72x16.anim"

typedef enum : uint8_t {
    DesktopSwitchDirectionUp = 0,
    DesktopSwitchDirectionDown = 1,
} DesktopSwitchDirection;

typedef enum : uint8_t {
    DesktopOverlayTransitionTypeUp = 0,
    DesktopOverlayTransitionTypeDown = 1,
    DesktopOverlayTransitionTypeNone = 2,
} DesktopOverlayTransitionType;

typedef struct {
    MivoString* name;
    MivoString* args; /* empty: none */
    bool is_default;  /* made from the switch table rather than asked for */
} DesktopStartRequest;

typedef struct {
    const char* name;
    const char* args; /* NULL: none */
} DesktopDefaultApp;

typedef struct {
    Gui* gui;
    Widget* fade_out_widget;
    AnimPlayer* mask_anim;
    bool mask_loaded; /* its file opened: only then is the player ever shown */
    bool show_requested;
} DesktopOverlay;

struct Desktop {
    MivoEventLoop* event_loop;
    MivoSemaphore* exit_semaphore;
    MivoMessageQueue* input_queue;
    MivoMessageQueue* start_queue;
    MivoEventLoopTimer* switch_timer;
    MivoEventLoopTimer* start_timer;
    MivoString* error_message;
    Loader* loader;
    DesktopOverlay overlay;
    DesktopStartRequest* current_request;
    InputSwitchPosition switch_pos;
    DesktopSwitchDirection switch_direction;
    std::atomic<bool> pin_current_app;
    Input* input;
    MivoStateSub* switch_subscription;
    MivoPubSubSubscription* loader_subscription;
};

extern const DesktopDefaultApp desktop_default_apps[InputSwitchPositionMAX];

DesktopStartRequest* desktop_start_request_alloc(const char* name, const char* args, bool is_default);
void desktop_start_request_free(DesktopStartRequest* request);
/* NULL for empty arguments. */
const char* desktop_start_request_get_args(const DesktopStartRequest* request);
/* Puts a request into the start queue without waiting; false (request freed) when it is full. */
bool desktop_queue_request(Desktop* desktop, DesktopStartRequest* request);

/* On the desktop thread. */
void desktop_on_switch_positions(MivoEventLoopObject object, void* context);
void desktop_on_switch_timer(void* context);
void desktop_on_start_requests(MivoEventLoopObject object, void* context);
void desktop_on_start_timer(void* context);
void desktop_on_app_stopped(MivoEventLoopObject object, void* context);

/* The overlay; each call takes the GUI lock itself and makes no loader request under it. */
void desktop_overlay_init(DesktopOverlay* overlay, Gui* gui);
void desktop_overlay_show(DesktopOverlay* overlay, DesktopOverlayTransitionType type);
void desktop_overlay_hide(DesktopOverlay* overlay, DesktopOverlayTransitionType type);
