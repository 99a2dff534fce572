/*
 * Glyph blits: a glyph bitmap of 1, 2 or 4 bits a pixel becomes a coverage mask that the
 * software blender draws in the text colour.
 */
#include "draw/draw_glyph_i.h"

#include "graphics/draw_sw.h"
#include "graphics/log.h"
#include "graphics/mem.h"

namespace {

/* Glyphs up to this many pixels use a mask on the stack. */
constexpr int32_t kStackMask = 64 * 64;

} // namespace

int32_t draw_glyph(lv_layer_t* layer, const lv_font_t* font, uint32_t letter, uint32_t next, int32_t x,
                   int32_t line_top, lv_color_t color, lv_opa_t opa, lv_blend_mode_t blend_mode) {
    lv_font_glyph_dsc_t g;
    if(letter < 0x20 || !lv_font_get_glyph_dsc(font, &g, letter, next)) return 0;
    const uint8_t* bitmap = lv_font_get_glyph_bitmap(&g);
    if(bitmap == nullptr || opa <= LV_OPA_MIN) return g.adv_w;
    LV_ASSERT(g.format == LV_FONT_GLYPH_FORMAT_A1 || g.format == LV_FONT_GLYPH_FORMAT_A2 ||
              g.format == LV_FONT_GLYPH_FORMAT_A4);

    /* A glyph from a fallback font sits on the base line of the font that asked for it. */
    const int32_t base = line_top + font->line_height - font->base_line;
    lv_area_t box = {x + g.ofs_x, base - g.ofs_y - g.box_h, x + g.ofs_x + g.box_w - 1, base - g.ofs_y - 1};
    lv_area_t visible;
    if(!lv_area_intersect(&visible, &box, &layer->_clip_area)) return g.adv_w;

    const int32_t pixels = g.box_w * g.box_h;
    lv_opa_t stack_mask[kStackMask];
    lv_opa_t* mask = pixels <= kStackMask ? stack_mask : static_cast<lv_opa_t*>(lv_malloc(static_cast<size_t>(pixels)));
    const uint32_t bpp = g.format;
    const uint32_t max_value = (1u << bpp) - 1;
    const uint32_t step = 255u / max_value;
    for(int32_t i = 0; i < pixels; i++) {
        uint32_t bit = static_cast<uint32_t>(i) * bpp;
        mask[i] = static_cast<lv_opa_t>(((bitmap[bit >> 3] >> (8 - bpp - (bit & 7))) & max_value) * step);
    }
    lv_draw_sw_blend_dsc_t blend{};
    blend.blend_area = &visible;
    blend.color = color;
    blend.mask_buf = mask;
    blend.mask_stride = g.box_w;
    blend.mask_area = &box;
    blend.opa = opa;
    blend.blend_mode = blend_mode;
    lv_draw_sw_blend(layer, &blend);
    if(mask != stack_mask) lv_free(mask);
    return g.adv_w;
}
