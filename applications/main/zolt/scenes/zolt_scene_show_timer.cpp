/* Entry on the timer service's request: to the timer screen, without starting the timer. */
#include "zolt_app_i.h"
#include "zolt_scenes.h"

// Brings up the timer scene and gives way to it at once. If one is already on the stack, it
// switches back to that; otherwise it hides the navigation bar and the card's header and footer,
// shows the timer card, and puts a new timer scene in its own place, so Back does not return here.
void zolt_scene_show_timer_on_enter(void* context) {
    auto* app = static_cast<ZoltApp*>(context);
    zolt_prepare_transition(app, ZoltTransitionTypeAutomatic);
    if(scene_manager_search_and_switch_to_previous_scene(app->scene_manager, ZoltAppSceneIdTimer)) return;
    gui_lock(app->gui);
    widget_set_visible(nav_bar_get_base(app->nav_bar), false);
    mirror_card_set_show_header(app->timer_card, false);
    mirror_card_set_show_footer(app->timer_card, false);
    widget_set_visible(mirror_card_get_base(app->timer_card), true);
    gui_unlock(app->gui);
    scene_manager_replace_current_scene(app->scene_manager, ZoltAppSceneIdTimer);
}

bool zolt_scene_show_timer_on_event(SceneManagerEvent* event, void* context) {
    (void)event;
    (void)context;
    return true;
}

void zolt_scene_show_timer_on_exit(void* context) {
    (void)context;
}

// The size is 0 because this scene keeps no data between its handlers.
const Scene zolt_scene_show_timer = {zolt_scene_show_timer_on_enter, zolt_scene_show_timer_on_exit,
    zolt_scene_show_timer_on_event, 0};
