/* Fonts that a module loads from the card for one of its labels. */
#pragma once

#include "font_registry.h"
#include "graphics/obj.h"
#include "graphics/style.h"
#include "mivo/core/check.h"

/* Puts the font at `path` on `target` and returns it; `previous` (the font the module loaded
 * before, or NULL) is released only after the new one is loaded and set, so that setting the
 * font a label already has keeps it cached instead of evicting and reading it again, and the
 * label never shows a released font. */
inline const lv_font_t* module_font_replace(FontRegistry* registry, const lv_font_t* previous, const char* path,
                                            lv_obj_t* target) {
    mivo_check(path != nullptr);
    const lv_font_t* font = font_registry_load_font(registry, path);
    lv_obj_set_style_text_font(target, font, LV_PART_MAIN);
    if(previous != nullptr) font_registry_unload_font(registry, previous);
    return font;
}
