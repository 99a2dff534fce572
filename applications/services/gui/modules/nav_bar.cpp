/* The navigation bar and its breadcrumbs. */
#include "nav_bar.h"

#include <cstdlib>
#include <cstring>

#include "graphics/flex.h"
#include "graphics/image.h"
#include "graphics/label.h"
#include "graphics/obj.h"
#include "graphics/style.h"
#include "graphics/theme.h"
#include "mivo/core/check.h"
#include "mivo/core/string.h"
#include "module_class_i.h"

/* The locations are the bar's own copies: an app may build a name on its stack. */
struct NavBar {
    // Must stay first: the bar and its lv_obj_t are cast to each other.
    lv_obj_t base;
    lv_obj_t* header_image;
    lv_obj_t* header_label;
    lv_obj_t* breadcrumbs_label;
    // A growing array of heap strings. The first location_count slots hold live copies; the slots
    // from there up to location_capacity hold nothing usable.
    char** locations;
    uint32_t location_count;
    uint32_t location_capacity;
};

namespace {

constexpr uint32_t kGrey = 0x777777;
#define HAIR_SPACE "\xE2\x80\x8A" /* U+200A */

// Only the strings and their array need freeing here; the image and the labels are child objects
// that LVGL deletes itself.
void nav_bar_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* bar = reinterpret_cast<NavBar*>(obj);
    for(uint32_t i = 0; i < bar->location_count; i++) free(bar->locations[i]);
    free(bar->locations);
}

void style_text(lv_obj_t* label) {
    lv_obj_set_style_text_font(label, lv_theme_get_font_small(label), 0);
    lv_obj_set_style_text_color(label, lv_color_hex(kGrey), 0);
    lv_obj_set_style_text_letter_space(label, 1, 0);
    lv_obj_set_style_pad_top(label, 1, 0);
}

// The location fields are not set here: LVGL clears a new object's memory, so the bar starts with
// a null array, no locations and no capacity, which nav_bar_push_location counts on.
void nav_bar_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* bar = reinterpret_cast<NavBar*>(obj);
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(obj, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    lv_obj_set_style_pad_column(obj, 3, 0);
    bar->header_image = lv_image_create(obj);
    lv_obj_add_flag(bar->header_image, LV_OBJ_FLAG_HIDDEN);
    bar->header_label = lv_label_create(obj);
    style_text(bar->header_label);
    lv_obj_set_style_text_align(bar->header_label, LV_TEXT_ALIGN_CENTER, 0);
    lv_label_set_text(bar->header_label, "");
    bar->breadcrumbs_label = lv_label_create(obj);
    style_text(bar->breadcrumbs_label);
    // Turns on LVGL's inline colour markup, which update_breadcrumbs uses for the last location.
    // The header label does not have it, so a "#" there is plain text.
    lv_label_set_recolor(bar->breadcrumbs_label, true);
    lv_obj_add_flag(bar->breadcrumbs_label, LV_OBJ_FLAG_HIDDEN);
}

// Rebuilds the whole text from the array, so it must run after each change to the locations. With
// "Apps" and "Clock" pushed the line reads "> Apps > Clock", hair spaces between the pieces, with
// "Clock" in white and the rest in the label's grey.
void update_breadcrumbs(NavBar* bar) {
    // Besides bringing back the header text, this early return protects the location_count - 1
    // below, which would wrap around at 0.
    if(bar->location_count == 0) {
        lv_obj_add_flag(bar->breadcrumbs_label, LV_OBJ_FLAG_HIDDEN);
        lv_obj_remove_flag(bar->header_label, LV_OBJ_FLAG_HIDDEN);
        return;
    }
    MivoString* text = mivo_string_alloc_set_str(">");
    // Covers all but the last location, which gets its colour after the loop; with a single
    // location the loop does not run.
    for(uint32_t i = 0; i + 1 < bar->location_count; i++) {
        mivo_string_cat_printf(text, HAIR_SPACE "%s" HAIR_SPACE ">", bar->locations[i]);
    }
    // The space after the colour code ends the code and is not drawn; the closing "#" returns to
    // the label's own colour.
    mivo_string_cat_printf(text, HAIR_SPACE "#FFFFFF %s #", bar->locations[bar->location_count - 1]);
    lv_label_set_text(bar->breadcrumbs_label, mivo_string_get_cstr(text));
    // The label has made its own copy by now, so the string can go.
    mivo_string_free(text);
    lv_obj_remove_flag(bar->breadcrumbs_label, LV_OBJ_FLAG_HIDDEN);
    // Header label and breadcrumbs take turns: exactly one of them is visible after each update.
    lv_obj_add_flag(bar->header_label, LV_OBJ_FLAG_HIDDEN);
}

} // namespace

const lv_obj_class_t nav_bar_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = nav_bar_constructor,
    .destructor_cb = nav_bar_destructor,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "widget-nav-bar",
    .width_def = LV_PCT(100),
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(NavBar),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,
};

NavBar* nav_bar_alloc(Widget* parent) {
    mivo_check(parent != nullptr);
    return reinterpret_cast<NavBar*>(module_create(&nav_bar_class, parent));
}

void nav_bar_free(NavBar* bar) {
    mivo_check(bar != nullptr);
    lv_obj_delete(&bar->base);
}

Widget* nav_bar_get_base(NavBar* bar) {
    mivo_check(bar != nullptr);
    return &bar->base;
}

void nav_bar_set_header_image(NavBar* bar, const char* path) {
    mivo_check(bar != nullptr);
    lv_image_set_src(bar->header_image, path);
    if(path != nullptr) {
        lv_obj_remove_flag(bar->header_image, LV_OBJ_FLAG_HIDDEN);
    } else {
        lv_obj_add_flag(bar->header_image, LV_OBJ_FLAG_HIDDEN);
    }
}

void nav_bar_set_header_text(NavBar* bar, const char* text) {
    mivo_check(bar != nullptr);
    // Visibility is left alone: a text set while breadcrumbs are shown is stored and appears once
    // the last location is gone.
    lv_label_set_text(bar->header_label, text != nullptr ? text : "");
}

void nav_bar_push_location(NavBar* bar, const char* name) {
    mivo_check(bar != nullptr);
    mivo_check(name != nullptr);
    // The capacity goes 0, 4, 8, 16, so the fifth push is the first to enlarge an existing array.
    // On the first push realloc gets a null pointer and acts as malloc.
    if(bar->location_count == bar->location_capacity) {
        bar->location_capacity = bar->location_capacity == 0 ? 4 : bar->location_capacity * 2;
        bar->locations = static_cast<char**>(realloc(bar->locations, bar->location_capacity * sizeof(char*)));
    }
    bar->locations[bar->location_count++] = strdup(name);
    update_breadcrumbs(bar);
}

void nav_bar_pop_location(NavBar* bar) {
    mivo_check(bar != nullptr);
    mivo_check(bar->location_count > 0);
    // The count drops before it is used as the index: with 3 locations, slot 2 is freed and 2
    // remain. The slot keeps its old pointer, but nothing reads past the count.
    free(bar->locations[--bar->location_count]);
    update_breadcrumbs(bar);
}

// Frees the names but keeps the array and its capacity for later pushes; calling it on a bar with
// no locations does no harm.
void nav_bar_reset_location(NavBar* bar) {
    mivo_check(bar != nullptr);
    for(uint32_t i = 0; i < bar->location_count; i++) free(bar->locations[i]);
    bar->location_count = 0;
    update_breadcrumbs(bar);
}
