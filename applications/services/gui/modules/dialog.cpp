/* The two-option dialog. */
#include "dialog.h"

#include "graphics/event.h"
#include "graphics/flex.h"
#include "graphics/font.h"
#include "graphics/group.h"
#include "graphics/label.h"
#include "graphics/obj.h"
#include "graphics/scroll.h"
#include "graphics/style.h"
#include "mivo/core/check.h"
#include "module_class_i.h"

namespace {

constexpr uint8_t kOptionCount = 2;

// The base comes first so that the object the focus group returns can be cast back to its option
// in dialog_input.
typedef struct {
    lv_obj_t base;
    lv_obj_t* label; /* scrolling, as wide as its text */
    lv_obj_t* arrow; /* "dialog-cursor" "▶" */
    uint8_t index;
} DialogOption;

} // namespace

struct Dialog {
    lv_obj_t base;
    lv_obj_t* text_cont;
    lv_obj_t* text_main; /* "dialog-text" */
    lv_obj_t* text_sub;  /* "dialog-text-sub" */
    lv_obj_t* options_cont;
    // Holds the focus order of the two options and which one is selected. dialog_input moves
    // within it, and dialog_select_option sets it directly.
    lv_group_t* options_group;
    DialogOption* options[kOptionCount];
    DialogCallback callback;
    void* context;
};

namespace {

// Labels in behaviour, but each with a class of its own, so that styles can tell the parts from
// one another and from plain labels.
constexpr lv_obj_class_t dialog_text_class = module_part_class("dialog-text", &lv_label_class, 0, 0);
constexpr lv_obj_class_t dialog_text_sub_class = module_part_class("dialog-text-sub", &lv_label_class, 0, 0);
constexpr lv_obj_class_t dialog_cursor_class = module_part_class("dialog-cursor", &lv_label_class, 0, 0);

// The instance size must cover DialogOption, as option_create writes its fields into the object's
// own memory. There is no constructor; option_create does the setup.
const lv_obj_class_t dialog_option_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = nullptr,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "dialog-option",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(DialogOption),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,
};

// Serves both focus events. The group focuses only the option's container, and a state does not
// pass to children, so arrow and label are given it here; the colours from
// dialog_set_option_colors depend on that.
void option_focus_cb(lv_event_t* e) {
    auto* option = static_cast<DialogOption*>(lv_event_get_user_data(e));
    bool focused = lv_event_get_code(e) == LV_EVENT_FOCUSED;
    lv_obj_set_state(option->arrow, LV_STATE_FOCUSED, focused);
    lv_obj_set_state(option->label, LV_STATE_FOCUSED, focused);
}

