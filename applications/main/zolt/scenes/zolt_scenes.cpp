/*
 * Gathers the app's scenes in one table whose order must follow ZoltAppSceneId, because a scene's
 * position is its id.
 */
#include "zolt_scenes.h"

#include "zolt_app_i.h"

const Scene* const zolt_scenes[ZoltAppSceneIdCount] = {
    &zolt_scene_start,
    &zolt_scene_overview,
    &zolt_scene_timer,
    &zolt_scene_next,
    &zolt_scene_progress,
    &zolt_scene_ending,
    &zolt_scene_finish,
    &zolt_scene_setup,
    &zolt_scene_setup_timer,
    &zolt_scene_setup_theme,
    &zolt_scene_setup_smart_home,
    &zolt_scene_show_timer,
};
