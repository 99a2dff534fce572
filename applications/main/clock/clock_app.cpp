/* The clock app: Main (the clock beside a Start/Setup menu), Clock (the clock alone, mirrored on
 * the back) and Setup (three switches). The periodic timer runs on the app's own loop and is
 * handled there at once; the GUI-side input callback never waits for room in the queue. */
#include <atomic>
#include <cstring>
#include <mutex>

#include "anim_menu.h"
#include "clock.h"
#include "clock_view.h"
#include "desktop.h"
#include "gui.h"
#include "menu.h"
#include "mirror_card.h"
#include "mivo/core/event_loop.h"
#include "mivo/core/log.h"
#include "mivo/core/record.h"
#include "mivo/core/thread.h"
#include "modules/flex_layout.h"
#include "nav_bar.h"
#include "overlap_fader.h"
#include "scene_manager.h"
#include "transition_overlay.h"
#include "updater.h"
#include "var_item_list.h"

namespace {

#define TAG "clock"
#define SHARED "/ext/apps_assets/shared/"

// The scene ids are indexes into kScenes, so a new scene needs its id and its table entry at the
// same position, and the count given to scene_manager_alloc has to follow.
constexpr uint32_t kSceneMain = 0;
constexpr uint32_t kSceneClock = 1;
constexpr uint32_t kSceneSetup = 2;
constexpr uint32_t kEventTick = 0;
// kEventStart and kEventSetup are also the indexes of the two back menu items; on_back_item posts
// the index unchanged as the event.
constexpr uint32_t kEventStart = 1; /* Main; in Setup: a setting changed */
constexpr uint32_t kEventSetup = 2;
// Ten looks at the time per second, so a new second reaches the display about one tick late at
// worst.
constexpr uint32_t kTickMs = 100;

// State shared by all scenes. Scene callbacks run on the app's own thread, fed by the two queues
// and the timer, while callbacks from the GUI side only put something in a queue or, for the Setup
// switches, write settings first. Widgets are touched with the GUI lock held. The widgets of a
// scene exist only between its enter and its exit.
struct Clock {
    bool do_skip_menu;
    MivoEventLoop* event_loop;
    MivoMessageQueue* input_queue;
    MivoMessageQueue* event_queue;
    MivoEventLoopTimer* timer;
    SceneManager* scene_manager;
    Gui* gui;
    Time* time;
    Desktop* desktop;
    Updater* updater;
    ClockSettings settings;
    std::mutex settings_lock; /* the Setup switches write it from the GUI thread */
    TransitionOverlay* front_transition_overlay;
    Widget* front_scene_window;
    FlexLayout* back_container;
    NavBar* back_nav_bar;
    Widget* back_scene_window;
    /* Main and Clock */
    Widget* front_container;
    // Main and Clock each put their own view here, so the exit of one has to run before the enter
    // of the other.
    ClockView* view;
    AnimMenu* front_menu;
    OverlapFader* fader;
    Menu* back_menu;
    MirrorCard* mirror;
    // The date-time last handed to a view; show_time compares against it to skip needless redraws.
    DateTime shown;
    /* Setup */
    VarItemList* front_list;
    VarItemList* back_list;
};

/* GUI thread: never waits for room, which would hold every display. */
void post(Clock* app, uint32_t event) {
    if(mivo_message_queue_put(app->event_queue, &event, 0) != MivoStatusOk) {
        MIVO_LOG_E(TAG, "Failed to put an item into event queue.");
    }
}

bool on_gui_input(const InputEvent* event, void* context) {
    auto* app = static_cast<Clock*>(context);
    // Only a short press of Back is claimed; any other key or kind of press is reported as not
    // handled.
    if(event->key != InputKeyBack || event->type != InputTypeShort) return false;
    if(mivo_message_queue_put(app->input_queue, event, 0) != MivoStatusOk) {
        MIVO_LOG_E(TAG, "Failed to put an item into input queue.");
    }
    // Claimed even if the put failed: a press that finds the queue full is logged and dropped, not
    // offered to anyone else.
    return true;
}

// Asked again on each entry to Main or Clock, so a changed system format shows in the next view
// that is made, not in one already on display.
TimeSettingTimeFormat time_format(Clock* app) {
    TimeSettings settings = {};
    time_get_settings(app->time, &settings);
    return settings.time_format;
}

// Takes the GUI lock itself, so it is called with the lock released. Passing true for always is
// meant for a view just made: when Clock follows Main within the same second, app->shown already
// equals the current time, and without the flag the new view would keep its start date until the
// second changes.
void show_time(Clock* app, bool always) {
    const LocalTime local = time_get_local_time(app->time);
    if(!always && utz_udatetime_cmp(&local.dt, &app->shown) == 0) return;
    app->shown = local.dt;
    gui_lock(app->gui);
    clock_view_set_date_time(app->view, &local.dt);
    gui_unlock(app->gui);
}

// The caller holds the GUI lock. The preset is set before the overlay is shown and started.
void start_transition(Clock* app, const TransitionOverlayPreset* preset) {
    transition_overlay_set_preset(app->front_transition_overlay, preset);
    transition_overlay_show(app->front_transition_overlay);
    transition_overlay_start(app->front_transition_overlay);
}

// The caller holds the GUI lock and fetches the format beforehand. Date and seconds are arguments
// because Main fixes them (date on, seconds off) while Clock takes them from the settings; the
// blinking colons follow the settings in both.
ClockView* make_view(Clock* app, Widget* parent, TimeSettingTimeFormat format, bool date, bool seconds) {
    ClockView* view = clock_view_alloc(parent);
    clock_view_set_time_format(view, format);
    clock_view_set_show_date(view, date);
    clock_view_set_show_seconds(view, seconds);
    clock_view_set_blink_colons(view, app->settings.blink_colons);
    return view;
}

/* Main */

void on_back_item(uint32_t index, void* context) {
    post(static_cast<Clock*>(context), index);
}

void main_enter(void* context) {
    auto* app = static_cast<Clock*>(context);
    // Fetched before locking, so the GUI is not held up by the call to the time service.
    const TimeSettingTimeFormat format = time_format(app);
    gui_lock(app->gui);
    app->front_container = widget_alloc(app->front_scene_window);
    app->view = make_view(app, app->front_container, format, true, false);
    widget_set_align(clock_view_get_base(app->view), AlignLeftMid);
    app->front_menu = anim_menu_alloc(app->front_container);
    anim_menu_set_source(app->front_menu, SHARED "animations/start_menu_31x16.anim", 2);
    widget_set_align(anim_menu_get_base(app->front_menu), AlignRightMid);
    app->fader = overlap_fader_alloc(app->front_container);
    widget_set_width(overlap_fader_get_base(app->fader), 10);
    // The fader is placed against the menu's left side, so the menu has to exist by now.
    overlap_fader_align_to(app->fader, anim_menu_get_base(app->front_menu), OverlapFaderSideLeft);
    app->back_menu = menu_alloc(app->back_scene_window);
    menu_add_item(app->back_menu, "Start", "", SHARED "images/start_11x11.image", kEventStart, on_back_item, app);
    menu_add_item(app->back_menu, "Setup", "", SHARED "images/setup_11x11.image", kEventSetup, on_back_item, app);
    gui_unlock(app->gui);
    // show_time locks for itself, which is why the work here is split into two locked sections.
    show_time(app, true);
    const TransitionOverlayPreset preset = {TransitionOverlayTypeColor, TransitionOverlayBlendModeNormal, {200, 200},
        TransitionOverlayEffectNone, {.color = Color{0, 0, 0, 255}}};
    gui_lock(app->gui);
    start_transition(app, &preset);
    gui_unlock(app->gui);
}

// Handles the tick and the two menu choices. Back is left unhandled, which lets on_input_queue
// leave for the apps menu when the scene manager has no use for it either.
bool main_event(SceneManagerEvent* event, void* context) {
    auto* app = static_cast<Clock*>(context);
    if(event->type != SceneManagerEventTypeCustom) return false;
    if(event->event == kEventTick) {
        show_time(app, false);
        return true;
    }
    if(event->event == kEventStart) {
        TransitionOverlayPreset preset = {TransitionOverlayTypeMask, TransitionOverlayBlendModeAdd, {100, 1000},
            TransitionOverlayEffectPress, {}};
        preset.mask.file_path = SHARED "animations/transition_select_72x16.anim";
        gui_lock(app->gui);
        // The Clock scene has the back display to itself; clock_event makes the bar visible again
        // on Back.
        widget_set_visible(nav_bar_get_base(app->back_nav_bar), false);
        start_transition(app, &preset);
        gui_unlock(app->gui);
        // Called with the lock released, because the exit and enter callbacks of the scenes lock
        // for themselves.
        scene_manager_next_scene(app->scene_manager, kSceneClock);
        return true;
    }
    if(event->event == kEventSetup) {
        gui_lock(app->gui);
        // Paired with the pop in setup_event; a second way out of Setup would have to pop the
        // location too.
        nav_bar_push_location(app->back_nav_bar, "SETUP");
        gui_unlock(app->gui);
        scene_manager_next_scene(app->scene_manager, kSceneSetup);
        return true;
    }
    return false;
}

// The children go before their container: LVGL deletes children along with the parent, so freeing
// the container first would leave the other calls with dangling pointers. The fader goes before
// the menu it is aligned to.
void main_exit(void* context) {
    auto* app = static_cast<Clock*>(context);
    gui_lock(app->gui);
    overlap_fader_free(app->fader);
    anim_menu_free(app->front_menu);
    clock_view_free(app->view);
    widget_free(app->front_container);
    menu_free(app->back_menu);
    gui_unlock(app->gui);
    app->view = nullptr;
}

/* Clock */

void clock_enter(void* context) {
    auto* app = static_cast<Clock*>(context);
    const TimeSettingTimeFormat format = time_format(app);
    gui_lock(app->gui);
    // The settings are read on entry, so switches changed in Setup take effect the next time this
    // scene opens.
    app->view = make_view(app, app->front_scene_window, format, app->settings.show_date, app->settings.show_seconds);
    widget_set_align(clock_view_get_base(app->view), AlignCenter);
    app->mirror = mirror_card_alloc(app->back_scene_window);
    mirror_card_set_header_text(app->mirror, "CLOCK");
    mirror_card_set_show_footer(app->mirror, false);
    widget_set_align(mirror_card_get_base(app->mirror), AlignCenter);
    widget_set_margin(mirror_card_get_base(app->mirror), 0, 0, 2, 2);
    gui_unlock(app->gui);
    show_time(app, true);
}

bool clock_event(SceneManagerEvent* event, void* context) {
    auto* app = static_cast<Clock*>(context);
    if(event->type == SceneManagerEventTypeCustom && event->event == kEventTick) {
        show_time(app, false);
        return true;
    }
    if(event->type != SceneManagerEventTypeBack) return false;
    const TransitionOverlayPreset preset = {TransitionOverlayTypeColor, TransitionOverlayBlendModeNormal, {200, 200},
        TransitionOverlayEffectNone, {.color = Color{0, 0, 0, 255}}};
    gui_lock(app->gui);
    // Undoes the hiding done by main_event, or by clock_entry when the menu was skipped.
    widget_set_visible(nav_bar_get_base(app->back_nav_bar), true);
    start_transition(app, &preset);
    gui_unlock(app->gui);
    /* Started with "-s" there is no Main behind the clock: it comes in its place. */
    if(!scene_manager_previous_scene(app->scene_manager)) scene_manager_next_scene(app->scene_manager, kSceneMain);
    return true;
}

void clock_exit(void* context) {
    auto* app = static_cast<Clock*>(context);
    gui_lock(app->gui);
    clock_view_free(app->view);
    mirror_card_free(app->mirror);
    gui_unlock(app->gui);
    app->view = nullptr;
}

/* Setup */

void on_switch(VarItem* item, void* context, bool ClockSettings::*field) {
    auto* app = static_cast<Clock*>(context);
    {
        // The write happens on the GUI thread while setup_event may be copying on the app's
        // thread. Neither holder of this mutex takes the GUI lock inside it; keep it that way, or
        // the two threads could end up waiting for each other.
        std::lock_guard<std::mutex> guard(app->settings_lock);
        app->settings.*field = var_item_get_value(item) != 0;
    }
    // Posted after the value is stored, so whoever handles the event already finds the new value.
    post(app, kEventStart);
}
void on_show_date(VarItem* item, void* context) {
    on_switch(item, context, &ClockSettings::show_date);
}
void on_show_seconds(VarItem* item, void* context) {
    on_switch(item, context, &ClockSettings::show_seconds);
}
void on_blink(VarItem* item, void* context) {
    on_switch(item, context, &ClockSettings::blink_colons);
}

// The caller holds the GUI lock. Labels, handlers and values run in parallel: index 1 is the
// seconds switch in all three, so a new switch must go to the same position in each. Without
// callbacks the items get a null handler, so of the two lists in Setup only the front one reports
// changes.
VarItemList* switches(Clock* app, Widget* window, const char* const labels[3], bool callbacks) {
    VarItemList* list = var_item_list_alloc(window);
    const VarItemChangeCallback handlers[] = {on_show_date, on_show_seconds, on_blink};
    const bool values[] = {app->settings.show_date, app->settings.show_seconds, app->settings.blink_colons};
    for(int i = 0; i < 3; i++) {
        VarItem* item = var_item_list_add_switch(list, labels[i], callbacks ? handlers[i] : nullptr, app);
        var_item_set_value(item, values[i] ? 1 : 0);
    }
    return list;
}

void setup_enter(void* context) {
    auto* app = static_cast<Clock*>(context);
    const char* const front[] = {"Show date", "Show\nseconds", "Colon blink"};
    const char* const back[] = {"Show date", "Show seconds", "Colon blink"};
    gui_lock(app->gui);
    app->front_list = switches(app, app->front_scene_window, front, true);
    app->back_list = switches(app, app->back_scene_window, back, false);
    gui_unlock(app->gui);
}

bool setup_event(SceneManagerEvent* event, void* context) {
    auto* app = static_cast<Clock*>(context);
    if(event->type == SceneManagerEventTypeBack) {
        gui_lock(app->gui);
        // Takes off the location main_event pushed. The false returned below leaves the actual
        // step back to the scene manager.
        nav_bar_pop_location(app->back_nav_bar);
        gui_unlock(app->gui);
        return false;
    }
    if(event->type == SceneManagerEventTypeCustom && event->event == kEventStart) {
        ClockSettings copy;
        {
            std::lock_guard<std::mutex> guard(app->settings_lock);
            // Only the copy is made under the mutex; saving from the copy keeps the file work from
            // blocking a switch on the GUI thread.
            copy = app->settings;
        }
        // Each event saves the settings as they are now, not as they were when it was posted.
        // After three quick changes the same final state may be written more than once, but an
        // older state does not overwrite a newer one.
        clock_settings_save(&copy);
        return true;
    }
    return false;
}

void setup_exit(void* context) {
    auto* app = static_cast<Clock*>(context);
    gui_lock(app->gui);
    var_item_list_free(app->front_list);
    var_item_list_free(app->back_list);
    gui_unlock(app->gui);
}

// The last field is the size of the scene's own data; it is 0 here because these scenes keep their
// state in Clock.
const Scene kMain = {main_enter, main_exit, main_event, 0};
const Scene kClock = {clock_enter, clock_exit, clock_event, 0};
const Scene kSetup = {setup_enter, setup_exit, setup_event, 0};
const Scene* const kScenes[] = {&kMain, &kClock, &kSetup};

void on_input_queue(MivoEventLoopObject object, void* context) {
    auto* app = static_cast<Clock*>(context);
    InputEvent event;
    // Empties the queue without waiting. The content of the event is not looked at, since
    // on_gui_input puts nothing but short presses of Back in this queue.
    while(mivo_message_queue_get(static_cast<MivoMessageQueue*>(object), &event, 0) == MivoStatusOk) {
        if(!scene_manager_handle_back_event(app->scene_manager)) {
            // Reached when neither the scene nor the scene manager used the press, so the app
            // gives way to the apps menu and names itself in the call.
            desktop_replace_current_app(app->desktop, "apps_menu", CLOCK_APP_ID);
        }
    }
}

void on_event_queue(MivoEventLoopObject object, void* context) {
    auto* app = static_cast<Clock*>(context);
    uint32_t code = 0;
    while(mivo_message_queue_get(static_cast<MivoMessageQueue*>(object), &code, 0) == MivoStatusOk) {
        scene_manager_handle_custom_event(app->scene_manager, code);
    }
}

/* The app's own loop: the tick is handled here, never queued behind a full queue. */
void on_timer(void* context) {
    auto* app = static_cast<Clock*>(context);
    scene_manager_handle_custom_event(app->scene_manager, kEventTick);
}

// Cuts the text into words at blanks. For "-s  x" the first round takes "-s" and leaves "  x", the
// trim makes that "x", and with no blank left the second round takes the whole rest. After the
// trim the first character is not a blank, so each round shortens the text and the loop ends.
// Unknown words are logged and skipped; null arguments leave the defaults.
void parse_arguments(Clock* app, const char* args) {
    if(args == nullptr) return;
    MivoString* rest = mivo_string_alloc_set_str(args);
    MivoString* word = mivo_string_alloc();
    for(;;) {
        mivo_string_trim(rest, " ");
        if(mivo_string_empty(rest)) break;
        size_t blank = mivo_string_search_char(rest, ' ', 0);
        mivo_string_set_n(word, rest, 0, blank == MIVO_STRING_FAILURE ? mivo_string_size(rest) : blank);
        mivo_string_right(rest, blank == MIVO_STRING_FAILURE ? mivo_string_size(rest) : blank);
        if(mivo_string_equal_str(word, "-s") || mivo_string_equal_str(word, "--skip-menu")) {
            app->do_skip_menu = true;
        } else {
            MIVO_LOG_W(TAG, "Unknown argument: %s.", mivo_string_get_cstr(word));
        }
    }
    mivo_string_free(word);
    mivo_string_free(rest);
}

} // namespace

