/*
 * Themes: the display's theme styles each new object.
 */
#include "graphics/theme.h"

#include "core/core_i.h"
#include "core/obj_i.h"
#include "graphics/display.h"

namespace {

// The parent theme goes first, so a theme adds its styles on top of those it builds on. The chain
// has to end in null; a loop would recurse without end.
void apply_recursive(lv_theme_t* th, lv_obj_t* obj) {
    if(th->parent != nullptr) apply_recursive(th->parent, obj);
    if(th->apply_cb != nullptr) th->apply_cb(th, obj);
}

} // namespace

namespace lvgfx {

// Leaves the style refresh to obj_init_raw, which calls this with refreshing off.
void theme_apply_new(lv_obj_t* obj) {
    lv_theme_t* th = lv_theme_get_from_obj(obj);
    if(th != nullptr) apply_recursive(th, obj);
}

} // namespace lvgfx

extern "C" {

// A null obj means the default display. The result is null without a display or a theme, and
// callers check for it.
lv_theme_t* lv_theme_get_from_obj(lv_obj_t* obj) {
    lv_display_t* disp = obj != nullptr ? lv_obj_get_display(obj) : lv_display_get_default();
    return disp != nullptr ? lv_display_get_theme(disp) : nullptr;
}

void lv_theme_apply(lv_obj_t* obj) {
    lv_theme_t* th = lv_theme_get_from_obj(obj);
    // Leaves before anything is removed, so without a theme the object keeps its styles.
    if(th == nullptr) return;
    lvgfx::style_refresh_enable(false);
    // The old styles go first, or applying a theme twice would stack them. Children are not
    // visited.
    lvgfx::obj_remove_added_styles(obj);
    apply_recursive(th, obj);
    lvgfx::style_refresh_enable(true);
    lv_obj_refresh_style(obj, LV_PART_ANY, LV_STYLE_PROP_ANY);
}

// Only stores the link; objects already styled stay as they are until lv_theme_apply.
void lv_theme_set_parent(lv_theme_t* new_theme, lv_theme_t* parent) { new_theme->parent = parent; }

void lv_theme_set_apply_cb(lv_theme_t* theme, lv_theme_apply_cb_t apply_cb) { theme->apply_cb = apply_cb; }

const lv_font_t* lv_theme_get_font_small(lv_obj_t* obj) {
    lv_theme_t* th = lv_theme_get_from_obj(obj);
    return th != nullptr ? th->font_small : nullptr;
}

const lv_font_t* lv_theme_get_font_normal(lv_obj_t* obj) {
    lv_theme_t* th = lv_theme_get_from_obj(obj);
    return th != nullptr ? th->font_normal : nullptr;
}

const lv_font_t* lv_theme_get_font_large(lv_obj_t* obj) {
    lv_theme_t* th = lv_theme_get_from_obj(obj);
    return th != nullptr ? th->font_large : nullptr;
}

// Without a theme a fixed colour is returned, while the font getters return null.
lv_color_t lv_theme_get_color_primary(lv_obj_t* obj) {
    lv_theme_t* th = lv_theme_get_from_obj(obj);
    return th != nullptr ? th->color_primary : lv_color_hex(0x2196F3);
}

lv_color_t lv_theme_get_color_secondary(lv_obj_t* obj) {
    lv_theme_t* th = lv_theme_get_from_obj(obj);
    return th != nullptr ? th->color_secondary : lv_color_hex(0x607D8B);
}

} // extern "C"
