/* The scene stack and its handlers. */
#include "scene_manager.h"

#include <cstdlib>
#include <cstring>

#include "mivo/core/check.h"

// Runs an app's screens as a stack of scene ids, where only the top one is active and receives
// events. Moving between scenes calls the old top's exit callback while it is still current, then
// changes the stack, then calls the new top's enter callback. Each scene id has one zeroed data
// block that lives as long as the manager, so its contents survive leaving and re-entering. The
// scene table and context are borrowed and must outlive the manager.
struct SceneManager {
    const Scene* const* scenes;
    void** scene_data;
    uint32_t scene_count;
    uint32_t* scene_id_stack;
    size_t depth;
    size_t capacity;
    void* context;
};

namespace {

void check_id(const SceneManager* manager, uint32_t scene_id) {
    mivo_check(manager != nullptr);
    mivo_check(scene_id < manager->scene_count);
}

const Scene* scene(const SceneManager* manager, uint32_t scene_id) {
    return manager->scenes[scene_id];
}

// Needs a depth of at least 1, as do exit_top and send; the callers check or push first.
void enter_top(SceneManager* manager) {
    const Scene* top = scene(manager, manager->scene_id_stack[manager->depth - 1]);
    if(top->enter_callback != nullptr) top->enter_callback(manager->context);
}

void exit_top(SceneManager* manager) {
    const Scene* top = scene(manager, manager->scene_id_stack[manager->depth - 1]);
    if(top->exit_callback != nullptr) top->exit_callback(manager->context);
}

// Capacity goes 4, 8, 16 and so on and does not shrink. The first call passes a null stack, which
// realloc treats as a plain allocation.
void push(SceneManager* manager, uint32_t scene_id) {
    if(manager->depth == manager->capacity) {
        size_t capacity = manager->capacity == 0 ? 4 : manager->capacity * 2;
        auto* grown = static_cast<uint32_t*>(realloc(manager->scene_id_stack, capacity * sizeof(uint32_t)));
        mivo_check(grown != nullptr);
        manager->scene_id_stack = grown;
        manager->capacity = capacity;
    }
    manager->scene_id_stack[manager->depth++] = scene_id;
}

// The callback gets a pointer to this local copy, so the event is valid only during the call. A
// scene without a callback counts as not having handled it.
bool send(SceneManager* manager, SceneManagerEvent event) {
    const Scene* top = scene(manager, manager->scene_id_stack[manager->depth - 1]);
    if(top->event_callback == nullptr) return false;
    return top->event_callback(&event, manager->context);
}

} // namespace

SceneManager* scene_manager_alloc(const Scene* const* scenes, uint32_t scene_count, void* context) {
    mivo_check(scenes != nullptr);
    mivo_check(scene_count > 0);
    auto* manager = static_cast<SceneManager*>(calloc(1, sizeof(SceneManager)));
    mivo_check(manager != nullptr);
    manager->scenes = scenes;
    manager->scene_count = scene_count;
    manager->context = context;
    manager->scene_data = static_cast<void**>(calloc(scene_count, sizeof(void*)));
    mivo_check(manager->scene_data != nullptr);
    for(uint32_t i = 0; i < scene_count; i++) {
        mivo_check(scenes[i] != nullptr);
        // Scenes without data keep a null entry, which free accepts later.
        if(scenes[i]->data_size == 0) continue;
        manager->scene_data[i] = calloc(1, scenes[i]->data_size);
        mivo_check(manager->scene_data[i] != nullptr);
    }
    return manager;
}

void scene_manager_free(SceneManager* manager) {
    mivo_check(manager != nullptr);
    // Exit comes before the data is freed, since the callback may still use it. Scenes further
    // down had their exit call when they were covered.
    if(manager->depth > 0) exit_top(manager);
    free(manager->scene_id_stack);
    for(uint32_t i = 0; i < manager->scene_count; i++) free(manager->scene_data[i]);
    free(manager->scene_data);
    free(manager);
}

void scene_manager_next_scene(SceneManager* manager, uint32_t scene_id) {
    check_id(manager, scene_id);
    if(manager->depth > 0) exit_top(manager);
    push(manager, scene_id);
    enter_top(manager);
}

// From the stack 0, 2 this exits 2, enters 0 and returns true; the next call exits 0 and returns
// false with the stack empty. False therefore means that no scene is left.
bool scene_manager_previous_scene(SceneManager* manager) {
    mivo_check(manager != nullptr);
    if(manager->depth == 0) return false;
    exit_top(manager);
    manager->depth--;
    if(manager->depth == 0) return false;
    enter_top(manager);
    return true;
}

bool scene_manager_handle_custom_event(SceneManager* manager, uint32_t event) {
    mivo_check(manager != nullptr);
    if(manager->depth == 0) return false;
    return send(manager, {SceneManagerEventTypeCustom, event});
}

bool scene_manager_handle_back_event(SceneManager* manager) {
    mivo_check(manager != nullptr);
    // The scene may keep Back for itself by returning true. A callback that changes scenes on its
    // own must also return true, or the new top is popped as well.
    if(manager->depth > 0 && send(manager, {SceneManagerEventTypeBack, 0})) return true;
    return scene_manager_previous_scene(manager);
}

uint32_t scene_manager_get_current_scene_id(const SceneManager* manager) {
    mivo_check(manager != nullptr);
    return manager->depth == 0 ? SCENE_MANAGER_NO_SCENE : manager->scene_id_stack[manager->depth - 1];
}

const Scene* scene_manager_get_current_scene(const SceneManager* manager) {
    mivo_check(manager != nullptr);
    return manager->depth == 0 ? nullptr : scene(manager, manager->scene_id_stack[manager->depth - 1]);
}

void* scene_manager_get_scene_data(const SceneManager* manager, uint32_t scene_id) {
    check_id(manager, scene_id);
    // This also holds inside the enter and exit callbacks, because the scene is on top during
    // both.
    if(scene_manager_get_current_scene_id(manager) != scene_id) {
        mivo_crash("SceneManager: data of a scene that is not the current one");
    }
    return manager->scene_data[scene_id];
}

bool scene_manager_has_previous_scene(const SceneManager* manager, uint32_t scene_id) {
    check_id(manager, scene_id);
    // The top is left out: with 0, 3, 5 on the stack, 3 is found and 5 is not. Writing i + 1
    // avoids the unsigned wrap of depth - 1 on an empty stack.
    for(size_t i = 0; i + 1 < manager->depth; i++) {
        if(manager->scene_id_stack[i] == scene_id) return true;
    }
    return false;
}

bool scene_manager_search_and_switch_to_previous_scene(SceneManager* manager, uint32_t scene_id) {
    check_id(manager, scene_id);
    if(manager->depth < 2) return false;
    // The search starts just below the top and takes the nearest match. For 3 in 0, 3, 5, 7, scene
    // 7 exits, depth drops to 1 and 3 is pushed again, leaving 0, 3; scene 5 gets no callback.
    for(size_t i = manager->depth - 1; i-- > 0;) {
        if(manager->scene_id_stack[i] != scene_id) continue;
        exit_top(manager);
        manager->depth = i;
        push(manager, scene_id);
        enter_top(manager);
        return true;
    }
    return false;
}

bool scene_manager_replace_current_scene(SceneManager* manager, uint32_t scene_id) {
    check_id(manager, scene_id);
    if(manager->depth == 0) return false;
    // Exit runs before the id is overwritten, so the old scene can still reach its data. The depth
    // stays the same, and a later step back skips the replaced scene.
    exit_top(manager);
    manager->scene_id_stack[manager->depth - 1] = scene_id;
    enter_top(manager);
    return true;
}
