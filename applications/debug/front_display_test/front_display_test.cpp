/* The front display test: the pattern redrawn every 16 ms (so the animated and random ones
 * move), its name and colour on the back display. */
#include "front_display_test.h"

#include "flex_layout.h"
#include "gui.h"
#include "label.h"
#include "mivo/core/check.h"
#include "mivo/core/event_loop.h"
#include "mivo/core/log.h"
#include "mivo/core/message_queue.h"
#include "mivo/core/record.h"
#include "mivo_hal_display_power.h"

#define FRONT_DISPLAY_TEST_TAG "FrontDisplayTest"
#define FRONT_DISPLAY_TEST_QUEUE_LENGTH 16u
#define FRONT_DISPLAY_TEST_PERIOD_MS 16u
/* The GUI thread drops a key rather than wait long for room: the app thread may be waiting for
 * the GUI lock it holds. */
#define FRONT_DISPLAY_TEST_POST_TIMEOUT_MS 100u

namespace {

typedef enum : uint8_t {
    FrontDisplayTestAppEventNextPattern = 0,
    FrontDisplayTestAppEventPrevPattern = 1,
    FrontDisplayTestAppEventNextColor = 2,
    FrontDisplayTestAppEventPrevColor = 3,
    FrontDisplayTestAppEventDisplayPower = 4,
    FrontDisplayTestAppEventTick = 5,
    FrontDisplayTestAppEventExit = 6,
} FrontDisplayTestAppEvent;

typedef struct {
    MivoEventLoop* event_loop;
    MivoMessageQueue* queue;
    MivoEventLoopTimer* timer;
    Gui* gui;
    Canvas* canvas;
    FlexLayout* layout;
    Label* pattern_label;
    Label* color_label;
    uint32_t pattern;
    uint32_t color;
    bool display_off; /* the app switched the matrix's supply off */
} FrontDisplayTestApp;

bool post(FrontDisplayTestApp* app, FrontDisplayTestAppEvent event) {
    uint8_t value = event;
    if(mivo_message_queue_put(app->queue, &value, FRONT_DISPLAY_TEST_POST_TIMEOUT_MS) != MivoStatusOk) {
        MIVO_LOG_W(FRONT_DISPLAY_TEST_TAG, "Key dropped: the app is busy");
    }
    return true;
}

bool on_input(const InputEvent* event, void* context) {
    auto* app = static_cast<FrontDisplayTestApp*>(context);
    if(event->key == InputKeyStart && event->type == InputTypeLong) return post(app, FrontDisplayTestAppEventDisplayPower);
    if(event->type != InputTypeShort) return false;
    switch(event->key) {
    case InputKeyUp:
        return post(app, FrontDisplayTestAppEventPrevColor);
    case InputKeyDown:
        return post(app, FrontDisplayTestAppEventNextColor);
    case InputKeyOk:
    case InputKeyStart:
        return post(app, FrontDisplayTestAppEventNextPattern);
    case InputKeyBack:
        return post(app, FrontDisplayTestAppEventExit);
    default:
        return false;
    }
}

uint32_t step(uint32_t index, uint32_t count, bool forward) {
    return forward ? (index + 1) % count : (index + count - 1) % count;
}

void redraw(FrontDisplayTestApp* app) {
    const FrontDisplayTestPattern& pattern = front_display_test_pattern[app->pattern];
    const FrontDisplayTestColor& color = front_display_test_color[app->color];
    gui_lock(app->gui);
    canvas_draw_begin(app->canvas);
    canvas_clear(app->canvas);
    pattern.draw(app->canvas, GUI_FRONT_WIDTH, GUI_FRONT_HEIGHT, color.color);
    canvas_draw_end(app->canvas);
    label_set_text_fmt(app->pattern_label, "Pattern: %s", pattern.name);
    label_set_text_fmt(app->color_label, "Color: %s", color.name);
    gui_unlock(app->gui);
}

void on_event(FrontDisplayTestApp* app, FrontDisplayTestAppEvent event) {
    switch(event) {
    case FrontDisplayTestAppEventNextPattern:
    case FrontDisplayTestAppEventPrevPattern:
        app->pattern = step(app->pattern, front_display_test_pattern_count, event == FrontDisplayTestAppEventNextPattern);
        break;
    case FrontDisplayTestAppEventNextColor:
    case FrontDisplayTestAppEventPrevColor:
        app->color = step(app->color, front_display_test_color_count, event == FrontDisplayTestAppEventNextColor);
        break;
    case FrontDisplayTestAppEventDisplayPower:
        mivo_hal_display_power_disable();
        app->display_off = true;
        break;
    case FrontDisplayTestAppEventTick:
        break;
    case FrontDisplayTestAppEventExit:
        mivo_event_loop_stop(app->event_loop);
        return;
    }
    redraw(app);
}

void on_queue(MivoEventLoopObject object, void* context) {
    uint8_t event = 0;
    mivo_check(mivo_message_queue_get(static_cast<MivoMessageQueue*>(object), &event, 0) == MivoStatusOk);
    on_event(static_cast<FrontDisplayTestApp*>(context), FrontDisplayTestAppEvent(event));
}

void on_timer(void* context) {
    /* In place: a post from the app thread into its own full queue would wait for itself. */
    on_event(static_cast<FrontDisplayTestApp*>(context), FrontDisplayTestAppEventTick);
}

} // namespace

