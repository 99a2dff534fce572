/* The light sensor test: five labels in a column, read every 16 ms, and the light level the
 * sensor service publishes. */
#include "light_sensor_test.h"

#include "flex_layout.h"
#include "gui.h"
#include "label.h"
#include "light_sensor.h"
#include "mivo/core/check.h"
#include "mivo/core/event_loop.h"
#include "mivo/core/log.h"
#include "mivo/core/message_queue.h"
#include "mivo/core/pubsub.h"
#include "mivo/core/record.h"

#define LIGHT_SENSOR_TEST_TAG "LightSensorTest"
#define LIGHT_SENSOR_TEST_QUEUE_LENGTH 16u
#define LIGHT_SENSOR_TEST_PERIOD_MS 16u
/* Neither the GUI thread nor the sensor's thread waits long for room in the queue: the app
 * thread may be waiting for the GUI lock. A dropped level comes again with the next change. */
#define LIGHT_SENSOR_TEST_POST_TIMEOUT_MS 100u

namespace {

typedef enum : uint8_t {
    LightSensorTestAppEventExit = 0,
    LightSensorTestAppEventLightLevelUpdate = 1,
} LightSensorTestAppEventType;

typedef struct {
    LightSensorTestAppEventType type;
    // Has a meaning just for a level update; the exit event carries 0.
    uint8_t light_level;
} LightSensorTestAppEvent;

// Indexes into labels, in the order of the column from top to bottom. LabelCount must stay last,
// as it sizes the array.
enum { Label600, Label840, LabelLuxInstant, LabelLuxMean, LabelLevel, LabelCount };

typedef struct {
    MivoEventLoop* event_loop;
    MivoMessageQueue* queue;
    MivoEventLoopTimer* timer;
    MivoPubSub* light_events;
    MivoPubSubSubscription* subscription;
    Gui* gui;
    FlexLayout* layout;
    Label* labels[LabelCount];
    uint16_t raw_600nm;
    uint16_t raw_840nm;
    float lux_instant;
    float lux_mean;
    // Comes from the published events, while the four readings above are taken by the timer. All
    // of them are written on the app thread, so they need no lock.
    uint8_t light_level;
} LightSensorTestApp;

// Hands an event over to the app thread, for callers on other threads. The event is passed by
// value, so nothing of the caller's has to outlive the call.
void post(LightSensorTestApp* app, LightSensorTestAppEventType type, uint8_t level) {
    LightSensorTestAppEvent event = {type, level};
    if(mivo_message_queue_put(app->queue, &event, LIGHT_SENSOR_TEST_POST_TIMEOUT_MS) != MivoStatusOk) {
        MIVO_LOG_W(LIGHT_SENSOR_TEST_TAG, "Event dropped: the app is busy");
    }
}

// Passes on just the level and leaves app->light_level alone, which on_queue() then sets on the
// app thread.
void on_light_event(const void* message, void* context) {
    post(static_cast<LightSensorTestApp*>(context), LightSensorTestAppEventLightLevelUpdate,
        static_cast<const LightSensorEvent*>(message)->light_level);
}

// A short Back is reported as handled even if the queue was full and the exit was dropped; a
// second press then tries again.
bool on_input(const InputEvent* event, void* context) {
    if(event->key != InputKeyBack || event->type != InputTypeShort) return false;
    post(static_cast<LightSensorTestApp*>(context), LightSensorTestAppEventExit, 0);
    return true;
}

// Writes all five labels under one lock, so the display cannot show a half-updated set. Both the
// timer and a level event end here. The caller must not hold the lock.
void show(LightSensorTestApp* app) {
    gui_lock(app->gui);
    label_set_text_fmt(app->labels[Label600], "600nm: %d", int(app->raw_600nm));
    label_set_text_fmt(app->labels[Label840], "840nm: %d", int(app->raw_840nm));
    label_set_text_fmt(app->labels[LabelLuxInstant], "Lux instant: %.2f", double(app->lux_instant));
    label_set_text_fmt(app->labels[LabelLuxMean], "Lux mean: %.2f", double(app->lux_mean));
    label_set_text_fmt(app->labels[LabelLevel], "Light level: %d", int(app->light_level));
    gui_unlock(app->gui);
}

// Runs without the GUI lock, so a slow sensor does not hold up the display. The lux values are
// replaced each time.
void read_sensor(LightSensorTestApp* app) {
    app->lux_instant = light_sensor_get_lux_instant();
    app->lux_mean = light_sensor_get_lux();
    /* A failed read keeps the last count. */
    light_sensor_get_raw_data(LightSensorLightWavelength600nm, &app->raw_600nm);
    light_sensor_get_raw_data(LightSensorLightWavelength840nm, &app->raw_840nm);
}

// Called by the event loop, so it takes turns with on_queue() and the two never change the fields
// at the same moment.
void on_timer(void* context) {
    auto* app = static_cast<LightSensorTestApp*>(context);
    read_sensor(app);
    show(app);
}

void on_queue(MivoEventLoopObject object, void* context) {
    auto* app = static_cast<LightSensorTestApp*>(context);
    LightSensorTestAppEvent event;
    // The sole reader of the queue, called when a message is there: a timeout of 0 suffices, and a
    // failed get is a programming error.
    mivo_check(mivo_message_queue_get(static_cast<MivoMessageQueue*>(object), &event, 0) == MivoStatusOk);
    if(event.type == LightSensorTestAppEventExit) {
        mivo_event_loop_stop(app->event_loop);
    } else {
        app->light_level = event.light_level;
        show(app);
    }
}

} // namespace