// Needs the dialog's options container and group to exist already. Options stand in the column in
// creation order.
DialogOption* option_create(Dialog* dialog, uint8_t index) {
    auto* option = reinterpret_cast<DialogOption*>(module_create(&dialog_option_class, dialog->options_cont));
    option->index = index;
    lv_obj_set_flex_flow(&option->base, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(&option->base, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    lv_obj_remove_flag(&option->base, LV_OBJ_FLAG_SCROLLABLE);
    // Created before the label so that the row puts the arrow to its left.
    option->arrow = module_create(&dialog_cursor_class, &option->base);
    lv_label_set_text(option->arrow, "\xE2\x96\xB6"); /* ▶ */
    option->label = lv_label_create(&option->base);
    lv_label_set_long_mode(option->label, LV_LABEL_LONG_SCROLL);
    // At content width the label fits its text, so scrolling sets in only where a style limits the
    // width.
    lv_obj_set_width(option->label, LV_SIZE_CONTENT);
    lv_label_set_text(option->label, "");
    lv_obj_add_event_cb(&option->base, option_focus_cb, LV_EVENT_FOCUSED, option);
    lv_obj_add_event_cb(&option->base, option_focus_cb, LV_EVENT_DEFOCUSED, option);
    // Comes after the labels and event callbacks: a group focuses the first object added to it, so
    // option 0 gets its focus event, and its highlight, right here.
    lv_group_add_obj(dialog->options_group, &option->base);
    return option;
}

// Builds the text first, then the options container, and arranges both by the flow the theme gave
// the dialog. That flow is read once, so a later change of style does not rearrange them. The
// options come last because they need the container and the group.
void dialog_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* dialog = reinterpret_cast<Dialog*>(obj);
    lv_obj_set_scrollbar_mode(obj, LV_SCROLLBAR_MODE_OFF);

    dialog->text_cont = lv_obj_create(obj);
    lv_obj_set_style_pad_all(dialog->text_cont, 0, 0);
    lv_obj_remove_flag(dialog->text_cont, LV_OBJ_FLAG_SCROLLABLE);
    dialog->text_main = module_create(&dialog_text_class, dialog->text_cont);
    lv_label_set_long_mode(dialog->text_main, LV_LABEL_LONG_WRAP);
    lv_label_set_text(dialog->text_main, "");
    dialog->text_sub = module_create(&dialog_text_sub_class, dialog->text_cont);
    lv_label_set_long_mode(dialog->text_sub, LV_LABEL_LONG_DOT);
    lv_label_set_text(dialog->text_sub, "");
    const lv_font_t* sub_font = lv_obj_get_style_text_font(dialog->text_sub, LV_PART_MAIN);
    // The cap of one line height makes the dot mode shorten a long sub text instead of letting it
    // wrap to a second line. The height is taken from the font in force at construction.
    lv_obj_set_style_max_height(dialog->text_sub,
                                lv_font_get_line_height(sub_font != nullptr ? sub_font : LV_FONT_DEFAULT), 0);
    // Hidden until dialog_set_text_sub supplies a text, so it takes no room in the layout.
    lv_obj_add_flag(dialog->text_sub, LV_OBJ_FLAG_HIDDEN);

    dialog->options_cont = lv_obj_create(obj);
    lv_obj_set_flex_flow(dialog->options_cont, LV_FLEX_FLOW_COLUMN);
    lv_obj_remove_flag(dialog->options_cont, LV_OBJ_FLAG_SCROLLABLE);

    /* The theme decides the dialog's flow: a column on the back, a row on the front. */
    if(lv_obj_get_style_flex_flow(obj, LV_PART_MAIN) == LV_FLEX_FLOW_COLUMN) {
        // Main and sub text stand side by side, with the options below them; both containers span
        // the width and grow with their content.
        lv_obj_set_flex_flow(dialog->text_cont, LV_FLEX_FLOW_ROW);
        lv_obj_set_flex_align(dialog->text_cont, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START);
        lv_obj_set_size(dialog->text_cont, LV_PCT(100), LV_SIZE_CONTENT);
        lv_obj_set_size(dialog->options_cont, LV_PCT(100), LV_SIZE_CONTENT);
    } else {
        /* The text spans the row (its labels take 60% of it) and the options sit at its right
         * end over the rest: in the row itself they would follow a full-width container, off the
         * display. */
        lv_obj_set_flex_flow(dialog->text_cont, LV_FLEX_FLOW_COLUMN);
        // Centres the two texts vertically and keeps them at the left edge.
        lv_obj_set_flex_align(dialog->text_cont, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START);
        lv_obj_set_size(dialog->text_cont, LV_PCT(100), LV_PCT(100));
        lv_obj_add_flag(dialog->options_cont, LV_OBJ_FLAG_IGNORE_LAYOUT);
        lv_obj_align(dialog->options_cont, LV_ALIGN_RIGHT_MID, 0, 0);
        lv_obj_set_size(dialog->options_cont, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
        // The negative gap moves the two options 2 pixels into each other's boxes, making the
        // column that much shorter.
        lv_obj_set_style_pad_row(dialog->options_cont, -2, 0);
    }

    dialog->options_group = lv_group_create();
    // Without wrapping, a step past either end leaves the focus where it is.
    lv_group_set_wrap(dialog->options_group, false);
    for(uint8_t i = 0; i < kOptionCount; i++) dialog->options[i] = option_create(dialog, i);
}

void dialog_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    // The group is no child object, so deleting the dialog's tree does not free it. The options
    // have already left it by the time this runs.
    lv_group_delete(reinterpret_cast<Dialog*>(obj)->options_group);
}

// Acts on short presses only and returns false for other event types and keys.
bool dialog_input(Widget* widget, const InputEvent* event) {
    auto* dialog = reinterpret_cast<Dialog*>(widget);
    if(event->type != InputTypeShort) return false;
    switch(event->key) {
        case InputKeyUp: lv_group_focus_next(dialog->options_group); return true;
        case InputKeyDown: lv_group_focus_prev(dialog->options_group); return true;
        case InputKeyOk:
        case InputKeyStart: {
            // Without a callback the key still counts as handled.
            if(dialog->callback == nullptr) return true;
            // The cast holds because only option objects are ever added to this group, and both
            // stay in it as long as the dialog lives.
            auto* option = reinterpret_cast<DialogOption*>(lv_group_get_focused(dialog->options_group));
            mivo_check(option != nullptr);
            dialog->callback(option->index, dialog->context);
            return true;
        }
        default: return false;
    }
}

// Hooks dialog_input into the widget class; dialog_class carries this record in its user_data.
const WidgetClassData dialog_class_data = {dialog_input, {nullptr, nullptr}};

// Shows only while option_focus_cb has put the object in the focused state; alpha is not used.
void set_focused_text_color(lv_obj_t* obj, Color color) {
    lv_obj_set_style_text_color(obj, lv_color_make(color.r, color.g, color.b), LV_STATE_FOCUSED);
}

} // namespace

