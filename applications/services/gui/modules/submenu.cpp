/* The text submenu and its entries. */
#include "submenu_i.h"

#include "graphics/event.h"
#include "graphics/flex.h"
#include "graphics/label.h"
#include "graphics/obj.h"
#include "graphics/scroll.h"
#include "mivo/core/check.h"
#include "module_class_i.h"
#include "module_list_i.h"

namespace {

// Derived from the library label, so lv_label_set_text works on the cursor.
constexpr lv_obj_class_t submenu_cursor_class = module_part_class("submenu-cursor", &lv_label_class, 0, 0);

void submenu_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    reinterpret_cast<Submenu*>(obj)->group = module_list_setup(obj);
}

// The entries are children and have left the group by the time this runs, so the group is deleted
// empty.
void submenu_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_group_delete(reinterpret_cast<Submenu*>(obj)->group);
}

// Serves both focus events: FOCUSED sets the state on the cursor and DEFOCUSED clears it. The
// state goes on the cursor itself because its style does not follow the entry's.
void item_focus_cb(lv_event_t* e) {
    auto* item = static_cast<SubmenuItem*>(lv_event_get_user_data(e));
    lv_obj_set_state(item->cursor, LV_STATE_FOCUSED, lv_event_get_code(e) == LV_EVENT_FOCUSED);
}

// Uses short presses only. Other event types and keys return false, which reports them as not
// handled.
bool submenu_input(Widget* widget, const InputEvent* event) {
    Submenu* submenu = reinterpret_cast<Submenu*>(widget);
    if(event->type != InputTypeShort) return false;
    switch(event->key) {
        case InputKeyUp: module_list_focus_step(widget, submenu->group, true); return true;
        case InputKeyDown: module_list_focus_step(widget, submenu->group, false); return true;
        case InputKeyOk:
        case InputKeyStart: {
            // The cast holds because base is the first member of SubmenuItem, so the group may
            // contain nothing but entries. With no entry the focused object is NULL; the key still
            // counts as handled.
            auto* item = reinterpret_cast<SubmenuItem*>(lv_group_get_focused(submenu->group));
            if(item != nullptr && item->callback != nullptr) item->callback(item->index, item->context);
            return true;
        }
        default: return false;
    }
}

const WidgetClassData submenu_class_data = {submenu_input, {nullptr, nullptr}};

} // namespace

// Defined outside the unnamed namespace because submenu_i.h declares it for other modules. The
// instance size has to cover the whole Submenu, as the library allocates by it.
const lv_obj_class_t submenu_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = submenu_constructor,
    .destructor_cb = submenu_destructor,
    .event_cb = nullptr,
    .user_data = const_cast<WidgetClassData*>(&submenu_class_data),
    .name = "widget-submenu",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(Submenu),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,
};

// Has no constructor: submenu_add_item fills in the fields and creates the children.
const lv_obj_class_t submenu_item_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = nullptr,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "submenu-item",
    .width_def = LV_PCT(100),
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(SubmenuItem),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,
};

Submenu* submenu_alloc(Widget* parent) {
    mivo_check(parent != nullptr);
    return reinterpret_cast<Submenu*>(module_create(&submenu_class, parent));
}

void submenu_free(Submenu* submenu) {
    mivo_check(submenu != nullptr);
    lv_obj_delete(&submenu->base);
}

Widget* submenu_get_base(Submenu* submenu) {
    mivo_check(submenu != nullptr);
    return &submenu->base;
}

// Appends an entry. The index is the caller's own number, handed back to the callback, and need
// not match the position. The context is passed through untouched and has to stay valid as long as
// the entry can be activated.
void submenu_add_item(Submenu* submenu, const char* label, uint32_t index, SubmenuItemCallback callback,
                      void* context) {
    mivo_check(submenu != nullptr);
    mivo_check(label != nullptr);
    auto* item = reinterpret_cast<SubmenuItem*>(module_create(&submenu_item_class, &submenu->base));
    item->index = index;
    item->callback = callback;
    item->context = context;
    // Created before the label, so it comes first among the entry's children.
    item->cursor = module_create(&submenu_cursor_class, &item->base);
    lv_label_set_text(item->cursor, "\xE2\x96\xB6"); /* ▶ */
    item->label = lv_label_create(&item->base);
    // A text too wide for the entry is cut off instead of wrapping onto a second line.
    lv_label_set_long_mode(item->label, LV_LABEL_LONG_CLIP);
    lv_obj_set_flex_grow(item->label, 1);
    lv_label_set_text(item->label, label);
    // Both handlers are added before the entry is set up with the group: a group focuses its first
    // object as it joins, and that event has to reach the cursor.
    lv_obj_add_event_cb(&item->base, item_focus_cb, LV_EVENT_FOCUSED, item);
    lv_obj_add_event_cb(&item->base, item_focus_cb, LV_EVENT_DEFOCUSED, item);
    module_list_item_setup(&item->base, submenu->group);
}

void submenu_set_selected_item_index(Submenu* submenu, uint32_t index) {
    mivo_check(submenu != nullptr);
    for(uint32_t i = 0; i < lv_obj_get_child_count(&submenu->base); i++) {
        lv_obj_t* child = lv_obj_get_child(&submenu->base, int32_t(i));
        // Other kinds of children are skipped, since only a SubmenuItem has an index to read. Of
        // several entries with the same index the first added is taken.
        if(!lv_obj_check_type(child, &submenu_item_class)) continue;
        if(reinterpret_cast<SubmenuItem*>(child)->index != index) continue;
        // Entries just added have no position until a layout has run, and scrolling to one would
        // go to the wrong place.
        lv_obj_update_layout(&submenu->base);
        lv_group_focus_obj(child);
        lv_obj_scroll_to_view(child, LV_ANIM_OFF);
        return;
    }
}