int32_t light_sensor_test_app(void* arg) {
    (void)arg;
    auto* app = new LightSensorTestApp{};
    app->event_loop = mivo_event_loop_alloc();
    app->queue = mivo_message_queue_alloc(LIGHT_SENSOR_TEST_QUEUE_LENGTH, sizeof(LightSensorTestAppEvent));
    mivo_event_loop_subscribe_message_queue(app->event_loop, app->queue, MivoEventLoopEventIn, on_queue, app);
    app->timer = mivo_event_loop_timer_alloc(app->event_loop, on_timer, MivoEventLoopTimerTypePeriodic, app);
    // The events tell of changes, so the current level has to be fetched once; otherwise the label
    // would show 0 until the light changes.
    app->light_level = light_sensor_get_light_level().val;
    app->light_events = static_cast<MivoPubSub*>(mivo_record_open(LIGHT_SENSOR_EVENTS_RECORD));
    // From here on the sensor service may call on_light_event(), which needs the queue made above.
    app->subscription = mivo_pubsub_subscribe(app->light_events, on_light_event, app);
    app->gui = static_cast<Gui*>(mivo_record_open(GUI_RECORD));

    GuiLayer* layer = gui_get_layer(app->gui, GuiLayerIdMain);
    gui_lock(app->gui);
    gui_layer_add_input_callback(layer, on_input, app);
    app->layout = flex_layout_alloc(gui_layer_get_root_widget(layer, GuiDisplayIdBack), FlexLayoutTypeColumn);
    // The reference to the pointer lets the loop store each new label in the array. The order of
    // allocation gives the order in the column.
    for(auto*& label : app->labels) label = label_alloc(flex_layout_get_base(app->layout));
    flex_layout_set_child_widget_grow(app->layout, label_get_base(app->labels[LabelLuxInstant]), 2);
    gui_unlock(app->gui);
    // Fills the labels before the first tick, which comes a full period after the start.
    read_sensor(app);
    show(app);
    // Started once the labels exist, since each tick writes to them. At 16 ms that is about 62
    // updates a second.
    mivo_event_loop_timer_start(app->timer, LIGHT_SENSOR_TEST_PERIOD_MS);

    mivo_event_loop_run(app->event_loop);

    gui_lock(app->gui);
    gui_layer_remove_input_callback(layer, on_input);
    // The timer is still allocated here, but its callback is run by the loop, which has ended, so
    // nothing writes to the freed labels.
    flex_layout_free(app->layout);
    gui_unlock(app->gui);
    // Must come before the queue is freed: the sensor's thread could otherwise still post a level
    // to it.
    mivo_pubsub_unsubscribe(app->light_events, app->subscription);
    mivo_record_close(LIGHT_SENSOR_EVENTS_RECORD);
    mivo_record_close(GUI_RECORD);
    mivo_event_loop_timer_free(app->timer);
    // The timer and the queue both belong to the loop's work, so they are detached before the loop
    // is freed.
    mivo_event_loop_unsubscribe(app->event_loop, app->queue);
    mivo_message_queue_free(app->queue);
    mivo_event_loop_free(app->event_loop);
    delete app;
    return 0;
}
