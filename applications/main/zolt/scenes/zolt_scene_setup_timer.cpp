/* The slot's timer: mode, times, cycles, autostart, work-only display and (in debug mode) the
 * accelerated demo countdown. Both displays hold the same list; the front one is read back. */
#include "mivo_hal_nvm.h"
#include "var_item_list.h"
#include "zolt_app_i.h"
#include "zolt_scenes.h"

namespace {

// Edits the timer preset as a list of items on each display. The enumerators index the item table,
// so the order here and the final count shape all loops over it. Entering creates every item and
// fills in the stored values; the mode then decides which of them are visible, and changing it
// resets the values to defaults. Nothing is stored while editing: the exit handler reads the front
// list back into a fresh copy of the preset, unless the timer screen has been requested.
typedef enum : uint8_t {
    ItemMode,
    ItemTime,
    ItemWork,
    ItemRest,
    ItemCycles,
    ItemAutostart,
    ItemWorkOnly,
    ItemDemo,
    ItemCount,
} Item;

// Times are in minutes, the unit of the list items; the preset holds milliseconds.
constexpr int32_t kDefaultTime = 20;
constexpr int32_t kDefaultWork = 20;
constexpr int32_t kDefaultRest = 5;
constexpr int32_t kDefaultCycles = 3;
constexpr uint32_t kMsPerMinute = 60000;

typedef struct {
    VarItemList* lists[GuiDisplayIdMax];
    VarItem* items[GuiDisplayIdMax][ItemCount];
    // Read once on entering, so the demo item doesn't appear or vanish when the mode changes.
    bool demo_allowed;
} SetupTimerData;


SetupTimerData* data_of(ZoltApp* app) {
    return static_cast<SetupTimerData*>(scene_manager_get_scene_data(app->scene_manager, ZoltAppSceneIdSetupTimer));
}

// Mode and the work-only switch show in every mode. Simple adds the time and interval its four
// items; in infinite mode nothing is added but the demo switch, if allowed.
bool item_shown(Item item, ZoltTimerMode mode, bool demo_allowed) {
    switch(item) {
    case ItemMode:
    case ItemWorkOnly: return true;
    case ItemDemo: return demo_allowed;
    case ItemTime: return mode == ZoltTimerModeSimple;
    case ItemWork:
    case ItemRest:
    case ItemCycles:
    case ItemAutostart: return mode == ZoltTimerModeInterval;
    default: return false;
    }
}

void apply_visibility(SetupTimerData* data, ZoltTimerMode mode) {
    for(uint8_t display = 0; display < GuiDisplayIdMax; display++) {
        for(uint8_t item = 0; item < ItemCount; item++) {
            // Items are hidden, not removed, so the pointers in the table stay valid in every
            // mode. The cast relies on an item pointer serving as its widget pointer.
            widget_set_visible(reinterpret_cast<Widget*>(data->items[display][item]),
                item_shown(Item(item), mode, data->demo_allowed));
        }
    }
}

/* GUI thread, lock held: a new mode starts from the list's defaults on both displays. */
void on_mode_changed(VarItem* item, void* context) {
    auto* data = static_cast<SetupTimerData*>(context);
    const auto mode = ZoltTimerMode(var_item_get_value(item));
    for(uint8_t display = 0; display < GuiDisplayIdMax; display++) {
        VarItem** items = data->items[display];
        // The item that reported the change already has the new mode; its counterpart on the other
        // display is brought into line.
        if(items[ItemMode] != item) var_item_set_value(items[ItemMode], mode);
        // Hidden items are reset too: going from interval with 45 minutes of work to simple and
        // back again gives 20.
        var_item_set_value(items[ItemTime], kDefaultTime);
        var_item_set_value(items[ItemWork], kDefaultWork);
        var_item_set_value(items[ItemRest], kDefaultRest);
        var_item_set_value(items[ItemCycles], kDefaultCycles);
        var_item_set_value(items[ItemAutostart], 0);
    }
    apply_visibility(data, mode);
}

} // namespace

