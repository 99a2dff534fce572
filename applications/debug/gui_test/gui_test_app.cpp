/* The GUI test: selectors, spin boxes, a time box and a switch; Back that the list does not take
 * ends the app. */
#include "gui_test_app.h"

#include <iterator>

#include "gui.h"
#include "mivo/core/event_loop.h"
#include "mivo/core/log.h"
#include "mivo/core/record.h"
#include "var_item_list.h"

#define GUI_TEST_TAG "GuiTest"

namespace {

// A bit in the event loop's custom event mask, tested with & in on_custom_event().
constexpr uint32_t kEventExit = 1;

// A selector's value is used as an index into its array, so on_mode() and on_channel() must read
// the same array that build_list() hands to the selector.
const char* const kModes[] = {"Rx", "Tx", "Hopping"};
const char* const kChannels[] = {"2402", "2440", "2480"};

typedef struct {
    MivoEventLoop* event_loop;
    Gui* gui;
    VarItemList* list;
} GuiTestApp;

void on_mode(VarItem* item, void* context) {
    (void)context;
    MIVO_LOG_I(GUI_TEST_TAG, "Mode set: %s", kModes[var_item_get_value(item)]);
}

void on_channel(VarItem* item, void* context) {
    (void)context;
    MIVO_LOG_I(GUI_TEST_TAG, "Channel set: %s", kChannels[var_item_get_value(item)]);
}

void on_power(VarItem* item, void* context) {
    (void)context;
    MIVO_LOG_I(GUI_TEST_TAG, "Power set: %ld", long(var_item_get_value(item)));
}

void on_data_rate(VarItem* item, void* context) {
    (void)context;
    MIVO_LOG_I(GUI_TEST_TAG, "Data rate set: %ld %s", long(var_item_get_value(item)), "Mbps");
}

void on_time(VarItem* item, void* context) {
    (void)context;
    // The time box counts in minutes: 125 is logged as 2:05, the minutes padded to two digits.
    long minutes = var_item_get_value(item);
    MIVO_LOG_I(GUI_TEST_TAG, "Time set: %ld:%02ld", minutes / 60, minutes % 60);
}

void on_value(VarItem* item, void* context) {
    (void)context;
    MIVO_LOG_I(GUI_TEST_TAG, "Value set: %ld", long(var_item_get_value(item)));
}

void on_switch(VarItem* item, void* context) {
    (void)context;
    MIVO_LOG_I(GUI_TEST_TAG, "Switch set: %s", var_item_get_value(item) ? "ON" : "OFF");
}

// Takes a short Back and leaves the rest alone. It does not stop the loop itself but sets an
// event, and on_custom_event() does the stopping from within the loop.
bool on_input(const InputEvent* event, void* context) {
    auto* app = static_cast<GuiTestApp*>(context);
    if(event->key != InputKeyBack || event->type != InputTypeShort) return false;
    mivo_event_loop_set_custom_event(app->event_loop, kEventExit);
    return true;
}

void on_custom_event(uint32_t events, void* context) {
    if(events & kEventExit) mivo_event_loop_stop(static_cast<GuiTestApp*>(context)->event_loop);
}

// Must be called with the GUI locked, as it changes the widget tree. The handlers ignore their
// context and get everything from the item, so nullptr is passed for it.
void build_list(VarItemList* list) {
    var_item_list_add_selector(list, "Mode", nullptr, kModes, std::size(kModes), on_mode, nullptr);
    var_item_list_add_selector(list, "Channel", nullptr, kChannels, std::size(kChannels), on_channel, nullptr);
    var_item_list_add_spinbox(list, "Power", nullptr, 0, 6, 2, on_power, nullptr);
    var_item_list_add_spinbox(list, "Data Rate", "Mbps", 1, 2, 1, on_data_rate, nullptr);
    // From 0 to 180 minutes in steps of 5. The flag below marks the lower end as infinite, while
    // for "Value" it is the upper end, so both flags get exercised.
    VarItem* time = var_item_list_add_timebox(list, "Time", 0, 180, 5, on_time, nullptr);
    var_item_set_flags(time, VarItemFlagMinIsInf);
    VarItem* value = var_item_list_add_spinbox(list, "Value", nullptr, 0, 11, 1, on_value, nullptr);
    var_item_set_flags(value, VarItemFlagMaxIsInf);
    var_item_list_add_switch(list, "Switch", on_switch, nullptr);
}

} // namespace

int32_t gui_test_app(void* arg) {
    (void)arg;
    auto* app = new GuiTestApp{};
    app->event_loop = mivo_event_loop_alloc();
    // Set before the input callback is added, so that a Back pressed early already finds its
    // handler.
    mivo_event_loop_set_custom_event_callback(app->event_loop, on_custom_event, app);
    app->gui = static_cast<Gui*>(mivo_record_open(GUI_RECORD));
    GuiLayer* layer = gui_get_layer(app->gui, GuiLayerIdMain);
    // The lock covers both the building of the list and the adding of the callback, so no key
    // arrives at a half-built list.
    gui_lock(app->gui);
    app->list = var_item_list_alloc(gui_layer_get_root_widget(layer, GuiDisplayIdFront));
    build_list(app->list);
    gui_layer_add_input_callback(layer, on_input, app);
    gui_unlock(app->gui);

    // Blocks until on_custom_event() stops the loop. The GUI lock has to be released by now, or
    // the GUI could not work while the app runs.
    mivo_event_loop_run(app->event_loop);

    gui_lock(app->gui);
    // The callback goes first, under the lock: it uses app and its event loop, which are both
    // freed further down.
    gui_layer_remove_input_callback(layer, on_input);
    var_item_list_free(app->list);
    gui_unlock(app->gui);
    mivo_record_close(GUI_RECORD);
    // Freed after the callback is gone, since on_input() sets its event on this loop.
    mivo_event_loop_free(app->event_loop);
    delete app;
    return 0;
}
