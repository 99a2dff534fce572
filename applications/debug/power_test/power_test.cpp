/* The power test: a menu (Off, Reboot, Info), the readings on both displays twice a second, and
 * under the readings a white front screen at full brightness as a load. */
#include "power_test.h"

#include "mivo/core/check.h"
#include "mivo/core/log.h"
#include "mivo/core/record.h"
#include "power_test_i.h"

namespace {

// Waits up to POWER_TEST_POST_TIMEOUT_MS for the single queue slot, then gives the event up with a
// warning.
void post(PowerTestApp* app, PowerTestEvent event) {
    uint32_t value = event;
    if(mivo_message_queue_put(app->queue, &value, POWER_TEST_POST_TIMEOUT_MS) != MivoStatusOk) {
        MIVO_LOG_W(POWER_TEST_TAG, "Event %lu dropped: the app is busy", (unsigned long)value);
    }
}

void on_menu_item(uint32_t index, void* context) {
    // enter_menu registers each item with its event value as the index, so the index converts
    // straight back into the event.
    post(static_cast<PowerTestApp*>(context), PowerTestEvent(index));
}

bool on_input(const InputEvent* event, void* context) {
    auto* app = static_cast<PowerTestApp*>(context);
    if(event->type != InputTypeShort) return false;
    if(event->key == InputKeyBack) {
        // Back is consumed here, so the menu does not get it; what it does depends on the scene
        // and is decided in on_back.
        post(app, PowerTestEventBack);
        return true;
    }
    /* Ok goes on to the menu as well. */
    if(event->key == InputKeyOk) post(app, PowerTestEventOk);
    return false;
}

Widget* root(PowerTestApp* app, GuiDisplayId display) {
    return gui_layer_get_root_widget(gui_get_layer(app->gui, GuiLayerIdMain), display);
}

// Needs both labels, so it may run in the Info and Canvas scenes but not in the menu. The readings
// are fetched and formatted before the GUI lock is taken, which keeps the locked part short.
void update_info(PowerTestApp* app) {
    PowerInfo info;
    power_get_info(app->power, &info);
    PowerTestTexts texts = power_test_texts(info);
    gui_lock(app->gui);
    label_set_text(app->labels[GuiDisplayIdFront], texts.front.c_str());
    label_set_text(app->labels[GuiDisplayIdBack], texts.back.c_str());
    gui_unlock(app->gui);
}

void on_info_timer(void* context) {
    /* The tick updates in place instead of posting into the app's own one-event queue, which
     * a pending key may have filled: a wait there would be the app waiting for itself. */
    update_info(static_cast<PowerTestApp*>(context));
}

void enter_menu(PowerTestApp* app) {
    static const struct {
        const char* name;
        PowerTestEvent event;
    } kItems[] = {{"Off", PowerTestEventOff}, {"Reboot", PowerTestEventReboot}, {"Info", PowerTestEventInfo}};
    gui_lock(app->gui);
    for(int display = 0; display < GuiDisplayIdMax; display++) {
        app->menus[display] = submenu_alloc(root(app, GuiDisplayId(display)));
        for(const auto& item : kItems) {
            bool front = display == GuiDisplayIdFront;
            // Both displays show the same items, but the callback is set on the front menu alone.
            // One choice therefore posts one event, not two.
            submenu_add_item(app->menus[display], item.name, item.event, front ? on_menu_item : nullptr,
                front ? app : nullptr);
        }
    }
    gui_unlock(app->gui);
    app->scene = PowerTestSceneMenu;
}

void leave_menu(PowerTestApp* app) {
    gui_lock(app->gui);
    for(auto*& menu : app->menus) {
        submenu_free(menu);
        // The loop variable is a reference, so this clears the pointer in the app and not a copy.
        menu = nullptr;
    }
    gui_unlock(app->gui);
}

void enter_info(PowerTestApp* app) {
    gui_lock(app->gui);
    for(int display = 0; display < GuiDisplayIdMax; display++) {
        app->labels[display] = label_alloc(root(app, GuiDisplayId(display)));
    }
    widget_set_align(label_get_base(app->labels[GuiDisplayIdFront]), AlignLeftMid);
    gui_unlock(app->gui);
    app->scene = PowerTestSceneInfo;
    // Fills the labels at once; otherwise they would stay empty until the first timer period has
    // passed. It takes the GUI lock itself, so it is called after the unlock above.
    update_info(app);
    mivo_event_loop_timer_start(app->info_timer, POWER_TEST_INFO_PERIOD_MS);
}

void leave_info(PowerTestApp* app) {
    // Stopped before the labels are freed, because the timer's callback writes to them.
    mivo_event_loop_timer_stop(app->info_timer);
    gui_lock(app->gui);
    for(auto*& label : app->labels) {
        label_free(label);
        label = nullptr;
    }
    gui_unlock(app->gui);
}

// Laid over the Info scene, whose labels and timer are kept. The readings therefore go on being
// updated while the canvas is shown.
void enter_canvas(PowerTestApp* app) {
    gui_lock(app->gui);
    app->canvas = canvas_alloc(root(app, GuiDisplayIdFront), GUI_FRONT_WIDTH, GUI_FRONT_HEIGHT);
    canvas_set_fill_color(app->canvas, Color{0xFF, 0xFF, 0xFF, 0xFF});
    canvas_fill(app->canvas);
    gui_unlock(app->gui);
    brightness_control_set_brightness_override(app->brightness, BrightnessControlModuleFrontDisplay, 100);
    app->scene = PowerTestSceneCanvas;
}

void leave_canvas(PowerTestApp* app) {
    gui_lock(app->gui);
    canvas_free(app->canvas);
    app->canvas = nullptr;
    gui_unlock(app->gui);
    // Drops the override set in enter_canvas, so the front display does not stay at 100 after the
    // load ends.
    brightness_control_reset_brightness_override(app->brightness, BrightnessControlModuleFrontDisplay);
    // The Info widgets were not removed, so going back needs just the scene value and no call of
    // enter_info.
    app->scene = PowerTestSceneInfo;
}

void leave_scene(PowerTestApp* app) {
    switch(app->scene) {
    case PowerTestSceneMenu:
        leave_menu(app);
        break;
    case PowerTestSceneCanvas:
        leave_canvas(app);
        // The canvas scene sits on top of Info, so both have to be taken down: first the canvas,
        // then the labels with their timer.
        leave_info(app);
        break;
    case PowerTestSceneInfo:
        leave_info(app);
        break;
    }
}

void on_back(PowerTestApp* app) {
    switch(app->scene) {
    case PowerTestSceneMenu:
        // The menu is not freed here; leave_scene does that once the loop has returned.
        mivo_event_loop_stop(app->event_loop);
        break;
    case PowerTestSceneInfo:
        leave_info(app);
        enter_menu(app);
        break;
    case PowerTestSceneCanvas:
        leave_canvas(app);
        break;
    }
}

void on_event(PowerTestApp* app, PowerTestEvent event) {
    switch(event) {
    case PowerTestEventBack:
        on_back(app);
        break;
    case PowerTestEventOk:
        // A further Ok in the Canvas scene is ignored, which keeps a second canvas from replacing
        // the pointer to the first. In the menu the choice arrives as its own event instead.
        if(app->scene == PowerTestSceneInfo) enter_canvas(app);
        break;
    case PowerTestEventInfo:
        // An Info event left over from the menu finds another scene and is dropped, so the menus
        // are not freed twice and the labels not allocated twice.
        if(app->scene == PowerTestSceneMenu) {
            leave_menu(app);
            enter_info(app);
        }
        break;
    case PowerTestEventOff:
        power_off(app->power);
        break;
    case PowerTestEventReboot:
        power_reboot(app->power, PowerRebootNormal);
        break;
    case PowerTestEventInfoTick:
        if(app->scene != PowerTestSceneMenu) update_info(app);
        break;
    }
}

void on_queue(MivoEventLoopObject object, void* context) {
    uint32_t event = 0;
    // The loop calls this when the queue has something to read, so no wait is needed and an empty
    // queue is a fatal error. Taking the event out first frees the single slot, so the next key
    // can be queued while this one is handled.
    mivo_check(mivo_message_queue_get(static_cast<MivoMessageQueue*>(object), &event, 0) == MivoStatusOk);
    on_event(static_cast<PowerTestApp*>(context), PowerTestEvent(event));
}

} // namespace