void zolt_scene_setup_timer_on_enter(void* context) {
    auto* app = static_cast<ZoltApp*>(context);
    SetupTimerData* data = data_of(app);
    ZoltTimerPreset preset;
    zolt_get_timer_preset(app, &preset);
    data->demo_allowed = mivo_hal_nvm_is_flag_set(MivoHalNvmFlagDebug);
    const ZoltTimerConfig& timer = preset.timer_config;
    // A stored mode out of range is treated as infinite, so the selector gets a valid index.
    const ZoltTimerMode mode = timer.mode < ZoltTimerModeMax ? timer.mode : ZoltTimerModeInfinite;

    gui_lock(app->gui);
    Widget* parents[GuiDisplayIdMax] = {app->front_window, app->back_window};
    for(uint8_t display = 0; display < GuiDisplayIdMax; display++) {
        const bool front = display == GuiDisplayIdFront;
        VarItemList* list = var_item_list_alloc(parents[display]);
        VarItem** items = data->items[display];
        // The handler sits on the front selector alone, and its context is the data block, not the
        // app as in the scene callbacks.
        items[ItemMode] = var_item_list_add_selector(list, "Mode", nullptr, zolt_timer_get_mode_names(),
            ZoltTimerModeMax, front ? on_mode_changed : nullptr, data);
        // 5 minutes to 1440, a full day, in steps of 5; work and rest stop at 480, which is eight
        // hours.
        items[ItemTime] = var_item_list_add_timebox(list, "Time", 5, 1440, 5, nullptr, nullptr);
        items[ItemWork] = var_item_list_add_timebox(list, "Work", 5, 480, 5, nullptr, nullptr);
        items[ItemRest] = var_item_list_add_timebox(list, "Rest", 5, 480, 5, nullptr, nullptr);
        items[ItemCycles] = var_item_list_add_spinbox(list, "Cycles", nullptr, 2, 35, 1, nullptr, nullptr);
        items[ItemAutostart] = var_item_list_add_switch(list, "Autostart", nullptr, nullptr);
        items[ItemWorkOnly] = var_item_list_add_switch(list, "Show work\nphase only", nullptr, nullptr);
        items[ItemDemo] = var_item_list_add_switch(list, "Demo mode", nullptr, nullptr);

        var_item_set_value(items[ItemMode], mode);
        // Only the values that belong to the stored mode are loaded; the items of the other modes
        // are hidden and get defaults as soon as the mode changes.
        if(mode == ZoltTimerModeSimple) {
            // Division drops part minutes: 1500000 ms becomes 25, and 1530000 ms does as well.
            var_item_set_value(items[ItemTime], int32_t(timer.simple.total_time_ms / kMsPerMinute));
        } else if(mode == ZoltTimerModeInterval) {
            var_item_set_value(items[ItemWork], int32_t(timer.interval.work_time_ms / kMsPerMinute));
            var_item_set_value(items[ItemRest], int32_t(timer.interval.rest_time_ms / kMsPerMinute));
            var_item_set_value(items[ItemCycles], int32_t(timer.interval.cycles_count));
            var_item_set_value(items[ItemAutostart], timer.interval.is_autostart_enabled);
        }
        var_item_set_value(items[ItemWorkOnly], preset.app_config.is_show_work_only_enabled);
        // Set even if the item is hidden, because the exit handler reads it regardless and would
        // otherwise overwrite the stored flag.
        var_item_set_value(items[ItemDemo], preset.is_demo_mode_enabled);
        data->lists[display] = list;
    }
    apply_visibility(data, mode);
    gui_unlock(app->gui);
    zolt_start_transition(app);
}

bool zolt_scene_setup_timer_on_event(SceneManagerEvent* event, void* context) {
    auto* app = static_cast<ZoltApp*>(context);
    if(event->type == SceneManagerEventTypeBack) {
        zolt_pop_location(app);
        return false;
    }
    return false;
}

void zolt_scene_setup_timer_on_exit(void* context) {
    auto* app = static_cast<ZoltApp*>(context);
    SetupTimerData* data = data_of(app);
    // If the timer screen was requested, the edits are dropped and the stored preset stays
    // untouched; the lists are still freed below.
    if(!app->show_timer_requested) {
        ZoltTimerPreset preset;
        // Starts from the stored preset so that fields without an item in this list keep their
        // values.
        zolt_get_timer_preset(app, &preset);
        VarItem** items = data->items[GuiDisplayIdFront];
        gui_lock(app->gui);
        ZoltTimerConfig& timer = preset.timer_config;
        timer.mode = ZoltTimerMode(var_item_get_value(items[ItemMode]));
        // Only the settings of the chosen mode are written; infinite mode has none.
        if(timer.mode == ZoltTimerModeSimple) {
            // 25 minutes become 1500000 ms. The longest time, 1440 minutes, gives 86400000 and
            // fits well into 32 bits.
            timer.simple.total_time_ms = uint32_t(var_item_get_value(items[ItemTime])) * kMsPerMinute;
        } else if(timer.mode == ZoltTimerModeInterval) {
            timer.interval.work_time_ms = uint32_t(var_item_get_value(items[ItemWork])) * kMsPerMinute;
            timer.interval.rest_time_ms = uint32_t(var_item_get_value(items[ItemRest])) * kMsPerMinute;
            timer.interval.cycles_count = uint32_t(var_item_get_value(items[ItemCycles]));
            timer.interval.is_autostart_enabled = var_item_get_value(items[ItemAutostart]) != 0;
        }
        preset.app_config.is_show_work_only_enabled = var_item_get_value(items[ItemWorkOnly]) != 0;
        preset.is_demo_mode_enabled = var_item_get_value(items[ItemDemo]) != 0;
        // The items are read under the lock, but the preset is stored after it is released.
        gui_unlock(app->gui);
        zolt_set_timer_preset(app, &preset);
    }
    gui_lock(app->gui);
    for(VarItemList*& list : data->lists) {
        var_item_list_free(list);
        list = nullptr;
    }
    gui_unlock(app->gui);
}

const Scene zolt_scene_setup_timer = {zolt_scene_setup_timer_on_enter, zolt_scene_setup_timer_on_exit,
    zolt_scene_setup_timer_on_event, sizeof(SetupTimerData)};
