/* The label module: an inner library label showing the module's own string by reference. */
#include "label.h"

#include <cstdarg>
#include <cstring>

#include "font_registry.h"
#include "graphics/font.h"
#include "graphics/label.h"
#include "graphics/style.h"
#include "graphics/text.h"
#include "mivo/core/check.h"
#include "mivo/core/record.h"
#include "mivo/core/string.h"
#include "module_class_i.h"
#include "module_font_i.h"

// Two objects make up a label: the outer widget, which callers size and place, and the inner
// library label, which draws. The string is owned here and must outlive the inner label's use of
// it.
struct Label {
    Widget widget;
    lv_obj_t* label;
    MivoString* text;
    FontRegistry* font_registry;
    // The font to give back to the registry; null as long as none has been set from a path.
    const lv_font_t* loaded_font;
};

namespace {

/* The text fills a sized label and sizes a content-sized one. */
void fit_inner_label(Label* label) {
    Widget* widget = &label->widget;
    // A layout can impose a size while the style still says content. Such a side counts as sized,
    // so the text fills it. With content width and a fixed height of 16, the inner label gets
    // content width and 100 % height.
    const bool content_width =
        lv_obj_get_style_width(widget, LV_PART_MAIN) == LV_SIZE_CONTENT && !lv_obj_is_width_from_layout(widget);
    const bool content_height =
        lv_obj_get_style_height(widget, LV_PART_MAIN) == LV_SIZE_CONTENT && !lv_obj_is_height_from_layout(widget);
    const int32_t width = content_width ? LV_SIZE_CONTENT : LV_PCT(100);
    const int32_t height = content_height ? LV_SIZE_CONTENT : LV_PCT(100);
    // Written only when different: a new inner size can resize a content-sized widget, whose size
    // event leads back here. The comparison ends that loop.
    if(lv_obj_get_style_width(label->label, LV_PART_MAIN) != width) lv_obj_set_width(label->label, width);
    if(lv_obj_get_style_height(label->label, LV_PART_MAIN) != height) lv_obj_set_height(label->label, height);
}

void label_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* label = reinterpret_cast<Label*>(obj);
    // Text that is too long is dealt with by the inner label's long mode, not by scrolling the
    // outer widget.
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    label->font_registry = static_cast<FontRegistry*>(mivo_record_open(FONT_REGISTRY_RECORD));
    label->text = mivo_string_alloc();
    label->label = lv_label_create(obj);
    lv_label_set_text_static(label->label, mivo_string_get_cstr(label->text));
    fit_inner_label(label);
}

void label_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* label = reinterpret_cast<Label*>(obj);
    /* The inner label went first, with the children: nothing shows the text or the font now. */
    mivo_string_free(label->text);
    if(label->loaded_font != nullptr) font_registry_unload_font(label->font_registry, label->loaded_font);
    // Closed last, because unloading the font still needs the registry.
    mivo_record_close(FONT_REGISTRY_RECORD);
}

void label_event(const lv_obj_class_t*, lv_event_t* e);

const lv_obj_class_t label_class = module_class("widget-label", &widget_lvgl_class, sizeof(Label), LV_SIZE_CONTENT,
                                                LV_SIZE_CONTENT, label_constructor, label_destructor, label_event);

void label_event(const lv_obj_class_t*, lv_event_t* e) {
    // The object may be gone if the base handler does not return OK, so the label is not touched
    // then.
    if(lv_obj_event_base(&label_class, e) != LV_RESULT_OK) return;
    if(lv_event_get_code(e) == LV_EVENT_SIZE_CHANGED || lv_event_get_code(e) == LV_EVENT_STYLE_CHANGED) {
        fit_inner_label(reinterpret_cast<Label*>(lv_event_get_current_target_obj(e)));
    }
}

// Must follow each change of the string. The inner label holds a bare pointer, the characters may
// have moved, and the library measures the text again only when it is set.
void show_text(Label* label) {
    lv_label_set_text_static(label->label, mivo_string_get_cstr(label->text));
}

} // namespace

