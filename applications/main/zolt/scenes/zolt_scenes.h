/* The scenes of the Zolt app, in the order of ZoltAppSceneId. */
#pragma once

#include "scene_manager.h"

/* Declares a scene's three callbacks and its Scene object: ZOLT_SCENE(start) gives
   zolt_scene_start_on_enter, _on_exit, _on_event and zolt_scene_start. Each scene's source file
   must define exactly these names, or linking fails. */
#define ZOLT_SCENE(name)                                              \
    void zolt_scene_##name##_on_enter(void* context);                 \
    void zolt_scene_##name##_on_exit(void* context);                  \
    bool zolt_scene_##name##_on_event(SceneManagerEvent* event, void* context); \
    extern const Scene zolt_scene_##name;

ZOLT_SCENE(start)
ZOLT_SCENE(overview)
ZOLT_SCENE(timer)
ZOLT_SCENE(next)
ZOLT_SCENE(progress)
ZOLT_SCENE(ending)
ZOLT_SCENE(finish)
ZOLT_SCENE(setup)
ZOLT_SCENE(setup_timer)
ZOLT_SCENE(setup_theme)
ZOLT_SCENE(setup_smart_home)
ZOLT_SCENE(show_timer)

#undef ZOLT_SCENE
