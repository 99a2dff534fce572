/* The canvas app's life: its record and queue, the requests it serves one per wake-up, and its
 * end, which answers every request still queued. */
#include "canvas_app_i.h"

#include <cstring>

#include "mivo/core/check.h"
#include "mivo/core/kernel.h"
#include "mivo/core/log.h"
#include "mivo/core/record.h"

namespace {

// Serves client requests on the app's own thread. A calling function packs its request into an
// event with its own copies of the id and elements, queues it and sleeps on a lock. The event loop
// takes one event per callback, applies it to the widget map, frees the copies, writes the result
// and releases the lock, so the map and the current client id are touched by the canvas thread
// alone. The record is published once set-up is complete and withdrawn before anything a caller
// could reach is freed.
char* copy_id(const char* text) {
    return text ? strcpy(new char[strlen(text) + 1], text) : nullptr;
}

void free_request(CanvasAppQueueEvent* event) {
    delete[] event->app_id;
    if(event->elements) canvas_elements_array_free(event->elements);
    event->app_id = nullptr;
    event->elements = nullptr;
}

// The result is written before the unlock: event->result points into the waiting caller's stack
// frame, which may be gone, together with the lock, as soon as the caller wakes.
void answer(CanvasAppQueueEvent* event, CanvasResult result) {
    *event->result = result;
    mivo_api_lock_unlock(event->lock);
}

void take_client(CanvasApp* app, const char* app_id) {
    if(app->app_id != nullptr && strcmp(app->app_id, app_id) == 0) return;
    /* A client replaces the elements of any other. */
    if(app->app_id != nullptr) canvas_app_destroy_all_widgets(app);
    delete[] app->app_id;
    // The app needs its own copy, as free_request deletes the event's string once the request is
    // served.
    app->app_id = copy_id(app_id);
}

bool handle_update(CanvasApp* app, CanvasAppQueueEvent* event) {
    take_client(app, event->app_id);
    loader_set_priority(app->loader, *event->priority);
    bool applied = true;
    // Elements applied before a failing one stay on show: if the second of three is refused, the
    // first remains, the third is not tried and the caller gets CanvasResultRefused.
    for(size_t i = 0; i < canvas_elements_array_size(event->elements); i++) {
        if(!canvas_app_apply_element(app, canvas_elements_array_get(event->elements, i))) {
            applied = false;
            break;
        }
    }
    // Runs once for the whole batch, also after a failure. Between elements it could find the map
    // empty for a moment and stop the loop too early.
    canvas_app_after_change(app);
    return applied;
}

bool handle_clear(CanvasApp* app, CanvasAppQueueEvent* event) {
    // Refused only when both ids are set and differ: with "a" on show, a Clear for "b" fails,
    // while one for "a" or for NULL goes through.
    if(event->app_id != nullptr && app->app_id != nullptr && strcmp(event->app_id, app->app_id) != 0) return false;
    canvas_app_destroy_all_widgets(app);
    canvas_app_after_change(app);
    mivo_event_loop_stop(app->event_loop);
    loader_set_priority(app->loader, 0);
    return true;
}

void on_queue(MivoEventLoopObject object, void* context) {
    auto* app = static_cast<CanvasApp*>(context);
    CanvasAppQueueEvent event;
    if(mivo_message_queue_get(static_cast<MivoMessageQueue*>(object), &event, 0) != MivoStatusOk) return;
    bool done = event.type == CanvasAppEventUpdate ? handle_update(app, &event) : handle_clear(app, &event);
    free_request(&event);
    answer(&event, done ? CanvasResultDone : CanvasResultRefused);
}

/* A short Back ends the app; never consumed, so the layers below see it too. */
bool on_input(const InputEvent* event, void* context) {
    auto* app = static_cast<CanvasApp*>(context);
    if(event->key == InputKeyBack && event->type == InputTypeShort) mivo_event_loop_stop(app->event_loop);
    return false;
}

/* Requests posted after the loop stopped (or while the record waits for its last holder) are
 * answered at once, so that no caller waits for ever; a caller may start the app anew. */
void answer_queued(CanvasApp* app) {
    CanvasAppQueueEvent event;
    while(mivo_message_queue_get(app->event_queue, &event, 0) == MivoStatusOk) {
        MIVO_LOG_W(CANVAS_TAG, "Request after the end refused");
        free_request(&event);
        answer(&event, CanvasResultEnded);
    }
}

CanvasResult post_and_wait(CanvasApp* canvas, CanvasAppQueueEvent* event) {
    CanvasResult result = CanvasResultEnded;
    event->lock = mivo_api_lock_alloc_locked();
    event->result = &result;
    mivo_check(mivo_message_queue_put(canvas->event_queue, event, MivoWaitForever) == MivoStatusOk);
    mivo_api_lock_wait_unlock_and_free(event->lock);
    return result;
}

} // namespace

