/* The input test: a pointer to the back display on the front, and on the back the counters, the
 * switch position and how to leave (a long Back; a short one resets the counters). */
#include "input_test.h"

#include "desktop.h"
#include "gui.h"
#include "label.h"
#include "mivo/core/check.h"
#include "mivo/core/event_loop.h"
#include "mivo/core/log.h"
#include "mivo/core/message_queue.h"
#include "mivo/core/record.h"

#define INPUT_TEST_TAG "InputTest"
#define INPUT_TEST_QUEUE_LENGTH 16u
/* The GUI thread gives up on a full queue after this long (the app thread may be waiting for
 * the GUI lock it holds) and drops the key. */
#define INPUT_TEST_POST_TIMEOUT_MS 100u

namespace {

typedef enum : uint8_t {
    InputTestAppEventExit = 0,
    InputTestAppEventKeyStateChanged = 1,
} InputTestAppEventType;

typedef struct {
    InputTestAppEventType type;
    // An InputKey squeezed into a byte and cast back in on_queue(), so the key values must fit in
    // 8 bits.
    uint8_t key;
} InputTestAppEvent;

typedef struct {
    MivoEventLoop* event_loop;
    MivoMessageQueue* queue;
    Gui* gui;
    Desktop* desktop;
    Label* front_label;
    Widget* window;
    Label* content;
    InputTestAppModel model;
} InputTestApp;

// Hands a key from the input callback to the app thread through the queue. It returns true even if
// the key was dropped, so the key counts as handled either way.
bool post(InputTestApp* app, InputTestAppEventType type, InputKey key) {
    InputTestAppEvent event = {type, uint8_t(key)};
    if(mivo_message_queue_put(app->queue, &event, INPUT_TEST_POST_TIMEOUT_MS) != MivoStatusOk) {
        MIVO_LOG_W(INPUT_TEST_TAG, "Key dropped: the app is busy");
    }
    return true;
}

bool on_input(const InputEvent* event, void* context) {
    auto* app = static_cast<InputTestApp*>(context);
    // The long Back has to be picked out by type: a short Back falls through to the next line and
    // becomes a key event, which resets the model.
    if(event->key == InputKeyBack && event->type == InputTypeLong) return post(app, InputTestAppEventExit, event->key);
    if(event->type == InputTypeShort) return post(app, InputTestAppEventKeyStateChanged, event->key);
    return false;
}

// Builds the text before taking the lock, so that the GUI is held up just for the label change.
// The caller must not hold the lock already.
void show_model(InputTestApp* app) {
    std::string text = input_test_model_text(app->model);
    gui_lock(app->gui);
    label_set_text(app->content, text.c_str());
    gui_unlock(app->gui);
}

void on_queue(MivoEventLoopObject object, void* context) {
    auto* app = static_cast<InputTestApp*>(context);
    InputTestAppEvent event;
    // The loop calls this when the queue has a message, and nothing else reads the queue, so a
    // timeout of 0 is enough and an empty queue would be a programming error.
    mivo_check(mivo_message_queue_get(static_cast<MivoMessageQueue*>(object), &event, 0) == MivoStatusOk);
    if(event.type == InputTestAppEventExit) {
        // Keys still queued behind the exit are not processed.
        mivo_event_loop_stop(app->event_loop);
        return;
    }
    // The model is changed and read on the app thread alone, so it needs no lock of its own.
    input_test_model_apply(&app->model, InputKey(event.key));
    show_model(app);
}

// The caller must hold the GUI lock. The returned pointer is kept just for labels that are changed
// or freed later; the title and the hint on the back are not.
Label* aligned_label(Widget* parent, const char* text, Align align) {
    Label* label = label_alloc(parent);
    label_set_text(label, text);
    widget_set_align(label_get_base(label), align);
    return label;
}

} // namespace

int32_t input_test_app(void* arg) {
    (void)arg;
    auto* app = new InputTestApp{};
    // The zeros from the allocation are not enough: switch_pos has to be -1 for "not moved yet",
    // as 0 would be taken for a key.
    input_test_model_reset(&app->model);
    app->event_loop = mivo_event_loop_alloc();
    app->queue = mivo_message_queue_alloc(INPUT_TEST_QUEUE_LENGTH, sizeof(InputTestAppEvent));
    // Queue and subscription exist before on_input() is added, since that callback posts to the
    // queue straight away.
    mivo_event_loop_subscribe_message_queue(app->event_loop, app->queue, MivoEventLoopEventIn, on_queue, app);
    app->gui = static_cast<Gui*>(mivo_record_open(GUI_RECORD));
    app->desktop = static_cast<Desktop*>(mivo_record_open(DESKTOP_RECORD));
    // Without the pin, moving the switch could take the app off the screen instead of being shown
    // by it. The pin is undone after the loop.
    desktop_pin_current_app(app->desktop, true);

    GuiLayer* layer = gui_get_layer(app->gui, GuiLayerIdMain);
    gui_lock(app->gui);
    app->front_label = aligned_label(gui_layer_get_root_widget(layer, GuiDisplayIdFront), "Look at back display",
        AlignCenter);
    app->window = widget_alloc(gui_layer_get_root_widget(layer, GuiDisplayIdBack));
    aligned_label(app->window, "Input Test", AlignTopMid);
    app->content = aligned_label(app->window, "", AlignLeftMid);
    label_set_line_spacing(app->content, 2);
    aligned_label(app->window, "Hold 'Back' to exit", AlignBottomRight);
    gui_layer_add_input_callback(layer, on_input, app);
    gui_unlock(app->gui);
    // Called after the unlock because show_model() takes the lock itself. It fills the empty
    // content label before the first key.
    show_model(app);

    mivo_event_loop_run(app->event_loop);

    desktop_pin_current_app(app->desktop, false);
    gui_lock(app->gui);
    // Removed first, so that no key can be posted to the queue once it is freed below.
    gui_layer_remove_input_callback(layer, on_input);
    widget_free(app->window);
    // Freed on its own, because it hangs on the front display's root widget and not on the window.
    label_free(app->front_label);
    gui_unlock(app->gui);
    mivo_record_close(DESKTOP_RECORD);
    mivo_record_close(GUI_RECORD);
    // The loop must let go of the queue before the queue is freed, and the loop itself goes last.
    mivo_event_loop_unsubscribe(app->event_loop, app->queue);
    mivo_message_queue_free(app->queue);
    mivo_event_loop_free(app->event_loop);
    delete app;
    return 0;
}