int32_t front_display_test_app(void* arg) {
    (void)arg;
    auto* app = new FrontDisplayTestApp{};
    app->event_loop = mivo_event_loop_alloc();
    app->queue = mivo_message_queue_alloc(FRONT_DISPLAY_TEST_QUEUE_LENGTH, sizeof(uint8_t));
    mivo_event_loop_subscribe_message_queue(app->event_loop, app->queue, MivoEventLoopEventIn, on_queue, app);
    app->timer = mivo_event_loop_timer_alloc(app->event_loop, on_timer, MivoEventLoopTimerTypePeriodic, app);
    app->gui = static_cast<Gui*>(mivo_record_open(GUI_RECORD));

    GuiLayer* layer = gui_get_layer(app->gui, GuiLayerIdMain);
    gui_lock(app->gui);
    app->canvas = canvas_alloc(gui_layer_get_root_widget(layer, GuiDisplayIdFront), GUI_FRONT_WIDTH, GUI_FRONT_HEIGHT);
    app->layout = flex_layout_alloc(gui_layer_get_root_widget(layer, GuiDisplayIdBack), FlexLayoutTypeColumn);
    Label* help = label_alloc(flex_layout_get_base(app->layout));
    label_set_text(help, "Start/Ok - change pattern\nEncoder - change color");
    app->pattern_label = label_alloc(flex_layout_get_base(app->layout));
    app->color_label = label_alloc(flex_layout_get_base(app->layout));
    gui_layer_add_input_callback(layer, on_input, app);
    gui_unlock(app->gui);
    redraw(app);
    mivo_event_loop_timer_start(app->timer, FRONT_DISPLAY_TEST_PERIOD_MS);

    mivo_event_loop_run(app->event_loop);

    /* The matrix is left as it was found: a supply this app switched off is switched on again,
     * or the front display would stay dark after the test. */
    if(app->display_off) mivo_hal_display_power_enable();
    gui_lock(app->gui);
    gui_layer_remove_input_callback(layer, on_input);
    canvas_free(app->canvas);
    flex_layout_free(app->layout);
    gui_unlock(app->gui);
    mivo_record_close(GUI_RECORD);
    mivo_event_loop_timer_free(app->timer);
    mivo_event_loop_unsubscribe(app->event_loop, app->queue);
    mivo_message_queue_free(app->queue);
    mivo_event_loop_free(app->event_loop);
    delete app;
    return 0;
}
