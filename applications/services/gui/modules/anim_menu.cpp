/*
 * Key presses move an index through a list of options, and each move is turned into section names
 * that the underlying animation player is asked to show. The menu is a widget class derived from
 * the player, so loading, timing and drawing all happen there. Setting a source gives the option
 * count and starts at option 0; until then the count is 0 and Up and Down move nothing.
 */
#include "anim_menu.h"

#include <cstdio>

#include "anim_player_i.h"
#include "mivo/core/check.h"

// The player must stay the first member: input and the alloc function cast between the library
// object and AnimMenu, which needs both to share one address.
struct AnimMenu {
    AnimPlayer player;
    AnimMenuCallback callback;
    void* context;
    size_t option_count;
    size_t current_idx;
};

namespace {

// With a 32-bit size_t the longest name has 11 + 10 + 4 + 10 = 35 characters plus the terminator.
constexpr size_t kSectionNameSize = 48;

// Going from 1 to 2 asks for "transition-1-to-2" and then "item-2", which waits for the transition
// to finish and then loops. The first name is built before current_idx changes, because it needs
// the old index. The index moves even when the file has no such transition.
void select(AnimMenu* menu, size_t index) {
    char name[kSectionNameSize];
    snprintf(name, sizeof(name), "transition-%zu-to-%zu", menu->current_idx, index);
    menu->current_idx = index;
    /* Without a transition the picture stays as it is. */
    if(!anim_player_set_section(&menu->player, AnimFilePlayFlagNone, name)) return;
    snprintf(name, sizeof(name), "item-%zu", index);
    anim_player_set_section(&menu->player, AnimFilePlayFlag(AnimFilePlayFlagFinishCurrent | AnimFilePlayFlagLoop), name);
}

bool input(Widget* widget, const InputEvent* event) {
    auto* menu = reinterpret_cast<AnimMenu*>(widget);
    if(event->type != InputTypeShort) return false;
    switch(event->key) {
    case InputKeyUp:
        // With 3 options, Up at index 1 selects 2; at index 2 the test 3 < 3 fails and the key is
        // consumed without a move.
        if(menu->option_count > 0 && menu->current_idx + 1 < menu->option_count) select(menu, menu->current_idx + 1);
        return true;
    case InputKeyDown:
        if(menu->current_idx > 0) select(menu, menu->current_idx - 1);
        return true;
    case InputKeyOk:
    case InputKeyStart:
        if(menu->callback) menu->callback(menu->current_idx, menu->context);
        return true;
    default:
        return false;
    }
}

const WidgetClassData class_data = {input, {nullptr, nullptr}};

// The zero default sizes fall back to the player's, and its constructor and destructor still run
// for a menu.
const lv_obj_class_t anim_menu_class = {
    .base_class = &anim_player_class,
    .constructor_cb = nullptr,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = const_cast<WidgetClassData*>(&class_data),
    .name = "widget-anim-menu",
    .width_def = 0,
    .height_def = 0,
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(AnimMenu),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,
};

} // namespace

AnimMenu* anim_menu_alloc(Widget* parent) {
    mivo_check(parent);
    lv_obj_t* obj = lv_obj_class_create_obj(&anim_menu_class, parent);
    lv_obj_class_init_obj(obj);
    return reinterpret_cast<AnimMenu*>(obj);
}

void anim_menu_free(AnimMenu* menu) {
    mivo_check(menu);
    lv_obj_delete(&menu->player.obj);
}

Widget* anim_menu_get_base(AnimMenu* menu) {
    mivo_check(menu);
    return &menu->player.obj;
}

bool anim_menu_set_source(AnimMenu* menu, const char* path, size_t option_count) {
    mivo_check(menu && path && option_count > 0);
    // On failure the count and index keep their former values.
    if(!anim_player_set_source(&menu->player, path)) return false;
    menu->option_count = option_count;
    menu->current_idx = 0;
    anim_player_set_section(&menu->player, AnimFilePlayFlagLoop, "item-0");
    return true;
}

void anim_menu_set_callback(AnimMenu* menu, AnimMenuCallback callback, void* context) {
    mivo_check(menu);
    menu->callback = callback;
    menu->context = context;
}
