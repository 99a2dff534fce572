/* The status view: a container with an icon box, an animation player for ".anim" icons and a
 * column of two library labels, laid out per display by the class's style callbacks. */
#include "status_view.h"

#include <cstring>

#include "anim_player.h"
#include "font_registry.h"
#include "graphics/flex.h"
#include "graphics/image.h"
#include "graphics/label.h"
#include "graphics/style.h"
#include "mivo/core/check.h"
#include "mivo/core/record.h"
#include "module_class_i.h"

// The front display uses size 5 for both texts; the back uses 9 for the primary and 7 for the
// auxiliary text.
#define STATUS_VIEW_FONT_5 "/ext/apps_assets/shared/fonts/zolt_regular_5.font"
#define STATUS_VIEW_FONT_7 "/ext/apps_assets/shared/fonts/zolt_regular_7.font"
#define STATUS_VIEW_FONT_9 "/ext/apps_assets/shared/fonts/zolt_regular_9.font"
#define STATUS_VIEW_ANIM_SUFFIX ".anim"

struct StatusView {
    Widget widget;
    Widget* internal_container;
    lv_obj_t* icon_static_box;
    lv_obj_t* icon_static;
    AnimPlayer* icon_animated;
    lv_obj_t* label_container;
    lv_obj_t* primary_label;
    lv_obj_t* auxiliary_label;
    FontRegistry* font_registry;
    // Both fonts belong to the registry. They are NULL until a style callback has loaded them and
    // are handed back in the destructor.
    const lv_font_t* primary_font;
    const lv_font_t* auxiliary_font;
};

namespace {

lv_obj_t* hidden_label(lv_obj_t* parent, uint32_t color) {
    lv_obj_t* l = lv_label_create(parent);
    lv_label_set_text(l, "");
    lv_obj_set_style_text_color(l, lv_color_hex(color), LV_PART_MAIN);
    // A hidden child is left out of the flex layout, so an unset text takes neither a line nor a
    // row gap.
    lv_obj_add_flag(l, LV_OBJ_FLAG_HIDDEN);
    return l;
}

lv_obj_t* content_box(lv_obj_t* parent) {
    lv_obj_t* box = widget_alloc(parent);
    lv_obj_set_size(box, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    return box;
}

// Builds the whole tree once; the setters later only fill and show or hide its parts. The style
// callbacks use the registry, the containers and both labels, so these have to exist before a
// callback runs.
void status_view_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* view = reinterpret_cast<StatusView*>(obj);
    view->font_registry = static_cast<FontRegistry*>(mivo_record_open(FONT_REGISTRY_RECORD));
    view->internal_container = widget_alloc(obj);
    lv_obj_set_layout(view->internal_container, LV_LAYOUT_FLEX);
    // The icon box and the animation player are siblings in the same container. Both start hidden
    // and status_view_set_icon shows one at a time, so the layout sees a single icon, followed by
    // the texts.
    view->icon_static_box = content_box(view->internal_container);
    lv_obj_add_flag(view->icon_static_box, LV_OBJ_FLAG_HIDDEN);
    view->icon_static = lv_image_create(view->icon_static_box);
    view->icon_animated = anim_player_alloc(view->internal_container);
    lv_obj_add_flag(anim_player_get_base(view->icon_animated), LV_OBJ_FLAG_HIDDEN);
    view->label_container = content_box(view->internal_container);
    lv_obj_set_layout(view->label_container, LV_LAYOUT_FLEX);
    lv_obj_set_flex_flow(view->label_container, LV_FLEX_FLOW_COLUMN);
    view->primary_label = hidden_label(view->label_container, 0xFFFFFF);
    view->auxiliary_label = hidden_label(view->label_container, 0x888888);
}

// The labels are children and already deleted here, so nothing draws with the fonts any more. The
// fonts go back before the record is closed, because unloading needs the registry. The NULL checks
// cover a view that was never styled.
void status_view_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* view = reinterpret_cast<StatusView*>(obj);
    if(view->primary_font != nullptr) font_registry_unload_font(view->font_registry, view->primary_font);
    if(view->auxiliary_font != nullptr) font_registry_unload_font(view->font_registry, view->auxiliary_font);
    mivo_record_close(FONT_REGISTRY_RECORD);
}

// Keeps the loaded pointers in the view so that the destructor can return them. Each font is
// loaded and unloaded on its own, even when both paths are the same, as on the front display.
void set_fonts(StatusView* view, const char* primary, const char* auxiliary) {
    view->primary_font = font_registry_load_font(view->font_registry, primary);
    view->auxiliary_font = font_registry_load_font(view->font_registry, auxiliary);
    lv_obj_set_style_text_font(view->primary_label, view->primary_font, LV_PART_MAIN);
    lv_obj_set_style_text_font(view->auxiliary_label, view->auxiliary_font, LV_PART_MAIN);
}

