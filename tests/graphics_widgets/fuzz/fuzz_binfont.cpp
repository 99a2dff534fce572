/*
 * The binary font loader on arbitrary files: a file is refused or loads into a font whose every
 * glyph lookup and bitmap read stays inside what was loaded.
 */
#include "graphics/font.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if(size > 1u << 20) return 0;
    lv_font_t* font = lv_binfont_create_from_buffer(data, static_cast<uint32_t>(size));
    if(font == nullptr) return 0;
    volatile uint32_t sum = 0;
    for(uint32_t letter = 0; letter < 0x3000; letter++) {
        lv_font_glyph_dsc_t g;
        if(!lv_font_get_glyph_dsc(font, &g, letter, 0)) continue;
        const uint8_t* bitmap = lv_font_get_glyph_bitmap(&g);
        if(bitmap == nullptr) continue;
        uint32_t bytes = (static_cast<uint32_t>(g.box_w) * g.box_h * g.format + 7) / 8;
        for(uint32_t i = 0; i < bytes; i++) sum = sum + bitmap[i];
    }
    lv_binfont_destroy(font);
    return 0;
}
