/* The var item list: its entries, editing and input. */
#include "var_item_list_i.h"

#include <cstdlib>

#include "graphics/event.h"
#include "graphics/flex.h"
#include "graphics/label.h"
#include "graphics/obj.h"
#include "mivo/core/check.h"
#include "module_class_i.h"
#include "module_list_i.h"

namespace {

// Builds a column of entries, each a cursor, a label and a value editor, and sends key presses
// either to the group's focus or to the editor being changed. The list's edited pointer decides
// which: null while browsing, otherwise the editor that takes Up and Down. The add functions share
// one builder and then call the editor's update, because a new editor has no value text yet.
// Entries are child objects of the list, so the pointers handed out end with it.
constexpr lv_obj_class_t var_item_cursor_class = module_part_class("var-item-cursor", &lv_label_class, 0, 0);

void list_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    reinterpret_cast<VarItemList*>(obj)->group = module_list_setup(obj);
}

// The group is a separate LVGL object and not a child of the list, so deleting the list does not
// remove it by itself.
void list_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_group_delete(reinterpret_cast<VarItemList*>(obj)->group);
}

// The editor is created as a direct child of its entry, so its parent is the VarItem; putting a
// container between them would break this cast.
VarItem* item_of(VarItemEditor* editor) {
    return reinterpret_cast<VarItem*>(lv_obj_get_parent(&editor->base));
}

/* The editor shows it is edited; the entry gives up its focused look and its cursor shows the
 * edited one instead. */
void set_editing(VarItemList* list, VarItemEditor* editor, bool editing) {
    // The entry keeps the group's focus throughout; only the state flags change, so ending the
    // edit can put the focused look back without moving focus.
    VarItem* item = item_of(editor);
    lv_obj_set_state(&editor->base, LV_STATE_EDITED, editing);
    lv_obj_set_state(&item->base, LV_STATE_FOCUSED, !editing);
    lv_obj_set_state(item->cursor, LV_STATE_EDITED, editing);
    lv_obj_set_state(item->cursor, LV_STATE_FOCUSED, !editing);
    list->edited = editing ? editor : nullptr;
}

// The cursor is a child label and does not get the entry's focus state by itself, so it is copied
// here. The same callback serves both events: FOCUSED sets the state, DEFOCUSED clears it.
void item_focus_cb(lv_event_t* e) {
    auto* item = static_cast<VarItem*>(lv_event_get_user_data(e));
    lv_obj_set_state(item->cursor, LV_STATE_FOCUSED, lv_event_get_code(e) == LV_EVENT_FOCUSED);
}

bool list_input(Widget* widget, const InputEvent* event) {
    auto* list = reinterpret_cast<VarItemList*>(widget);
    // Only short presses act; other input types return false, as unhandled.
    if(event->type != InputTypeShort) return false;
    VarItemEditor* edited = list->edited;
    switch(event->key) {
        case InputKeyUp:
            if(edited != nullptr) {
                // The result is ignored: at max nothing changes and no callback runs, yet the key
                // still counts as handled and does not move the focus.
                var_item_editor_increment(edited);
            } else {
                module_list_focus_step(widget, list->group, true);
            }
            return true;
        case InputKeyDown:
            if(edited != nullptr) {
                var_item_editor_decrement(edited);
            } else {
                module_list_focus_step(widget, list->group, false);
            }
            return true;
        case InputKeyOk:
        case InputKeyStart:
            if(edited != nullptr) {
                set_editing(list, edited, false);
            } else if(lv_obj_t* focused = lv_group_get_focused(list->group); focused != nullptr) {
                set_editing(list, reinterpret_cast<VarItem*>(focused)->editor, true);
            }
            return true;
        case InputKeyBack:
            // Back is taken only to end an edit; while browsing it returns false and is left to
            // the caller.
            if(edited == nullptr) return false;
            set_editing(list, edited, false);
            // This runs even if the value did not change, on top of the call made for each step.
            // Editing has ended by now, so the callback finds the list in browsing state; the
            // local pointer still names the editor.
            if(edited->callback != nullptr) edited->callback(item_of(edited), edited->context);
            return true;
        default: return false;
    }
}

