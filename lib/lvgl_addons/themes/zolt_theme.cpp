/* The apply step shared by both themes. */
#include <cstdlib>
#include <cstring>

#include "mivo/core/check.h"
#include "graphics/scroll.h"
#include "zolt_theme_i.h"

namespace {

bool is_display_layer(lv_display_t* display, lv_obj_t* obj) {
    return obj == lv_display_get_layer_top(display) || obj == lv_display_get_layer_sys(display) ||
           obj == lv_display_get_layer_bottom(display);
}

void apply(lv_theme_t* th, lv_obj_t* obj) {
    // The cast relies on base being the first member of my_theme_t, so it must stay first.
    auto* theme = reinterpret_cast<my_theme_t*>(th);
    if(lv_obj_get_parent(obj) == nullptr) {
        // Layers have no parent either, so they must leave here before the screen style is added.
        if(is_display_layer(th->disp, obj)) return;
        lv_obj_add_style(obj, &theme->styles[theme->screen_style], LV_PART_MAIN);
        lv_obj_add_style(obj, &theme->styles[theme->scrollbar_style], LV_PART_SCROLLBAR);
        return;
    }
    const ZoltThemeClassRow* row = zolt_theme_find_row(theme, lv_obj_get_class(obj)->name);
    if(row == nullptr) return;
    for(const ZoltThemeStyleUse& use : row->uses) {
        // Uses with styles 3, 7, 0 add styles 3 and 7, then stop; a full row of six needs no end
        // mark. Style index 0 therefore cannot be added through a row.
        if(use.style == 0) break;
        lv_obj_add_style(obj, &theme->styles[use.style], use.selector);
    }
    if(row->snap_center) lv_obj_set_scroll_snap_y(obj, LV_SCROLL_SNAP_CENTER);
}

} // namespace

// Keeps the rows pointer without copying the table, which must outlive the theme. Filling the
// styles and choosing the screen and scrollbar indices is left to the caller.
void zolt_theme_init(my_theme_t* theme, lv_display_t* display, const ZoltThemeClassRow* rows, uint32_t row_count) {
    mivo_check(theme != nullptr && display != nullptr);
    theme->base.apply_cb = apply;
    theme->base.disp = display;
    theme->rows = rows;
    theme->row_count = row_count;
}

const ZoltThemeClassRow* zolt_theme_find_row(const my_theme_t* theme, const char* class_name) {
    if(class_name == nullptr) return nullptr;
    for(uint32_t i = 0; i < theme->row_count; i++) {
        // With duplicate names the first row wins.
        if(strcmp(theme->rows[i].class_name, class_name) == 0) return &theme->rows[i];
    }
    return nullptr;
}
