/* The Zolt app's frame: its start and end, its loop over three queues, and its blocking API. */
#include <cstring>

#include "flex_layout.h"
#include "mivo/core/check.h"
#include "mivo/core/kernel.h"
#include "mivo/core/log.h"
#include "mivo/core/record.h"
#include "zolt_app_i.h"

namespace {

constexpr uint32_t kInputQueueSize = 8;
constexpr uint32_t kEventQueueSize = 8;

/* On the GUI thread: only short Backs are the app's own; every scene has its own callback for
 * the rest. Never waits: the app thread may be waiting for the GUI lock. */
bool on_input(const InputEvent* event, void* context) {
    auto* app = static_cast<ZoltApp*>(context);
    if(event->type != InputTypeShort || event->key != InputKeyBack) return false;
    // A zero timeout keeps the GUI thread from blocking. A dropped Back still returns true, just
    // like a queued one.
    if(mivo_message_queue_put(app->input_queue, event, 0) != MivoStatusOk) {
        MIVO_LOG_W(ZOLT_TAG, "Input queue full, Back dropped");
    }
    return true;
}

// Carries on with the Back on the app's thread. The event's content needs no check, since on_input
// queues nothing but short Backs.
void on_input_queue(MivoEventLoopObject object, void* context) {
    auto* app = static_cast<ZoltApp*>(context);
    InputEvent event;
    if(mivo_message_queue_get(static_cast<MivoMessageQueue*>(object), &event, 0) != MivoStatusOk) return;
    scene_manager_handle_back_event(app->scene_manager);
}

void on_event_queue(MivoEventLoopObject object, void* context) {
    auto* app = static_cast<ZoltApp*>(context);
    uint32_t event;
    // The loop has already reported a message, so there is no reason to wait; if none is there the
    // call simply ends.
    if(mivo_message_queue_get(static_cast<MivoMessageQueue*>(object), &event, 0) != MivoStatusOk) return;
    scene_manager_handle_custom_event(app->scene_manager, event);
}

void handle_api_message(ZoltApp* app, const ZoltApiMessage& message) {
    switch(message.type) {
    case ZoltApiMessageTypeSetConfig:
        // The pointer leads to the caller's own configuration. It stays valid because that caller
        // is blocked until on_api_queue unlocks it.
        app->config = *message.data;
        zolt_apply_app_config(app);
        break;
    case ZoltApiMessageTypeShowTimer:
        // On the timer scene there is nothing to do. Otherwise the flag is raised before the
        // switch, so it is already set when the next scene starts.
        if(scene_manager_get_current_scene_id(app->scene_manager) != ZoltAppSceneIdTimer) {
            app->show_timer_requested = true;
            scene_manager_next_scene(app->scene_manager, ZoltAppSceneIdShowTimer);
        }
        break;
    case ZoltApiMessageTypeRequestExit:
        if(app->run_mode == ZoltAppRunModeTimer) {
            zolt_exit(app);
        } else {
            // Handed straight to the scene manager, not through the event queue, so it cannot be
            // dropped and is handled before the caller is released.
            scene_manager_handle_custom_event(app->scene_manager, ZoltCustomEventReturnToStart);
        }
        break;
    default: mivo_crash("Invalid ZoltApiMessageType value");
    }
}

void on_api_queue(MivoEventLoopObject object, void* context) {
    auto* app = static_cast<ZoltApp*>(context);
    ZoltApiMessage message;
    if(mivo_message_queue_get(static_cast<MivoMessageQueue*>(object), &message, 0) != MivoStatusOk) return;
    handle_api_message(app, message);
    // Comes last, because unlocking lets the caller return and free both the lock and its
    // configuration.
    mivo_api_lock_unlock(message.lock);
}

/* Answers every caller still waiting, without acting: the app is going away. */
void drain_api_queue(ZoltApp* app) {
    ZoltApiMessage message;
    while(mivo_message_queue_get(app->api_queue, &message, 0) == MivoStatusOk) mivo_api_lock_unlock(message.lock);
}

// The caller holds the GUI lock and has set the preset id, which selects the header picture.
void build_furniture(ZoltApp* app) {
    GuiLayer* layer = gui_get_layer(app->gui, GuiLayerIdMain);
    Widget* front_root = gui_layer_get_root_widget(layer, GuiDisplayIdFront);
    Widget* back_root = gui_layer_get_root_widget(layer, GuiDisplayIdBack);

    app->front_window = widget_alloc(front_root);

    FlexLayout* column = flex_layout_alloc(back_root, FlexLayoutTypeColumn);
    flex_layout_set_spacing(column, 2);
    app->back_container = flex_layout_get_base(column);
    app->nav_bar = nav_bar_alloc(app->back_container);
    Widget* bar = nav_bar_get_base(app->nav_bar);
    widget_set_height(bar, 20);
    widget_set_padding(bar, 2, 2, 0, 0);
    flex_layout_set_child_widget_grow(column, bar, 0);
    nav_bar_set_header_image(app->nav_bar, zolt_get_global_preset(app)->header_img_path);
    app->back_window = widget_alloc(app->back_container);
    // The bar keeps its height of 20 with grow 0, and the window takes the remaining height with
    // grow 1.
    flex_layout_set_child_widget_grow(column, app->back_window, 1);

    // Created after the front window on the same root, so it is drawn above it.
    app->transition_overlay = transition_overlay_alloc(front_root);
    transition_overlay_set_pressed_widget(app->transition_overlay, app->front_window);

    app->timer_card = mirror_card_alloc(back_root);
    mirror_card_set_header_text(app->timer_card, "ACTIVE");
    mirror_card_set_footer_secondary_text(app->timer_card, "LEFT");
    Widget* card = mirror_card_get_base(app->timer_card);
    widget_set_align(card, AlignCenter);
    widget_set_margin(card, 0, 0, 2, 2);
    widget_set_visible(card, false);
}

// Children go before their container, and the overlay before the front window it refers to. The
// caller holds the GUI lock.
void free_furniture(ZoltApp* app) {
    mirror_card_free(app->timer_card);
    transition_overlay_free(app->transition_overlay);
    nav_bar_free(app->nav_bar);
    widget_free(app->back_window);
    widget_free(app->back_container);
    widget_free(app->front_window);
}

// Null arguments contain no word, and a match may be anywhere in the text, so "custom timer"
// selects both the slot and the run mode.
bool args_contain(const char* args, const char* word) {
    return args != nullptr && strstr(args, word) != nullptr;
}

} // namespace

