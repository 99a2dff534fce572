/* The icon menu and its entries. */
#include "menu_i.h"

#include "anim_player_i.h"

#include <cstring>
#include <initializer_list>

#include "graphics/event.h"
#include "graphics/image.h"
#include "graphics/label.h"
#include "graphics/obj.h"
#include "graphics/scroll.h"
#include "graphics/flex.h"
#include "mivo/core/check.h"
#include "module_class_i.h"
#include "module_list_i.h"

namespace {

constexpr lv_obj_class_t menu_icon_class = module_part_class("menu-icon", &lv_image_class, 0, 0);
constexpr lv_obj_class_t menu_icon_animated_class = module_part_class("menu-icon-animated", &anim_player_class, 0, 0);
constexpr lv_obj_class_t menu_sublabel_class = module_part_class("menu-sublabel", &lv_label_class, 0, 0);
constexpr lv_obj_class_t menu_arrow_class = module_part_class("menu-arrow", &lv_label_class, 0, 0);

bool ends_with(const char* text, const char* suffix) {
    // The length test comes first so that text + n - m never points before the text. "a.anim" (6
    // characters) against ".anim" (5) is compared from offset 1 and matches; "a" fails on length
    // alone. The comparison is case-sensitive, so "A.ANIM" counts as a still image.
    size_t n = strlen(text), m = strlen(suffix);
    return n >= m && strcmp(text + n - m, suffix) == 0;
}

void menu_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    Menu* menu = reinterpret_cast<Menu*>(obj);
    // The group has to exist before the first entry, because menu_add_item hands it to
    // module_list_item_setup.
    menu->group = module_list_setup(obj);
}

// LVGL deletes the children before it runs this destructor, so the entries have already left the
// group when it goes.
void menu_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_group_delete(reinterpret_cast<Menu*>(obj)->group);
}

void item_set_focused(MenuItem* item, bool focused) {
    // The focused state is put on each part by hand, because LVGL does not by default pass an
    // object's state down to its children. The main label is not in the list.
    for(lv_obj_t* part : {item->icon, anim_player_get_base(item->icon_animated), item->sub_label, item->arrow}) {
        lv_obj_set_state(part, LV_STATE_FOCUSED, focused);
    }
    if(focused) {
        // The state is set before the start because icon_frame_cb reads it from the player: a
        // frame reported while the state was still missing would pause the animation again.
        anim_player_start(item->icon_animated);
    } else {
        anim_player_pause(item->icon_animated);
    }
}

/* Only the focused entry's icon moves; the others show the first frame, drawn by the step that
 * loading the file makes due. */
void icon_frame_cb(AnimPlayer* player, AnimFileFrameInfo, void*) {
    if(!lv_obj_has_state(anim_player_get_base(player), LV_STATE_FOCUSED)) anim_player_pause(player);
}

void item_focus_cb(lv_event_t* e) {
    auto* item = static_cast<MenuItem*>(lv_event_get_user_data(e));
    // The callback is registered for two events only, so a code other than LV_EVENT_FOCUSED means
    // the focus was lost.
    item_set_focused(item, lv_event_get_code(e) == LV_EVENT_FOCUSED);
}

bool menu_input(Widget* widget, const InputEvent* event) {
    Menu* menu = reinterpret_cast<Menu*>(widget);
    if(event->type != InputTypeShort) return false;
    switch(event->key) {
        // With the first of three entries focused, Up moves to the second; on the third it changes
        // nothing, as the group does not wrap. The key counts as handled even then.
        case InputKeyUp: module_list_focus_step(widget, menu->group, true); return true;
        case InputKeyDown: module_list_focus_step(widget, menu->group, false); return true;
        case InputKeyOk:
        case InputKeyStart: {
            // The cast holds because base is the first member of MenuItem and menu_add_item puts
            // nothing but MenuItems in this group. In an empty menu there is no focused entry, and
            // the key is still consumed. The callback gets the number its caller chose in
            // menu_add_item, not the entry's position.
            auto* item = reinterpret_cast<MenuItem*>(lv_group_get_focused(menu->group));
            if(item != nullptr && item->callback != nullptr) item->callback(item->index, item->context);
            return true;
        }
        default: return false;
    }
}

const WidgetClassData menu_class_data = {menu_input, {nullptr, nullptr}};

} // namespace

// The instance size makes LVGL allocate a whole Menu behind the lv_obj_t, which the casts in this
// module rely on; user_data carries menu_input to the widget layer.
const lv_obj_class_t menu_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = menu_constructor,
    .destructor_cb = menu_destructor,
    .event_cb = nullptr,
    .user_data = const_cast<WidgetClassData*>(&menu_class_data),
    .name = "widget-menu",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(Menu),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,
};

