/* Home of the app: the slot's logo and the Start/Setup menu on the front, the same menu on the
 * back (moved by the same input; the front one decides). */
#include "anim_menu.h"
#include "anim_player.h"
#include "flex_layout.h"
#include "menu.h"
#include "zolt_app_i.h"
#include "zolt_scenes.h"

namespace {

// Filled on enter and cleared on exit, so the pointers hold only while the scene is open. The logo
// and the front menu have no field, because they are children of the front layout's row and exit
// frees that layout alone.
typedef struct {
    FlexLayout* front_layout;
    Menu* back_menu;
} StartData;

// The menu index itself becomes the custom event number: item 0 arrives in on_event as event 0
// (Start), item 1 as event 1 (Setup). A change in the order of the items must be matched there.
void on_menu(size_t index, void* context) {
    zolt_send_custom_event(static_cast<ZoltApp*>(context), uint32_t(index));
}

StartData* data_of(ZoltApp* app) {
    return static_cast<StartData*>(scene_manager_get_scene_data(app->scene_manager, ZoltAppSceneIdStart));
}

} // namespace

void zolt_scene_start_on_enter(void* context) {
    auto* app = static_cast<ZoltApp*>(context);
    StartData* data = data_of(app);
    // Read again on each entry, so a return from the setup scene applies the config before the
    // widgets are built.
    zolt_load_app_config(app);
    zolt_apply_app_config(app);
    zolt_set_front_display_blanking(app, false);
    zolt_set_priority(app, false);

    gui_lock(app->gui);
    nav_bar_reset_location(app->nav_bar);
    widget_set_visible(mirror_card_get_base(app->timer_card), false);
    widget_set_visible(nav_bar_get_base(app->nav_bar), true);

    data->front_layout = flex_layout_alloc(app->front_window, FlexLayoutTypeRow);
    Widget* row = flex_layout_get_base(data->front_layout);
    AnimPlayer* logo = anim_player_alloc(row);
    // A section is chosen only when the source could be set; otherwise the logo is left alone and
    // the menu is built as usual.
    if(anim_player_set_source(logo, zolt_get_global_preset(app)->start_anim_path)) {
        anim_player_set_section(logo, AnimFilePlayFlagNone, "default");
    }
    AnimMenu* menu = anim_menu_alloc(row);
    anim_menu_set_source(menu, ZOLT_SHARED_ASSETS "animations/start_menu_31x16.anim", 2);
    anim_menu_set_callback(menu, on_menu, app);

    data->back_menu = menu_alloc(app->back_window);
    // The back items have no callbacks, so a choice reaches the app once, through on_menu of the
    // front menu.
    menu_add_item(data->back_menu, "Start", nullptr, ZOLT_SHARED_ASSETS "images/start_11x11.image", 0, nullptr, nullptr);
    menu_add_item(data->back_menu, "Setup", nullptr, ZOLT_SHARED_ASSETS "images/setup_11x11.image", 1, nullptr, nullptr);
    gui_unlock(app->gui);

    zolt_start_transition(app);
}

bool zolt_scene_start_on_event(SceneManagerEvent* event, void* context) {
    auto* app = static_cast<ZoltApp*>(context);
    if(event->type == SceneManagerEventTypeBack) return true; /* the app is left with the switch */
    if(event->type != SceneManagerEventTypeCustom) return false;
    if(event->event == 0) {
        ZoltTimerPreset preset;
        zolt_get_timer_preset(app, &preset);
        gui_lock(app->gui);
        // The timer card takes the place of the navigation bar on the back. Its header and footer
        // start hidden, and the timer scene turns them on when it has something to show.
        widget_set_visible(nav_bar_get_base(app->nav_bar), false);
        mirror_card_set_show_header(app->timer_card, false);
        mirror_card_set_show_footer(app->timer_card, false);
        widget_set_visible(mirror_card_get_base(app->timer_card), true);
        gui_unlock(app->gui);
        // Prepared while this scene is still up; the timer scene starts the transition at the end
        // of its own on_enter.
        zolt_prepare_transition(app, ZoltTransitionTypeSelect);
        // An interval run first shows its work and rest lengths in the overview; other modes go
        // straight to the timer.
        scene_manager_next_scene(app->scene_manager, preset.timer_config.mode == ZoltTimerModeInterval ?
                                                         ZoltAppSceneIdOverview :
                                                         ZoltAppSceneIdTimer);
        return true;
    }
    if(event->event == 1) {
        // The location added here is dropped by nav_bar_reset_location when this scene is entered
        // again.
        zolt_push_location(app, "SETUP");
        scene_manager_next_scene(app->scene_manager, ZoltAppSceneIdSetup);
        return true;
    }
    return false;
}

void zolt_scene_start_on_exit(void* context) {
    auto* app = static_cast<ZoltApp*>(context);
    StartData* data = data_of(app);
    gui_lock(app->gui);
    flex_layout_free(data->front_layout);
    menu_free(data->back_menu);
    gui_unlock(app->gui);
    *data = {};
}

const Scene zolt_scene_start = {zolt_scene_start_on_enter, zolt_scene_start_on_exit, zolt_scene_start_on_event,
    sizeof(StartData)};
