/* The back display test: the pattern on the System layer of the back display, redrawn every
 * 16 ms, and the grey and the pattern's name on the front display. */
#include "back_display_test.h"

#include "gui.h"
#include "label.h"
#include "mivo/core/check.h"
#include "mivo/core/event_loop.h"
#include "mivo/core/log.h"
#include "mivo/core/message_queue.h"
#include "mivo/core/record.h"

#define BACK_DISPLAY_TEST_TAG "BackDisplayTest"
#define BACK_DISPLAY_TEST_WIDTH 160u
#define BACK_DISPLAY_TEST_HEIGHT 80u
#define BACK_DISPLAY_TEST_QUEUE_LENGTH 16u
#define BACK_DISPLAY_TEST_PERIOD_MS 16u
/* The GUI thread drops a key rather than wait long for room: the app thread may be waiting for
 * the GUI lock it holds. */
#define BACK_DISPLAY_TEST_POST_TIMEOUT_MS 100u

namespace {

typedef enum : uint8_t {
    BackDisplayTestAppEventNextPattern = 0,
    BackDisplayTestAppEventPrevPattern = 1,
    BackDisplayTestAppEventNextColor = 2,
    BackDisplayTestAppEventPrevColor = 3,
    BackDisplayTestAppEventTick = 4,
    BackDisplayTestAppEventExit = 5,
} BackDisplayTestAppEvent;

typedef struct {
    MivoEventLoop* event_loop;
    MivoMessageQueue* queue;
    MivoEventLoopTimer* timer;
    Gui* gui;
    Canvas* canvas;
    Widget* window;
    Label* label;
    uint32_t pattern;
    uint32_t color;
} BackDisplayTestApp;

bool post(BackDisplayTestApp* app, BackDisplayTestAppEvent event) {
    uint8_t value = event;
    if(mivo_message_queue_put(app->queue, &value, BACK_DISPLAY_TEST_POST_TIMEOUT_MS) != MivoStatusOk) {
        MIVO_LOG_W(BACK_DISPLAY_TEST_TAG, "Key dropped: the app is busy");
    }
    return true;
}

bool on_input(const InputEvent* event, void* context) {
    auto* app = static_cast<BackDisplayTestApp*>(context);
    if(event->type != InputTypeShort) return false;
    switch(event->key) {
    case InputKeyUp:
        return post(app, BackDisplayTestAppEventPrevColor);
    case InputKeyDown:
        return post(app, BackDisplayTestAppEventNextColor);
    case InputKeyOk:
    case InputKeyStart:
        return post(app, BackDisplayTestAppEventNextPattern);
    case InputKeyBack:
        return post(app, BackDisplayTestAppEventExit);
    default:
        return false;
    }
}

uint32_t step(uint32_t index, uint32_t count, bool forward) {
    return forward ? (index + 1) % count : (index + count - 1) % count;
}

void redraw(BackDisplayTestApp* app) {
    const BackDisplayTestPattern& pattern = back_display_test_patterns[app->pattern];
    gui_lock(app->gui);
    canvas_draw_begin(app->canvas);
    canvas_clear(app->canvas);
    canvas_set_line_width(app->canvas, 1);
    pattern.draw(app->canvas, BACK_DISPLAY_TEST_WIDTH, BACK_DISPLAY_TEST_HEIGHT, app->color);
    canvas_draw_end(app->canvas);
    label_set_text_fmt(app->label, "Color: %.0f%%\nPattern: %s", double((15 - app->color) * 6.6666665f), pattern.name);
    gui_unlock(app->gui);
}

void on_event(BackDisplayTestApp* app, BackDisplayTestAppEvent event) {
    switch(event) {
    case BackDisplayTestAppEventNextPattern:
    case BackDisplayTestAppEventPrevPattern:
        app->pattern = step(app->pattern, back_display_test_pattern_count, event == BackDisplayTestAppEventNextPattern);
        break;
    case BackDisplayTestAppEventNextColor:
    case BackDisplayTestAppEventPrevColor:
        app->color = step(app->color, BACK_DISPLAY_TEST_COLOR_COUNT, event == BackDisplayTestAppEventNextColor);
        break;
    case BackDisplayTestAppEventTick:
        break;
    case BackDisplayTestAppEventExit:
        mivo_event_loop_stop(app->event_loop);
        return;
    }
    redraw(app);
}

void on_queue(MivoEventLoopObject object, void* context) {
    uint8_t event = 0;
    mivo_check(mivo_message_queue_get(static_cast<MivoMessageQueue*>(object), &event, 0) == MivoStatusOk);
    on_event(static_cast<BackDisplayTestApp*>(context), BackDisplayTestAppEvent(event));
}

void on_timer(void* context) {
    /* In place: a post from the app thread into its own full queue would wait for itself. */
    on_event(static_cast<BackDisplayTestApp*>(context), BackDisplayTestAppEventTick);
}

} // namespace

int32_t back_display_test(void* arg) {
    (void)arg;
    auto* app = new BackDisplayTestApp{};
    app->event_loop = mivo_event_loop_alloc();
    app->queue = mivo_message_queue_alloc(BACK_DISPLAY_TEST_QUEUE_LENGTH, sizeof(uint8_t));
    mivo_event_loop_subscribe_message_queue(app->event_loop, app->queue, MivoEventLoopEventIn, on_queue, app);
    app->timer = mivo_event_loop_timer_alloc(app->event_loop, on_timer, MivoEventLoopTimerTypePeriodic, app);
    app->gui = static_cast<Gui*>(mivo_record_open(GUI_RECORD));

    GuiLayer* main_layer = gui_get_layer(app->gui, GuiLayerIdMain);
    gui_lock(app->gui);
    app->canvas = canvas_alloc(gui_layer_get_root_widget(gui_get_layer(app->gui, GuiLayerIdSystem), GuiDisplayIdBack),
        BACK_DISPLAY_TEST_WIDTH, BACK_DISPLAY_TEST_HEIGHT);
    app->window = widget_alloc(gui_layer_get_root_widget(main_layer, GuiDisplayIdFront));
    app->label = label_alloc(app->window);
    gui_layer_add_input_callback(main_layer, on_input, app);
    gui_unlock(app->gui);
    redraw(app);
    mivo_event_loop_timer_start(app->timer, BACK_DISPLAY_TEST_PERIOD_MS);

    mivo_event_loop_run(app->event_loop);

    gui_lock(app->gui);
    gui_layer_remove_input_callback(main_layer, on_input);
    canvas_free(app->canvas);
    widget_free(app->window);
    gui_unlock(app->gui);
    mivo_record_close(GUI_RECORD);
    mivo_event_loop_timer_free(app->timer);
    mivo_event_loop_unsubscribe(app->event_loop, app->queue);
    mivo_message_queue_free(app->queue);
    mivo_event_loop_free(app->event_loop);
    delete app;
    return 0;
}