// Entries need neither constructor nor destructor: menu_add_item fills the record right after
// creation, and the parts are child objects that LVGL deletes with the entry.
const lv_obj_class_t menu_item_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = nullptr,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "menu-item",
    .width_def = LV_PCT(100),
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(MenuItem),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,
};

Menu* menu_alloc(Widget* parent) {
    mivo_check(parent != nullptr);
    return reinterpret_cast<Menu*>(module_create(&menu_class, parent));
}

void menu_free(Menu* menu) {
    mivo_check(menu != nullptr);
    // This deletes the entries as well and ends in menu_destructor, which releases the group.
    lv_obj_delete(&menu->base);
}

Widget* menu_get_base(Menu* menu) {
    mivo_check(menu != nullptr);
    return &menu->base;
}

void menu_add_item(Menu* menu, const char* label, const char* sub_label, const char* icon_source, uint32_t index,
                   MenuItemCallback callback, void* context) {
    mivo_check(menu != nullptr);
    mivo_check(label != nullptr);
    mivo_check(icon_source != nullptr);
    auto* item = reinterpret_cast<MenuItem*>(module_create(&menu_item_class, &menu->base));
    item->index = index;
    item->callback = callback;
    item->context = context;

    // Both kinds of icon are created for every entry and the unused one is hidden, so
    // item_set_focused can address both without null checks.
    item->icon = module_create(&menu_icon_class, &item->base);
    item->icon_animated = reinterpret_cast<AnimPlayer*>(module_create(&menu_icon_animated_class, &item->base));
    if(ends_with(icon_source, ".anim")) {
        lv_obj_add_flag(item->icon, LV_OBJ_FLAG_HIDDEN);
        // The frame callback goes in before the source, so that even the first frame of the file
        // finds it and an unfocused entry stops there.
        anim_player_set_frame_callback(item->icon_animated, icon_frame_cb, nullptr);
        anim_player_set_source(item->icon_animated, icon_source);
    } else {
        lv_obj_add_flag(anim_player_get_base(item->icon_animated), LV_OBJ_FLAG_HIDDEN);
        lv_image_set_src(item->icon, icon_source);
    }

    item->label = lv_label_create(&item->base);
    lv_label_set_text(item->label, label);
    // The label takes all the width left over, which pushes the value text and the arrow to the
    // far end of the row.
    lv_obj_set_flex_grow(item->label, 1);

    item->sub_label = module_create(&menu_sublabel_class, &item->base);
    lv_label_set_long_mode(item->sub_label, LV_LABEL_LONG_CLIP);
    item->arrow = module_create(&menu_arrow_class, &item->base);
    lv_label_set_text(item->arrow, ">");
    // Hidden objects are left out of the flex layout, so a missing value or arrow leaves no gap.
    // The null test must precede the look at the first character.
    if(sub_label != nullptr && sub_label[0] != '\0') {
        lv_label_set_text(item->sub_label, sub_label);
    } else {
        lv_obj_add_flag(item->sub_label, LV_OBJ_FLAG_HIDDEN);
    }
    if(sub_label == nullptr) lv_obj_add_flag(item->arrow, LV_OBJ_FLAG_HIDDEN);

    lv_obj_add_event_cb(&item->base, item_focus_cb, LV_EVENT_FOCUSED, item);
    lv_obj_add_event_cb(&item->base, item_focus_cb, LV_EVENT_DEFOCUSED, item);
    // Joining the group comes last: LVGL focuses the first object added to an empty group at once,
    // and item_focus_cb then needs all the parts and its own registration in place.
    module_list_item_setup(&item->base, menu->group);
}

uint32_t menu_get_selected_item_index(Menu* menu) {
    mivo_check(menu != nullptr);
    // A negative value means that nothing is focused and is reported as 0, so an empty menu cannot
    // be told from one with its first entry selected.
    int32_t focused = lv_group_get_focused_index(menu->group);
    return focused < 0 ? 0 : uint32_t(focused);
}

void menu_set_selected_item_index(Menu* menu, uint32_t index) {
    mivo_check(menu != nullptr);
    // In an empty menu even position 0 fails this check.
    mivo_check(index < lv_group_get_obj_count(menu->group));
    lv_obj_t* item = lv_group_get_obj_by_index(menu->group, index);
    // Entries added just before have no final coordinates yet; without this, the scroll set off by
    // the focus and the one below would use stale positions.
    lv_obj_update_layout(&menu->base);
    lv_group_focus_obj(item);
    /* With snapping (the front theme's) the library centres the entry itself. */
    if(lv_obj_get_scroll_snap_y(&menu->base) == LV_SCROLL_SNAP_NONE) {
        // Focusing scrolls only far enough to make the entry visible; this aims its top edge at
        // the top of the list instead.
        lv_obj_scroll_to_y(&menu->base, lv_obj_get_y(item), LV_ANIM_OFF);
    }
}
