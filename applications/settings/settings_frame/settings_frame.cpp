/*
 * Gives a settings app its common shell: a window on each display, a navigation bar, a scene
 * manager and an event loop fed by two queues. Back presses come from the GUI thread and events
 * from whichever thread posts them; both are only queued there and are handled on the thread that
 * runs the loop. The order of use is alloc, run, free. Widgets are touched only under the GUI
 * lock, and scene handlers are called from the queue callbacks without it.
 */
#include "settings_frame.h"

#include "back_display.h"

#include <cstring>

#include "front_display.h"
#include "mivo/core/check.h"
#include "mivo/core/log.h"
#include "mivo/core/record.h"
#include "mivo/core/thread.h"

#define TAG "SettingsFrame"

namespace {

// A configured size of 0 stands for a bare four-byte code.
uint32_t event_size(const SettingsFrame* frame) {
    return frame->config->event_size ? frame->config->event_size : uint32_t(sizeof(uint32_t));
}

/* A record of the queue's size holding only the code. */
struct EventRecord {
    alignas(8) uint8_t bytes[SETTINGS_FRAME_EVENT_SIZE_MAX];
};

// The code fills the first four bytes and the rest is zero, so a queue with larger records never
// receives stray stack contents.
EventRecord record_of(uint32_t code) {
    EventRecord record = {};
    memcpy(record.bytes, &code, sizeof(code));
    return record;
}

/* GUI thread, under the lock: only Short Back is taken, and only posted. */
bool on_gui_input(const InputEvent* event, void* context) {
    auto* frame = static_cast<SettingsFrame*>(context);
    if(event->key != InputKeyBack || event->type != InputTypeShort) return false;
    // The wait is bounded because this thread holds the GUI lock. If it waited without limit while
    // the app thread wanted that lock, the queue would never be emptied.
    if(mivo_message_queue_put(frame->input_queue, event, SETTINGS_FRAME_GUI_PUT_TIMEOUT_MS) != MivoStatusOk) {
        MIVO_LOG_E(TAG, "Input queue full, Back dropped");
    }
    // Back counts as taken even when it was dropped, so it does not go on to another handler.
    return true;
}

void on_input_queue(MivoEventLoopObject object, void* context) {
    auto* frame = static_cast<SettingsFrame*>(context);
    InputEvent event;
    while(mivo_message_queue_get(static_cast<MivoMessageQueue*>(object), &event, 0) == MivoStatusOk) {
        if(event.key == InputKeyBack && event.type == InputTypeShort) scene_manager_handle_back_event(frame->scene_manager);
    }
}

void on_event_queue(MivoEventLoopObject object, void* context) {
    auto* frame = static_cast<SettingsFrame*>(context);
    uint32_t code = 0;
    // Copies one whole record into the four-byte code, so this handler suits only queues of bare
    // codes. An app with larger records must supply event_queue_callback.
    while(mivo_message_queue_get(static_cast<MivoMessageQueue*>(object), &code, 0) == MivoStatusOk) {
        scene_manager_handle_custom_event(frame->scene_manager, code);
    }
}

/* Loader thread: records the signal only. */
bool on_signal(uint32_t signal, void* arg, void* context) {
    (void)arg;
    auto* frame = static_cast<SettingsFrame*>(context);
    if(signal == MivoSignalExit) {
        // Makes settings_frame_run return; the freeing is left to the app's own thread.
        mivo_event_loop_stop(frame->event_loop);
        return true;
    }
    if(signal == MivoSignalAboutToExit) {
        settings_frame_post_custom_event(frame, SETTINGS_APP_EVENT_ABOUT_TO_EXIT);
        return true;
    }
    return false;
}

} // namespace

void settings_frame_alloc(SettingsFrame* frame, const SettingsFrameConfig* config, const Scene* const* scenes,
    uint32_t scene_count, void* context) {
    mivo_check(frame && config && scenes);
    *frame = SettingsFrame{};
    // Only the pointer is kept, so the config must outlive the frame.
    frame->config = config;
    frame->event_loop = mivo_event_loop_alloc();
    frame->input_queue = mivo_message_queue_alloc(config->input_depth, sizeof(InputEvent));
    // Has to hold before the queue is made: record_of builds its records in a buffer of this
    // maximum size, and a larger queue item would be read past its end.
    mivo_check(config->event_size <= SETTINGS_FRAME_EVENT_SIZE_MAX);
    frame->event_queue = mivo_message_queue_alloc(config->event_depth, event_size(frame));
    frame->scene_manager = scene_manager_alloc(scenes, scene_count, context);
    frame->desktop = static_cast<Desktop*>(mivo_record_open(DESKTOP_RECORD));
    frame->gui = static_cast<Gui*>(mivo_record_open(GUI_RECORD));
    frame->front_display = mivo_record_open(FRONT_DISPLAY_RECORD);
    frame->back_display = mivo_record_open(BACK_DISPLAY_RECORD);

    gui_lock(frame->gui);
    GuiLayer* layer = gui_get_layer(frame->gui, GuiLayerIdMain);
    // Back can arrive as soon as the lock is released. The input queue exists by then and holds
    // the press until the loop runs.
    gui_layer_add_input_callback(layer, on_gui_input, frame);
    frame->front_scene_window = widget_alloc(gui_layer_get_root_widget(layer, GuiDisplayIdFront));
    frame->back_container = flex_layout_alloc(gui_layer_get_root_widget(layer, GuiDisplayIdBack), FlexLayoutTypeColumn);
    frame->back_nav_bar = nav_bar_alloc(flex_layout_get_base(frame->back_container));
    nav_bar_set_header_image(frame->back_nav_bar, SETTINGS_FRAME_NAV_BAR_IMAGE);
    if(config->header_text) nav_bar_set_header_text(frame->back_nav_bar, config->header_text);
    nav_bar_push_location(frame->back_nav_bar, config->location);
    Widget* bar = nav_bar_get_base(frame->back_nav_bar);
    widget_set_height(bar, 16);
    widget_set_padding(bar, 1, 0, 0, 2);
    frame->back_scene_window = widget_alloc(flex_layout_get_base(frame->back_container));
    // The scene window takes the height that the 16-pixel bar leaves in the column.
    flex_layout_set_child_widget_grow(frame->back_container, frame->back_scene_window, 1);
    gui_unlock(frame->gui);

    mivo_event_loop_subscribe_message_queue(frame->event_loop, frame->input_queue, MivoEventLoopEventIn,
        on_input_queue, frame);
    // The app's callback gets the app's context, while the default one gets the frame. Just one of
    // them is subscribed, so each code is read once.
    if(config->event_queue_callback) {
        mivo_event_loop_subscribe_message_queue(frame->event_loop, frame->event_queue, MivoEventLoopEventIn,
            config->event_queue_callback, context);
    } else {
        mivo_event_loop_subscribe_message_queue(frame->event_loop, frame->event_queue, MivoEventLoopEventIn,
            on_event_queue, frame);
    }
}