void style_back(Widget* widget) {
    auto* view = reinterpret_cast<StatusView*>(widget);
    set_fonts(view, STATUS_VIEW_FONT_9, STATUS_VIEW_FONT_7);
    Widget* container = view->internal_container;
    // The column puts the icon above the texts. Along the column the content starts at the top,
    // below the padding; across it, everything is centred.
    lv_obj_set_flex_flow(container, LV_FLEX_FLOW_COLUMN);
    lv_obj_set_flex_align(container, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    lv_obj_set_style_pad_top(container, 8, LV_PART_MAIN);
    lv_obj_set_style_pad_left(container, 2, LV_PART_MAIN);
    lv_obj_set_style_pad_right(container, 2, LV_PART_MAIN);
    lv_obj_set_style_pad_row(container, 6, LV_PART_MAIN);
    widget_set_padding(view->icon_static_box, 2, 3, 2, 3);
    lv_obj_set_flex_align(view->label_container, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    lv_obj_set_style_pad_row(view->label_container, 2, LV_PART_MAIN);
    // Flex alignment only centres the label as a box. The lines of a wrapped text need this
    // setting to be centred against each other.
    lv_obj_set_style_text_align(view->primary_label, LV_TEXT_ALIGN_CENTER, LV_PART_MAIN);
    lv_obj_set_style_text_align(view->auxiliary_label, LV_TEXT_ALIGN_CENTER, LV_PART_MAIN);
    lv_obj_set_style_text_line_space(view->auxiliary_label, -2, LV_PART_MAIN);
}

void style_front(Widget* widget) {
    auto* view = reinterpret_cast<StatusView*>(widget);
    set_fonts(view, STATUS_VIEW_FONT_5, STATUS_VIEW_FONT_5);
    Widget* container = view->internal_container;
    // The row puts the icon to the left of the texts, starting at the left edge and centred in
    // height.
    lv_obj_set_flex_flow(container, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(container, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    lv_obj_set_style_pad_column(container, 2, LV_PART_MAIN);
    // Negative spacing pulls the two texts together, and the line spacings below do the same for
    // the lines within each text.
    lv_obj_set_style_pad_row(view->label_container, -2, LV_PART_MAIN);
    lv_obj_set_style_text_line_space(view->primary_label, -2, LV_PART_MAIN);
    lv_obj_set_style_text_line_space(view->auxiliary_label, -2, LV_PART_MAIN);
}

// The view handles no input. The style callbacks go by position, front first and back second;
// swapped, each display would get the other's layout and fonts.
const WidgetClassData status_view_data = {nullptr, {style_front, style_back}};

const lv_obj_class_t status_view_class =
    module_class("widget-status-view", &widget_lvgl_class, sizeof(StatusView), LV_PCT(100), LV_PCT(100),
                 status_view_constructor, status_view_destructor, nullptr, &status_view_data);

bool ends_with(const char* text, const char* suffix) {
    const size_t n = std::strlen(text);
    const size_t m = std::strlen(suffix);
    // The length test comes first because n - m would wrap for a text shorter than the suffix. For
    // "a/run.anim" (10 characters) the comparison starts at offset 5 and finds ".anim". Case
    // counts: ".ANIM" does not match.
    return n >= m && std::strcmp(text + n - m, suffix) == 0;
}

// NULL hides the label, not emptiness: a label given "" is shown and still takes part in the
// layout.
void set_text(lv_obj_t* label, const char* text) {
    lv_label_set_text(label, text != nullptr ? text : "");
    if(text != nullptr) {
        lv_obj_remove_flag(label, LV_OBJ_FLAG_HIDDEN);
    } else {
        lv_obj_add_flag(label, LV_OBJ_FLAG_HIDDEN);
    }
}

} // namespace

StatusView* status_view_alloc(Widget* parent) {
    mivo_check(parent != nullptr);
    return reinterpret_cast<StatusView*>(module_create(&status_view_class, parent));
}

void status_view_free(StatusView* status_view) {
    mivo_check(status_view != nullptr);
    // Deletes the children and runs the destructor, which returns the fonts. Deleting the parent
    // has the same effect, after which this pointer must not be used.
    lv_obj_delete(&status_view->widget);
}

Widget* status_view_get_base(StatusView* status_view) {
    mivo_check(status_view != nullptr);
    return &status_view->widget;
}

// Switches between the two icon widgets by the path's ending. Whichever is not used loses its
// source and is hidden, so a still image and an animation never show together.
void status_view_set_icon(StatusView* status_view, const char* path) {
    mivo_check(status_view != nullptr);
    mivo_check(path != nullptr);
    Widget* animated = anim_player_get_base(status_view->icon_animated);
    if(ends_with(path, STATUS_VIEW_ANIM_SUFFIX)) {
        lv_obj_add_flag(status_view->icon_static_box, LV_OBJ_FLAG_HIDDEN);
        // The library keeps its own copy of a file path; NULL makes it drop the old picture.
        lv_image_set_src(status_view->icon_static, nullptr);
        /* A file that cannot be opened shows the player's load-error picture. */
        anim_player_set_source(status_view->icon_animated, path);
        lv_obj_remove_flag(animated, LV_OBJ_FLAG_HIDDEN);
        return;
    }
    /* Unloaded rather than paused: the same animation set again later plays from its start
     * instead of standing still on the frame it stopped at. */
    anim_player_set_source(status_view->icon_animated, nullptr);
    lv_obj_add_flag(animated, LV_OBJ_FLAG_HIDDEN);
    lv_image_set_src(status_view->icon_static, path);
    lv_obj_remove_flag(status_view->icon_static_box, LV_OBJ_FLAG_HIDDEN);
}

void status_view_set_primary_text(StatusView* status_view, const char* text) {
    mivo_check(status_view != nullptr);
    set_text(status_view->primary_label, text);
}

void status_view_set_auxiliary_text(StatusView* status_view, const char* text) {
    mivo_check(status_view != nullptr);
    set_text(status_view->auxiliary_label, text);
}