CanvasResult canvas_show_elements(CanvasApp* canvas, const char* app_id, size_t priority,
    const CanvasElementsArray* elements) {
    mivo_check(canvas && app_id && elements);
    CanvasAppQueueEvent event = {};
    event.type = CanvasAppEventUpdate;
    event.app_id = copy_id(app_id);
    // The address of a parameter is enough here, as post_and_wait keeps this frame alive until the
    // request is answered.
    event.priority = &priority;
    event.elements = canvas_elements_array_clone(elements);
    return post_and_wait(canvas, &event);
}

bool canvas_delete_elements(CanvasApp* canvas, const char* app_id) {
    mivo_check(canvas);
    CanvasAppQueueEvent event = {};
    event.type = CanvasAppEventClear;
    event.app_id = copy_id(app_id);
    // A refused request and one caught by the app's end both come out as false.
    return post_and_wait(canvas, &event) == CanvasResultDone;
}

int32_t canvas_app(void* args) {
    (void)args;
    CanvasApp app = {};
    app.event_loop = mivo_event_loop_alloc();
    app.event_queue = mivo_message_queue_alloc(CANVAS_QUEUE_LENGTH, sizeof(CanvasAppQueueEvent));
    mivo_event_loop_subscribe_message_queue(app.event_loop, app.event_queue, MivoEventLoopEventIn, on_queue, &app);
    app.widgets = new std::map<std::string, CanvasWidget*>();
    app.gui = static_cast<Gui*>(mivo_record_open(GUI_RECORD));
    app.loader = static_cast<Loader*>(mivo_record_open(LOADER_RECORD));
    GuiLayer* layer = gui_get_layer(app.gui, GuiLayerIdMain);

    gui_lock(app.gui);
    gui_layer_add_input_callback(layer, on_input, &app);
    app.display_mirror = display_mirror_alloc(gui_layer_get_root_widget(layer, GuiDisplayIdBack));
    gui_unlock(app.gui);
    loader_set_priority(app.loader, 0);
    // Published last, so that a client finding the record meets a queue, GUI and loader that are
    // ready.
    mivo_record_create(CANVAS_RECORD, &app);

    mivo_event_loop_run(app.event_loop);

    /* A holder may be about to post; what it posts meanwhile is answered. */
    answer_queued(&app);
    // The record points at `app` on this stack, so the function must not go on while a holder
    // remains. The queue is drained after each failed try, because a holder blocked in
    // post_and_wait could not give the record back.
    while(!mivo_record_destroy(CANVAS_RECORD)) {
        mivo_delay_ms(1);
        answer_queued(&app);
    }
    // Catches a request posted between the last drain and the destroy that succeeded.
    answer_queued(&app);
    // Comes before the loop is freed, since the widgets' timers were allocated on it, and outside
    // the GUI lock, which canvas_app_free_widget takes itself.
    canvas_app_destroy_all_widgets(&app);
    gui_lock(app.gui);
    gui_layer_remove_input_callback(layer, on_input);
    display_mirror_free(app.display_mirror);
    gui_unlock(app.gui);
    mivo_record_close(LOADER_RECORD);
    mivo_record_close(GUI_RECORD);
    delete app.widgets;
    delete[] app.app_id;
    mivo_event_loop_unsubscribe(app.event_loop, app.event_queue);
    mivo_message_queue_free(app.event_queue);
    mivo_event_loop_free(app.event_loop);
    return 0;
}