void settings_frame_run(SettingsFrame* frame) {
    MivoThread* thread = mivo_thread_get_current();
    // Must run on the app's own thread, since the callback is set on the current one.
    if(frame->config->own_signal_callback) mivo_thread_set_signal_callback(thread, on_signal, frame);
    mivo_event_loop_run(frame->event_loop);
    // Removed before the caller frees the frame, so a late signal cannot reach a dead pointer.
    mivo_thread_set_signal_callback(thread, nullptr, nullptr);
}

// Call after settings_frame_run has returned and once nothing else can post. The scene manager
// goes first, while the windows and queues its scenes use still exist.
void settings_frame_free(SettingsFrame* frame) {
    scene_manager_free(frame->scene_manager);
    gui_lock(frame->gui);
    // Removed under the lock and before the input queue is freed, so on_gui_input cannot put into
    // a queue that is gone.
    gui_layer_remove_input_callback(gui_get_layer(frame->gui, GuiLayerIdMain), on_gui_input);
    widget_free(frame->front_scene_window);
    // Takes the navigation bar and the back scene window with it, as both are its children.
    flex_layout_free(frame->back_container);
    gui_unlock(frame->gui);
    mivo_record_close(DESKTOP_RECORD);
    mivo_record_close(GUI_RECORD);
    mivo_record_close(FRONT_DISPLAY_RECORD);
    mivo_record_close(BACK_DISPLAY_RECORD);
    // The loop must let go of the queues before they are freed.
    mivo_event_loop_unsubscribe(frame->event_loop, frame->input_queue);
    mivo_event_loop_unsubscribe(frame->event_loop, frame->event_queue);
    mivo_message_queue_free(frame->input_queue);
    mivo_message_queue_free(frame->event_queue);
    mivo_event_loop_free(frame->event_loop);
}

// Waits for room as long as it takes. Do not call it from the loop's own thread: with a full
// queue, that thread would wait for itself.
void settings_frame_send_custom_event(SettingsFrame* frame, uint32_t event) {
    mivo_check(frame);
    const EventRecord record = record_of(event);
    mivo_check(mivo_message_queue_put(frame->event_queue, record.bytes, MivoWaitForever) == MivoStatusOk);
}

// The record must be as long as the configured event size and begin with the four-byte code, which
// the log line reads back. False means that the event was dropped after a bounded wait.
bool settings_frame_post_event_record(SettingsFrame* frame, const void* record) {
    mivo_check(frame && record);
    if(mivo_message_queue_put(frame->event_queue, record, SETTINGS_FRAME_GUI_PUT_TIMEOUT_MS) == MivoStatusOk) return true;
    uint32_t code = 0;
    memcpy(&code, record, sizeof(code));
    MIVO_LOG_E(TAG, "Event queue full, event %lu dropped", (unsigned long)code);
    return false;
}

bool settings_frame_post_custom_event(SettingsFrame* frame, uint32_t event) {
    mivo_check(frame);
    const EventRecord record = record_of(event);
    return settings_frame_post_event_record(frame, record.bytes);
}

// Passes the app's id along as the argument for the menu app.
void settings_frame_return_to_menu(SettingsFrame* frame) {
    desktop_replace_current_app(frame->desktop, SETTINGS_MENU_APP, frame->config->app_id);
}

// Takes the GUI lock itself. Pair it with settings_frame_pop_location, or the added location stays
// in the bar.
void settings_frame_push_location(SettingsFrame* frame, const char* location) {
    mivo_check(frame && location);
    gui_lock(frame->gui);
    nav_bar_push_location(frame->back_nav_bar, location);
    gui_unlock(frame->gui);
}

void settings_frame_pop_location(SettingsFrame* frame) {
    mivo_check(frame);
    gui_lock(frame->gui);
    nav_bar_pop_location(frame->back_nav_bar);
    gui_unlock(frame->gui);
}