/* An entry being deleted while it is edited leaves the list with nothing edited. */
void item_delete_cb(lv_event_t* e) {
    auto* item = static_cast<VarItem*>(lv_event_get_user_data(e));
    auto* list = reinterpret_cast<VarItemList*>(lv_obj_get_parent(&item->base));
    if(list->edited == item->editor) list->edited = nullptr;
}

const WidgetClassData list_class_data = {list_input, {nullptr, nullptr}};

// Returns an entry whose editor stands at min but shows no value yet; the caller adds the parts
// its type needs and then updates the editor. A bad range stops the system inside
// var_item_editor_create.
VarItem* add_item(VarItemList* list, const char* label, VarItemType type, int32_t min, int32_t max, int32_t step,
                  VarItemChangeCallback callback, void* context) {
    mivo_check(list != nullptr);
    mivo_check(label != nullptr);
    auto* item = reinterpret_cast<VarItem*>(module_create(&var_item_class, &list->base));
    item->cursor = module_create(&var_item_cursor_class, &item->base);
    lv_label_set_text(item->cursor, "\xE2\x96\xB6"); /* ▶ */
    item->label = lv_label_create(&item->base);
    lv_label_set_long_mode(item->label, LV_LABEL_LONG_CLIP);
    // The label grows into the free width and clips long text, so a long name does not push the
    // editor aside.
    lv_obj_set_flex_grow(item->label, 1);
    lv_label_set_text(item->label, label);
    item->editor = var_item_editor_create(&item->base, type, min, max, step);
    item->editor->callback = callback;
    item->editor->context = context;
    lv_obj_add_event_cb(&item->base, item_focus_cb, LV_EVENT_FOCUSED, item);
    lv_obj_add_event_cb(&item->base, item_focus_cb, LV_EVENT_DEFOCUSED, item);
    lv_obj_add_event_cb(&item->base, item_delete_cb, LV_EVENT_DELETE, item);
    // Comes after the event callbacks are added, so that a focus given during this setup reaches
    // item_focus_cb and marks the cursor.
    module_list_item_setup(&item->base, list->group);
    return item;
}

} // namespace

// user_data carries list_class_data, which ties list_input to this class; the cast is needed
// because the LVGL field is not const.
const lv_obj_class_t var_item_list_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = list_constructor,
    .destructor_cb = list_destructor,
    .event_cb = nullptr,
    .user_data = const_cast<WidgetClassData*>(&list_class_data),
    .name = "widget-var-item-list",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(VarItemList),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,
};

const lv_obj_class_t var_item_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = nullptr,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "var-item",
    .width_def = LV_PCT(100),
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(VarItem),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,
};

VarItemList* var_item_list_alloc(Widget* parent) {
    mivo_check(parent != nullptr);
    return reinterpret_cast<VarItemList*>(module_create(&var_item_list_class, parent));
}

// LVGL deletes children with their parent, so entries and editors go too and their VarItem
// pointers become invalid.
void var_item_list_free(VarItemList* list) {
    mivo_check(list != nullptr);
    lv_obj_delete(&list->base);
}

Widget* var_item_list_get_base(VarItemList* list) {
    mivo_check(list != nullptr);
    return &list->base;
}

VarItem* var_item_list_add_spinbox(VarItemList* list, const char* label, const char* suffix, int32_t min,
                                   int32_t max, int32_t step, VarItemChangeCallback callback, void* context) {
    VarItem* item = add_item(list, label, VarItemTypeSpinbox, min, max, step, callback, context);
    // The suffix has to be set before the update, or the first text would lack it.
    var_item_editor_set_suffix(item->editor, suffix);
    var_item_editor_update(item->editor);
    return item;
}

