/* The value editor of a var item list entry: range checks, steps and the text it shows. */
#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "graphics/event.h"
#include "graphics/flex.h"
#include "graphics/label.h"
#include "graphics/obj.h"
#include "mivo/core/check.h"
#include "module_class_i.h"
#include "var_item_list_i.h"

namespace {

// Holds one integer per entry, moves it along multiples of its step and turns it into label text
// between two arrows. A new editor starts at min; the list then adds callback, suffix and choices
// and calls the update function, which writes the value text and the arrow states. A step clamps
// and stores the new value, then runs the callback, then the update. Suffix and choice texts are
// copies that the destructor frees.
constexpr lv_obj_class_t var_item_arrow_class = module_part_class("var-item-arrow", &lv_label_class, 0, 0);

void editor_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* editor = reinterpret_cast<VarItemEditor*>(obj);
    free(editor->suffix);
    if(editor->choices != nullptr) {
        for(uint32_t i = 0; i < editor->choices->count; i++) free(editor->choices->text[i]);
        free(editor->choices->text);
        free(editor->choices);
    }
}

/* Floor division, so that the grid of multiples of the step runs on below 0 unchanged. */
int64_t floor_div(int64_t a, int64_t b) {
    // C++ division rounds towards 0, so with a remainder and operands of opposite sign the
    // quotient is one too high: -42 / 5 gives -8, corrected to -9. b must not be 0; the step
    // functions return earlier when min equals max, the one case with a step of 0.
    int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

void check_range(int32_t min, int32_t max, int32_t step) {
    if(max < min) mivo_crash("Range error: min > max");
    if(step < 0) mivo_crash("Step error: step must not be negative");
    // Testing for 0 first keeps the remainder from dividing by 0, and 64 bits hold a difference
    // beyond int32. Min itself need not be a multiple: 3 to 13 by 5 passes, and stepping up from 3
    // gives 5, 10, 13.
    if(step == 0 ? max != min : (int64_t(max) - min) % step != 0) {
        mivo_crash("Step error: range must be evenly divisible");
    }
}

// The new value is stored before this runs, so the callback already reads it through
// var_item_get_value.
void changed(VarItemEditor* editor) {
    if(editor->callback != nullptr) {
        editor->callback(reinterpret_cast<VarItem*>(lv_obj_get_parent(&editor->base)), editor->context);
    }
    var_item_editor_update(editor);
}

} // namespace

// LVGL allocates instance_size bytes per object, so it must cover the whole struct, and base must
// stay the first field for the casts to hold.
const lv_obj_class_t var_item_editor_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = nullptr,
    .destructor_cb = editor_destructor,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "var-item-editor",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(VarItemEditor),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,
};

