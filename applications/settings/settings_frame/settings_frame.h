/*
 * The frame every settings app runs in: one event loop with an input queue (short Back presses
 * from the GUI) and a custom-event queue (codes from widget callbacks and service
 * subscriptions), a scene manager, a window on each display and, on the back, a navigation bar
 * above the back window. Scene code runs on the app thread only; GUI callbacks post to the
 * queues.
 *
 * Posting to a full queue from the GUI thread would stall every display until the app thread
 * drains it, or for good when the app thread waits for the GUI lock: the GUI-side puts wait a
 * bounded time and drop (with a log line) instead.
 */
#pragma once

#include <cstdint>

#include "desktop.h"
#include "gui.h"
#include "mivo/core/event_loop.h"
#include "mivo/core/message_queue.h"
#include "modules/flex_layout.h"
#include "nav_bar.h"
#include "scene_manager.h"
#include "widget.h"

/* Custom event 0: the desktop is about to switch apps. */
#define SETTINGS_APP_EVENT_ABOUT_TO_EXIT 0u
/* Longest wait of a GUI-side put into a full queue, in ms. */
#define SETTINGS_FRAME_GUI_PUT_TIMEOUT_MS 100u
#define SETTINGS_FRAME_NAV_BAR_IMAGE "/ext/apps_assets/settings/images/settings_back_12x12.image"
#define SETTINGS_MENU_APP "settings_menu"

typedef struct {
    const char* app_id;
    uint32_t input_depth;
    uint32_t event_depth;
    const char* header_text; /* NULL: none */
    const char* location;
    /* Exit stops the loop and AboutToExit posts custom event 0; false leaves the loop's own
     * handler (Exit only). */
    bool own_signal_callback;
    /* Apps whose events carry data: the size of one queued record, whose first 32 bits are the
     * code (0: bare 32-bit codes), and the callback that takes them from the queue (NULL: the
     * codes go to the scene manager), called with the alloc's context. */
    uint32_t event_size;
    MivoEventLoopEventCallback event_queue_callback;
} SettingsFrameConfig;

/* Largest queued event record. */
#define SETTINGS_FRAME_EVENT_SIZE_MAX 32u

typedef struct {
    const SettingsFrameConfig* config;
    MivoEventLoop* event_loop;
    MivoMessageQueue* input_queue;
    MivoMessageQueue* event_queue;
    SceneManager* scene_manager;
    Desktop* desktop;
    Gui* gui;
    void* front_display;
    void* back_display;
    Widget* front_scene_window;
    FlexLayout* back_container;
    NavBar* back_nav_bar;
    Widget* back_scene_window;
} SettingsFrame;

/* Everything of the frame, the scene manager over `scenes` with `context`; enters no scene. */
void settings_frame_alloc(SettingsFrame* frame, const SettingsFrameConfig* config, const Scene* const* scenes,
    uint32_t scene_count, void* context);
/* Leaves the current scene, then undoes the rest. */
void settings_frame_free(SettingsFrame* frame);
/* Runs the loop until Exit, with the frame's signal callback when configured. */
void settings_frame_run(SettingsFrame* frame);

/* Puts a whole record of the configured size (the GUI-side or service-side bound applies). */
bool settings_frame_post_event_record(SettingsFrame* frame, const void* record);

/* From the app thread: waits for room (the app thread drains the queue itself). */
void settings_frame_send_custom_event(SettingsFrame* frame, uint32_t event);
/* From the GUI thread or a service's: bounded; false (logged) when the queue stayed full. */
bool settings_frame_post_custom_event(SettingsFrame* frame, uint32_t event);
/* Back in the first scene: the settings menu, with the cursor on this app. */
void settings_frame_return_to_menu(SettingsFrame* frame);
/* Breadcrumbs on the back navigation bar, each under the GUI lock (app thread). */
void settings_frame_push_location(SettingsFrame* frame, const char* location);
void settings_frame_pop_location(SettingsFrame* frame);