VarItem* var_item_list_add_timebox(VarItemList* list, const char* label, int32_t min, int32_t max, int32_t step,
                                   VarItemChangeCallback callback, void* context) {
    VarItem* item = add_item(list, label, VarItemTypeTimebox, min, max, step, callback, context);
    var_item_editor_update(item->editor);
    return item;
}

VarItem* var_item_list_add_selector(VarItemList* list, const char* label, const char* suffix,
                                    const char* const* choices, uint32_t count, VarItemChangeCallback callback,
                                    void* context) {
    // The upper bound keeps count - 1 within int32, as the value is an index: 3 choices give the
    // range 0 to 2.
    mivo_check(choices != nullptr && count != 0 && count <= uint32_t(INT32_MAX));
    VarItem* item = add_item(list, label, VarItemTypeSelector, 0, int32_t(count - 1), 1, callback, context);
    var_item_editor_set_choices(item->editor, choices, count);
    var_item_editor_set_suffix(item->editor, suffix);
    var_item_editor_update(item->editor);
    return item;
}

VarItem* var_item_list_add_selector_key_value(VarItemList* list, const char* label, const char* suffix,
                                              const VarItemKeyValue* choices, uint32_t count,
                                              VarItemChangeCallback callback, void* context) {
    mivo_check(choices != nullptr && count != 0 && count <= uint32_t(INT32_MAX));
    VarItem* item = add_item(list, label, VarItemTypeSelector, 0, int32_t(count - 1), 1, callback, context);
    // A temporary array of the key pointers; the editor copies the strings, so it can be freed at
    // once. The values of the pairs are not kept, so var_item_get_value returns the index and the
    // caller maps it back.
    auto* keys = static_cast<const char**>(calloc(count, sizeof(char*)));
    for(uint32_t i = 0; i < count; i++) keys[i] = choices[i].key;
    var_item_editor_set_choices(item->editor, keys, count);
    free(keys);
    var_item_editor_set_suffix(item->editor, suffix);
    var_item_editor_update(item->editor);
    return item;
}

VarItem* var_item_list_add_switch(VarItemList* list, const char* label, VarItemChangeCallback callback,
                                  void* context) {
    VarItem* item = add_item(list, label, VarItemTypeSwitch, 0, 1, 1, callback, context);
    var_item_editor_update(item->editor);
    return item;
}

void var_item_set_value(VarItem* item, int32_t value) {
    mivo_check(item != nullptr);
    VarItemEditor* editor = item->editor;
    // The value is clamped but not moved to the grid: 42 with step 5 stays 42 until the next step.
    // An unchanged value returns early, as its text is already shown.
    if(value < editor->min) value = editor->min;
    if(value > editor->max) value = editor->max;
    if(value == editor->value) return;
    editor->value = value;
    var_item_editor_update(editor);
}

void var_item_set_value_key_value(VarItem* item, const VarItemKeyValue* choices, int32_t value) {
    mivo_check(item != nullptr);
    mivo_check(choices != nullptr);
    VarItemEditor* editor = item->editor;
    // The index runs over the item's own range, so choices must have at least max + 1 pairs. With
    // values 10, 30 and 60, asking for 30 selects index 1, and 45 falls through to index 2.
    for(int32_t i = editor->min; i <= editor->max; i++) {
        if(choices[i].value == value) {
            var_item_set_value(item, i);
            return;
        }
    }
    var_item_set_value(item, editor->max);
}

int32_t var_item_get_value(VarItem* item) {
    mivo_check(item != nullptr);
    return item->editor->value;
}

void var_item_set_flags(VarItem* item, uint32_t flags) {
    mivo_check(item != nullptr);
    // Replaces the whole set, so 0 clears both flags; the update shows the effect at once if the
    // value is at that end.
    item->editor->flags = flags;
    var_item_editor_update(item->editor);
}