int32_t power_test_app(void* arg) {
    (void)arg;
    auto* app = new PowerTestApp{};
    app->event_loop = mivo_event_loop_alloc();
    app->queue = mivo_message_queue_alloc(1, sizeof(uint32_t));
    mivo_event_loop_subscribe_message_queue(app->event_loop, app->queue, MivoEventLoopEventIn, on_queue, app);
    // Created once for the app's lifetime but not started; enter_info and leave_info switch it on
    // and off.
    app->info_timer = mivo_event_loop_timer_alloc(app->event_loop, on_info_timer, MivoEventLoopTimerTypePeriodic, app);
    app->gui = static_cast<Gui*>(mivo_record_open(GUI_RECORD));
    app->power = static_cast<Power*>(mivo_record_open(RECORD_POWER));
    app->brightness = static_cast<BrightnessControl*>(mivo_record_open(BRIGHTNESS_CONTROL_RECORD));

    GuiLayer* layer = gui_get_layer(app->gui, GuiLayerIdMain);
    gui_lock(app->gui);
    gui_layer_add_input_callback(layer, on_input, app);
    gui_unlock(app->gui);
    enter_menu(app);

    mivo_event_loop_run(app->event_loop);

    // Comes first because it still needs the GUI, the brightness record and the timer. It covers
    // whichever scene is open when the loop stops.
    leave_scene(app);
    gui_lock(app->gui);
    // Has to happen before the queue is freed, as on_input posts into it.
    gui_layer_remove_input_callback(layer, on_input);
    gui_unlock(app->gui);
    mivo_record_close(BRIGHTNESS_CONTROL_RECORD);
    mivo_record_close(RECORD_POWER);
    mivo_record_close(GUI_RECORD);
    mivo_event_loop_timer_free(app->info_timer);
    // The queue is taken off the loop before either is freed, and the loop goes last because timer
    // and queue were both attached to it.
    mivo_event_loop_unsubscribe(app->event_loop, app->queue);
    mivo_message_queue_free(app->queue);
    mivo_event_loop_free(app->event_loop);
    delete app;
    return 0;
}