int32_t zolt_app(void* args) {
    const char* text = static_cast<const char*>(args);
    auto* app = new ZoltApp{};
    app->event_loop = mivo_event_loop_alloc();
    app->input_queue = mivo_message_queue_alloc(kInputQueueSize, sizeof(InputEvent));
    app->event_queue = mivo_message_queue_alloc(kEventQueueSize, sizeof(uint32_t));
    // Holds one message: further callers wait in the put until the app's thread takes it.
    app->api_queue = mivo_message_queue_alloc(1, sizeof(ZoltApiMessage));
    app->scene_manager = scene_manager_alloc(zolt_scenes, ZoltAppSceneIdCount, app);
    app->zolt_timer = static_cast<ZoltTimer*>(mivo_record_open(ZOLT_TIMER_RECORD));
    app->front_display = static_cast<FrontDisplaySrv*>(mivo_record_open(FRONT_DISPLAY_RECORD));
    app->audio = static_cast<Audio*>(mivo_record_open(RECORD_AUDIO));
    app->gui = static_cast<Gui*>(mivo_record_open(GUI_RECORD));
    app->updater = static_cast<Updater*>(mivo_record_open(RECORD_UPDATER));
    app->loader = static_cast<Loader*>(mivo_record_open(LOADER_RECORD));
    app->theme = zolt_theme_alloc_default();

    if(args_contain(text, "timer")) app->run_mode = ZoltAppRunModeTimer;
    app->preset_id = args_contain(text, "custom") ? ZoltAppPresetIdCustom : ZoltAppPresetIdZolt;

    // The input callback may run as soon as the lock is released. Backs that arrive before the
    // loop starts wait in the queue.
    gui_lock(app->gui);
    gui_layer_add_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), on_input, app);
    build_furniture(app);
    gui_unlock(app->gui);

    mivo_event_loop_subscribe_message_queue(app->event_loop, app->input_queue, MivoEventLoopEventIn,
        on_input_queue, app);
    mivo_event_loop_subscribe_message_queue(app->event_loop, app->event_queue, MivoEventLoopEventIn,
        on_event_queue, app);
    mivo_event_loop_subscribe_message_queue(app->event_loop, app->api_queue, MivoEventLoopEventIn, on_api_queue,
        app);

    // In timer mode no scene is opened here; the first one comes with a request such as
    // zolt_show_timer.
    if(app->run_mode == ZoltAppRunModeNormal) scene_manager_next_scene(app->scene_manager, ZoltAppSceneIdStart);

    audio_enable(app->audio);
    // Published only once the queues, furniture and subscriptions exist, because a caller may send
    // a request immediately. The loop below then runs until zolt_exit stops it.
    mivo_record_create(ZOLT_APP_RECORD, app);
    mivo_event_loop_run(app->event_loop);

    /* Callers that opened the record keep it from going; each may be waiting for an answer. */
    while(!mivo_record_destroy(ZOLT_APP_RECORD)) {
        // A caller blocked on its request cannot close the record, so destroying would fail
        // forever without these answers. The short delay gives it time to run and close.
        drain_api_queue(app);
        mivo_delay_ms(1);
    }
    drain_api_queue(app);
    audio_disable(app->audio);
    zolt_timer_stop(app->zolt_timer);
    // Lifts any blanking set during the run, which would otherwise outlast the app.
    front_display_set_blanked(app->front_display, false);
    // Goes before the furniture and the records, which the scenes reach through the app.
    scene_manager_free(app->scene_manager);

    gui_lock(app->gui);
    // Removed under the lock and before the queues are freed, so that no later Back is put into a
    // freed queue.
    gui_layer_remove_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), on_input);
    free_furniture(app);
    gui_unlock(app->gui);

    // Records are closed in the reverse order of opening.
    mivo_record_close(LOADER_RECORD);
    mivo_record_close(RECORD_UPDATER);
    mivo_record_close(GUI_RECORD);
    mivo_record_close(RECORD_AUDIO);
    mivo_record_close(FRONT_DISPLAY_RECORD);
    mivo_record_close(ZOLT_TIMER_RECORD);
    // Each queue leaves the loop before it is freed, and the loop goes after all of them.
    mivo_event_loop_unsubscribe(app->event_loop, app->api_queue);
    mivo_event_loop_unsubscribe(app->event_loop, app->event_queue);
    mivo_event_loop_unsubscribe(app->event_loop, app->input_queue);
    mivo_message_queue_free(app->api_queue);
    mivo_message_queue_free(app->event_queue);
    mivo_message_queue_free(app->input_queue);
    mivo_event_loop_free(app->event_loop);
    zolt_theme_free(app->theme);
    delete app;
    return 0;
}

