/*
 * The scene manager: an app's stack of scene ids over its constant table of scenes. Each scene has
 * enter, exit and event handlers, called synchronously with the app's context, and may ask for a
 * data block that lives as long as the manager (a scene entered again finds it as it left it).
 * An app calls its manager only from its own thread. A NULL manager and scene ids outside the
 * table stop the system.
 */
#pragma once

#include <cstddef>
#include <cstdint>

typedef enum : uint8_t {
    SceneManagerEventTypeCustom = 0,
    SceneManagerEventTypeBack = 1,
    SceneManagerEventTypeTick = 2, /* defined, never sent */
} SceneManagerEventType;

typedef struct {
    SceneManagerEventType type;
    uint32_t event; /* the custom event's value; 0 for Back */
} SceneManagerEvent;

typedef void (*SceneEnterCallback)(void* context);
typedef void (*SceneExitCallback)(void* context);
/* True: consumed. */
typedef bool (*SceneEventCallback)(SceneManagerEvent* event, void* context);

typedef struct {
    SceneEnterCallback enter_callback;
    SceneExitCallback exit_callback;
    SceneEventCallback event_callback;
    size_t data_size; /* bytes of the scene's data block; 0 = none */
} Scene;

/* The app's scene table, indexed by scene id. */
typedef const Scene* const SceneArray[];

#define SCENE_MANAGER_NO_SCENE 0xFFFFFFFFu

typedef struct SceneManager SceneManager;

/* Nothing is entered yet. pre: scenes not NULL, scene_count above 0. */
SceneManager* scene_manager_alloc(const Scene* const* scenes, uint32_t scene_count, void* context);
/* Runs the current scene's exit handler, then frees everything. */
void scene_manager_free(SceneManager* manager);

/* Leaves the current scene (if any) and enters scene_id on top of the stack. */
void scene_manager_next_scene(SceneManager* manager, uint32_t scene_id);
/* Leaves and pops the current scene, enters the one below. False when none is left (the app
 * ends) or the stack was empty. */
bool scene_manager_previous_scene(SceneManager* manager);
/* To the current scene's event handler; false on an empty stack. */
bool scene_manager_handle_custom_event(SceneManager* manager, uint32_t event);
/* Back to the current scene's handler; when it does not consume it, the previous scene. */
bool scene_manager_handle_back_event(SceneManager* manager);

/* The top id, or SCENE_MANAGER_NO_SCENE. */
uint32_t scene_manager_get_current_scene_id(const SceneManager* manager);
/* NULL on an empty stack. */
const Scene* scene_manager_get_current_scene(const SceneManager* manager);
/* The data block of scene_id, which must be the current scene; NULL when it has none. */
void* scene_manager_get_scene_data(const SceneManager* manager, uint32_t scene_id);
/* Whether scene_id occurs below the top of the stack. */
bool scene_manager_has_previous_scene(const SceneManager* manager, uint32_t scene_id);
/* Returns to the highest occurrence of scene_id below the top: everything above it goes, and it
 * is entered again. False, with nothing changed, when it is not below the top. */
bool scene_manager_search_and_switch_to_previous_scene(SceneManager* manager, uint32_t scene_id);
/* Leaves the current scene and enters scene_id in its place; false on an empty stack. */
bool scene_manager_replace_current_scene(SceneManager* manager, uint32_t scene_id);
