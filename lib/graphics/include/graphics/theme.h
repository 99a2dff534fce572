/*
 * Themes: a display's theme styles every object created on it. Its apply callback runs for each
 * new object (screens and layers too) before the object's constructors; it adds styles with
 * lv_obj_add_style. A theme carries three fonts for widgets to choose from.
 *
 * A firmware theme is usually a record that begins with lv_theme_t, followed by its styles.
 */
#pragma once

#include "graphics/color.h"
#include "graphics/obj.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*lv_theme_apply_cb_t)(lv_theme_t* th, lv_obj_t* obj);

struct lv_theme_t {
    lv_theme_apply_cb_t apply_cb;
    lv_theme_t* parent;       /* applied first, when set */
    void* user_data;
    lv_display_t* disp;
    lv_color_t color_primary;
    lv_color_t color_secondary;
    const lv_font_t* font_small;
    const lv_font_t* font_normal;
    const lv_font_t* font_large;
    uint32_t flags;
};

/* The theme of the object's display (NULL when it has none). */
lv_theme_t* lv_theme_get_from_obj(lv_obj_t* obj);
/* Removes the object's added styles and applies its display's theme again. */
void lv_theme_apply(lv_obj_t* obj);
void lv_theme_set_parent(lv_theme_t* new_theme, lv_theme_t* parent);
void lv_theme_set_apply_cb(lv_theme_t* theme, lv_theme_apply_cb_t apply_cb);
/* The fonts of the object's theme; NULL without a theme (NULL text fonts mean the built-in font). */
const lv_font_t* lv_theme_get_font_small(lv_obj_t* obj);
const lv_font_t* lv_theme_get_font_normal(lv_obj_t* obj);
const lv_font_t* lv_theme_get_font_large(lv_obj_t* obj);
lv_color_t lv_theme_get_color_primary(lv_obj_t* obj);
lv_color_t lv_theme_get_color_secondary(lv_obj_t* obj);

#ifdef __cplusplus
}
#endif