namespace {

// Sends one request and blocks until the app's thread has handled it or drained it on exit. It
// must not be called on the app's thread, which would wait for itself, nor with the GUI lock held,
// because handling a configuration may need that lock. The queue copies the message, while the
// lock inside it is shared, and is freed here after the wait.
void call(ZoltApp* app, ZoltApiMessageType type, const ZoltAppConfig* config) {
    mivo_check(app != nullptr);
    ZoltApiMessage message = {type, config, mivo_api_lock_alloc_locked()};
    mivo_check(mivo_message_queue_put(app->api_queue, &message, MivoWaitForever) == MivoStatusOk);
    mivo_api_lock_wait_unlock_and_free(message.lock);
}

} // namespace

void zolt_set_config(ZoltApp* app, const ZoltAppConfig* config) {
    // Checked here because call() accepts a null configuration for the other requests.
    mivo_check(config != nullptr);
    call(app, ZoltApiMessageTypeSetConfig, config);
}

void zolt_show_timer(ZoltApp* app) {
    call(app, ZoltApiMessageTypeShowTimer, nullptr);
}

// In timer mode this returns once the loop has been told to stop; the app's cleanup may still be
// running.
void zolt_request_exit(ZoltApp* app) {
    call(app, ZoltApiMessageTypeRequestExit, nullptr);
}