VarItemEditor* var_item_editor_create(lv_obj_t* item, VarItemType type, int32_t min, int32_t max, int32_t step) {
    // Selector and switch ranges are built by the list itself with step 1, so they need no check.
    if(type == VarItemTypeSpinbox || type == VarItemTypeTimebox) check_range(min, max, step);
    auto* editor = reinterpret_cast<VarItemEditor*>(module_create(&var_item_editor_class, item));
    lv_obj_set_flex_flow(&editor->base, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(&editor->base, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    lv_obj_remove_flag(&editor->base, LV_OBJ_FLAG_SCROLLABLE);
    editor->arrow_left = module_create(&var_item_arrow_class, &editor->base);
    lv_label_set_text(editor->arrow_left, "\xE2\x80\xB9"); /* ‹ */
    editor->text = lv_label_create(&editor->base);
    editor->arrow_right = module_create(&var_item_arrow_class, &editor->base);
    lv_label_set_text(editor->arrow_right, "\xE2\x80\xBA"); /* › */
    editor->type = type;
    editor->min = min;
    editor->max = max;
    editor->step = step;
    editor->value = min;
    return editor;
}

void var_item_editor_set_suffix(VarItemEditor* editor, const char* suffix) {
    free(editor->suffix);
    editor->suffix = suffix != nullptr ? strdup(suffix) : nullptr;
}

// Called once for a new selector, before its first update, which looks the value up in this table.
void var_item_editor_set_choices(VarItemEditor* editor, const char* const* texts, uint32_t count) {
    auto* choices = static_cast<VarItemSelectorChoices*>(calloc(1, sizeof(VarItemSelectorChoices)));
    choices->text = static_cast<char**>(calloc(count, sizeof(char*)));
    choices->count = count;
    for(uint32_t i = 0; i < count; i++) {
        mivo_check(texts[i] != nullptr);
        choices->text[i] = strdup(texts[i]);
    }
    editor->choices = choices;
}

void var_item_editor_update(VarItemEditor* editor) {
    lv_obj_set_state(editor->arrow_left, LV_STATE_DISABLED, editor->value == editor->min);
    lv_obj_set_state(editor->arrow_right, LV_STATE_DISABLED, editor->value == editor->max);
    const long value = editor->value;
    // The infinity flags take precedence over the format of the type. The arrows are set before
    // this early return, so they stay right in both cases.
    if((value == editor->min && (editor->flags & VarItemFlagMinIsInf)) ||
       (value == editor->max && (editor->flags & VarItemFlagMaxIsInf))) {
        lv_label_set_text(editor->text, "\xE2\x88\x9E"); /* ∞ */
        return;
    }
    switch(editor->type) {
        case VarItemTypeSpinbox:
            if(editor->suffix != nullptr) {
                lv_label_set_text_fmt(editor->text, "%ld %s", value, editor->suffix);
            } else {
                lv_label_set_text_fmt(editor->text, "%ld", value);
            }
            break;
        case VarItemTypeTimebox: {
            // Both parts carry the sign: -90 gives -1 and -30, so the minutes are negated to show
            // "-1:30", while -30 has 0 hours and shows "-30 m".
            long hours = value / 60, minutes = value % 60;
            if(hours == 0) {
                lv_label_set_text_fmt(editor->text, "%ld m", minutes);
            } else if(minutes == 0) {
                lv_label_set_text_fmt(editor->text, "%ld h", hours);
            } else {
                lv_label_set_text_fmt(editor->text, "%ld:%02ld", hours, minutes < 0 ? -minutes : minutes);
            }
            break;
        }
        case VarItemTypeSelector: {
            mivo_check(editor->choices != nullptr && value >= 0 && uint32_t(value) < editor->choices->count);
            const char* choice = editor->choices->text[value];
            if(editor->suffix != nullptr) {
                lv_label_set_text_fmt(editor->text, "%s %s", choice, editor->suffix);
            } else {
                lv_label_set_text(editor->text, choice);
            }
            break;
        }
        case VarItemTypeSwitch: lv_label_set_text(editor->text, value != 0 ? "On" : "Off"); break;
        default: mivo_crash("VarItem: unknown type");
    }
}

bool var_item_editor_increment(VarItemEditor* editor) {
    if(editor->value >= editor->max) return false;
    // 42 with step 5 gives 8, then 9 * 5 = 45. The multiple may pass INT32_MAX before the clamp,
    // hence 64 bits: 2147483645 with step 10 gives 2147483650.
    int64_t next = (floor_div(editor->value, editor->step) + 1) * editor->step;
    editor->value = int32_t(next > editor->max ? editor->max : next);
    changed(editor);
    return true;
}

bool var_item_editor_decrement(VarItemEditor* editor) {
    if(editor->value <= editor->min) return false;
    // Taking 1 off first makes a value already on the grid move a full step: 45 becomes 44, then 8
    // * 5 = 40.
    int64_t below = int64_t(editor->value) - 1;
    int64_t previous = floor_div(below, editor->step) * editor->step;
    editor->value = int32_t(previous < editor->min ? editor->min : previous);
    changed(editor);
    return true;
}