int32_t clock_entry(void* args) {
    // The braces clear the flag and the pointers, so without "-s" do_skip_menu stays false.
    auto* app = new Clock{};
    parse_arguments(app, static_cast<const char*>(args));
    app->event_loop = mivo_event_loop_alloc();
    // Eight places each. The GUI-side puts do not wait, so a ninth entry that arrives before the
    // loop has taken one out is logged and lost.
    app->input_queue = mivo_message_queue_alloc(8, sizeof(InputEvent));
    app->event_queue = mivo_message_queue_alloc(8, sizeof(uint32_t));
    app->scene_manager = scene_manager_alloc(kScenes, 3, app);
    app->gui = static_cast<Gui*>(mivo_record_open(GUI_RECORD));
    app->time = static_cast<Time*>(mivo_record_open(TIME_RECORD));
    app->desktop = static_cast<Desktop*>(mivo_record_open(DESKTOP_RECORD));
    app->updater = static_cast<Updater*>(mivo_record_open(RECORD_UPDATER));
    app->timer = mivo_event_loop_timer_alloc(app->event_loop, on_timer, MivoEventLoopTimerTypePeriodic, app);
    // Has to come before the first scene is entered, as the views and the switches take their
    // values from here.
    clock_settings_load(&app->settings);
    updater_pause_autoupdates(app->updater);

    gui_lock(app->gui);
    GuiLayer* layer = gui_get_layer(app->gui, GuiLayerIdMain);
    gui_layer_add_input_callback(layer, on_gui_input, app);
    Widget* front_root = gui_layer_get_root_widget(layer, GuiDisplayIdFront);
    app->front_scene_window = widget_alloc(front_root);
    // Made after the scene window under the same root, so LVGL draws it on top of whatever the
    // scenes put in that window.
    app->front_transition_overlay = transition_overlay_alloc(front_root);
    transition_overlay_set_pressed_widget(app->front_transition_overlay, app->front_scene_window);
    app->back_container = flex_layout_alloc(gui_layer_get_root_widget(layer, GuiDisplayIdBack), FlexLayoutTypeColumn);
    app->back_nav_bar = nav_bar_alloc(flex_layout_get_base(app->back_container));
    nav_bar_set_header_image(app->back_nav_bar, SHARED "images/apps_menu_back_12x12.image");
    nav_bar_push_location(app->back_nav_bar, "CLOCK");
    widget_set_height(nav_bar_get_base(app->back_nav_bar), 14);
    widget_set_margin(nav_bar_get_base(app->back_nav_bar), 1, 0, 0, 2);
    app->back_scene_window = widget_alloc(flex_layout_get_base(app->back_container));
    // The navigation bar has a fixed height, and the scene window grows into the rest of the
    // column.
    flex_layout_set_child_widget_grow(app->back_container, app->back_scene_window, 1);
    gui_unlock(app->gui);

    mivo_event_loop_subscribe_message_queue(app->event_loop, app->input_queue, MivoEventLoopEventIn, on_input_queue, app);
    mivo_event_loop_subscribe_message_queue(app->event_loop, app->event_queue, MivoEventLoopEventIn, on_event_queue, app);
    mivo_event_loop_timer_start(app->timer, kTickMs);
    // Enters Clock directly with the bar hidden, the state Main's Start item would have left.
    // Either way the first scene is entered before the loop runs, so its widgets exist when the
    // first tick is handled.
    if(app->do_skip_menu) {
        gui_lock(app->gui);
        widget_set_visible(nav_bar_get_base(app->back_nav_bar), false);
        gui_unlock(app->gui);
        scene_manager_next_scene(app->scene_manager, kSceneClock);
    } else {
        scene_manager_next_scene(app->scene_manager, kSceneMain);
    }
    mivo_event_loop_run(app->event_loop);

    // Teardown starts here, once the loop has returned. The timer goes first because its callback
    // uses the scene manager, and the scene manager goes before the windows in which the scenes
    // place their widgets.
    mivo_event_loop_timer_free(app->timer);
    scene_manager_free(app->scene_manager);
    gui_lock(app->gui);
    gui_layer_remove_input_callback(layer, on_gui_input);
    // The overlay was given the scene window as its pressed widget, so it is freed before that
    // window.
    transition_overlay_free(app->front_transition_overlay);
    widget_free(app->front_scene_window);
    // The navigation bar and the back scene window are children of this container and are not
    // freed one by one.
    flex_layout_free(app->back_container);
    gui_unlock(app->gui);
    updater_resume_autoupdates(app->updater);
    mivo_record_close(RECORD_UPDATER);
    mivo_record_close(DESKTOP_RECORD);
    mivo_record_close(TIME_RECORD);
    mivo_record_close(GUI_RECORD);
    // The queues are unsubscribed while they and the loop still exist, then freed, and the loop
    // goes last.
    mivo_event_loop_unsubscribe(app->event_loop, app->input_queue);
    mivo_event_loop_unsubscribe(app->event_loop, app->event_queue);
    mivo_message_queue_free(app->input_queue);
    mivo_message_queue_free(app->event_queue);
    mivo_event_loop_free(app->event_loop);
    delete app;
    return 0;
}