Label* label_alloc(Widget* parent) {
    mivo_check(parent != nullptr);
    return reinterpret_cast<Label*>(module_create(&label_class, parent));
}

void label_free(Label* label) {
    mivo_check(label != nullptr);
    lv_obj_delete(&label->widget);
}

Widget* label_get_base(Label* label) {
    mivo_check(label != nullptr);
    return &label->widget;
}

void label_set_text(Label* label, const char* text) {
    mivo_check(label != nullptr);
    mivo_check(text != nullptr);
    // From here until show_text the inner label may point at old characters; the GUI lock keeps
    // drawing out meanwhile.
    mivo_string_set_str(label->text, text);
    show_text(label);
}

void label_set_text_fmt(Label* label, const char* format, ...) {
    mivo_check(label != nullptr);
    mivo_check(format != nullptr);
    va_list args;
    va_start(args, format);
    mivo_string_vprintf(label->text, format, args);
    va_end(args);
    show_text(label);
}

void label_set_text_color(Label* label, Color color) {
    mivo_check(label != nullptr);
    lv_obj_set_style_text_color(label->label, lv_color_make(color.r, color.g, color.b), LV_PART_MAIN);
    // Alpha acts on the text alone: 255 is opaque, 0 invisible.
    lv_obj_set_style_text_opa(label->label, color.a, LV_PART_MAIN);
}

void label_set_inline_text_color_formatting(Label* label, bool enabled) {
    mivo_check(label != nullptr);
    lv_label_set_recolor(label->label, enabled);
}

void label_set_line_spacing(Label* label, int32_t spacing) {
    mivo_check(label != nullptr);
    // Set on the outer widget; the inner label picks it up because text styles are inherited.
    // Alignment works the same way.
    lv_obj_set_style_text_line_space(&label->widget, spacing, LV_PART_MAIN);
}

void label_set_text_align(Label* label, TextAlign align) {
    mivo_check(label != nullptr);
    mivo_check(align <= TextAlignRight);
    lv_obj_set_style_text_align(&label->widget, lv_text_align_t(align), LV_PART_MAIN);
}

void label_set_long_content_mode(Label* label, LabelLongContentMode mode, uint32_t duration) {
    mivo_check(label != nullptr);
    mivo_check(mode <= LabelLongContentModeClip);
    // Comes before the mode, since setting the mode sets up the scrolling with the duration found
    // in the style.
    lv_obj_set_style_anim_duration(label->label, duration, LV_PART_MAIN);
    lv_label_set_long_mode(label->label, lv_label_long_mode_t(mode));
}

uint32_t label_calculate_scroll_duration(Label* label, uint32_t rate) {
    mivo_check(label != nullptr);
    // Also keeps zero away from the division below.
    if(rate == 0) return 0;
    lv_obj_update_layout(&label->widget);
    const lv_font_t* font = lv_obj_get_style_text_font(label->label, LV_PART_MAIN);
    if(font == nullptr) font = LV_FONT_DEFAULT;
    const char* text = mivo_string_get_cstr(label->text);
    const int32_t letter_space = lv_obj_get_style_text_letter_space(&label->widget, LV_PART_MAIN);
    const int32_t text_width = lv_text_get_width(text, uint32_t(std::strlen(text)), font, letter_space);
    // A circular pass covers the text and the blank before its next copy, by the library's default
    // three spaces wide.
    const int32_t gap = 3 * lv_font_get_glyph_width(font, ' ', ' ');
    // Distance over speed, in milliseconds, rounded down. A text of 100 pixels with 5-pixel spaces
    // covers 115; at 600 pixels a minute that is 115 * 60000 / 600 = 11500 ms. The 64-bit product
    // matters from 71583 pixels up, where 32 bits would overflow.
    return uint32_t(uint64_t(text_width + gap) * 60000u / rate);
}

void label_set_font(Label* label, const char* path) {
    mivo_check(label != nullptr);
    // The result has to be stored: it is the font the next replacement or the destructor gives up.
    label->loaded_font = module_font_replace(label->font_registry, label->loaded_font, path, label->label);
}