// The const_cast only fits the record to the library's untyped pointer. The record itself is const
// and must not be written through it.
const lv_obj_class_t dialog_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = dialog_constructor,
    .destructor_cb = dialog_destructor,
    .event_cb = nullptr,
    .user_data = const_cast<WidgetClassData*>(&dialog_class_data),
    .name = "widget-dialog",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(Dialog),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,
};

Dialog* dialog_alloc(Widget* parent) {
    mivo_check(parent != nullptr);
    return reinterpret_cast<Dialog*>(module_create(&dialog_class, parent));
}

void dialog_free(Dialog* dialog) {
    mivo_check(dialog != nullptr);
    // Deletes the texts and options as children; dialog_destructor then frees the group.
    lv_obj_delete(&dialog->base);
}

Widget* dialog_get_base(Dialog* dialog) {
    mivo_check(dialog != nullptr);
    return &dialog->base;
}

void dialog_set_text(Dialog* dialog, const char* text) {
    mivo_check(dialog != nullptr);
    mivo_check(text != nullptr);
    lv_label_set_text(dialog->text_main, text);
}

// NULL hides the line but leaves its old text in the label. An empty string is not NULL: the label
// becomes visible and takes part in the layout.
void dialog_set_text_sub(Dialog* dialog, const char* text) {
    mivo_check(dialog != nullptr);
    if(text == nullptr) {
        lv_obj_add_flag(dialog->text_sub, LV_OBJ_FLAG_HIDDEN);
        return;
    }
    lv_label_set_text(dialog->text_sub, text);
    lv_obj_remove_flag(dialog->text_sub, LV_OBJ_FLAG_HIDDEN);
}

// Changes only the texts; the focused option stays focused.
void dialog_set_options(Dialog* dialog, const char* option0, const char* option1) {
    mivo_check(dialog != nullptr);
    mivo_check(option0 != nullptr && option1 != nullptr);
    lv_label_set_text(dialog->options[0]->label, option0);
    lv_label_set_text(dialog->options[1]->label, option1);
}

void dialog_set_option_colors(Dialog* dialog, Color color0, Color color1) {
    mivo_check(dialog != nullptr);
    const Color colors[kOptionCount] = {color0, color1};
    for(uint8_t i = 0; i < kOptionCount; i++) {
        set_focused_text_color(dialog->options[i]->label, colors[i]);
        set_focused_text_color(dialog->options[i]->arrow, colors[i]);
    }
}

// Accepts 0 or 1. The focus events this raises move the highlight through option_focus_cb, but the
// dialog's callback is not called.
void dialog_select_option(Dialog* dialog, uint8_t option) {
    mivo_check(dialog != nullptr);
    mivo_check(option < kOptionCount);
    lv_group_focus_obj(&dialog->options[option]->base);
}

// A NULL callback removes the old one. The context is handed back as given and is never freed
// here.
void dialog_set_callback(Dialog* dialog, DialogCallback callback, void* context) {
    mivo_check(dialog != nullptr);
    dialog->callback = callback;
    dialog->context = context;
}
