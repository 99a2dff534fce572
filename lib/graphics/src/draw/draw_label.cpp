/*
 * Text: lines of glyph blits, aligned, scrolled and recoloured.
 */
#include "graphics/draw_label.h"

#include "draw/draw_glyph_i.h"
#include "font/text_i.h"
#include "graphics/log.h"
#include "graphics/style.h"

#include <cstring>

extern "C" {

// Draws text line by line. Each pass of lv_draw_label lets text_next_line decide how many bytes
// fit the width, shifts the pen for the alignment, then walks the letters and hands each to
// draw_glyph, whose returned advance moves the pen. The recolour state is carried from line to
// line, so lines must be taken in order from the start of the text. lv_draw_character is the
// one-letter case without layout.
void lv_draw_label_dsc_init(lv_draw_label_dsc_t* dsc) {
    LV_ASSERT_NULL(dsc);
    *dsc = lv_draw_label_dsc_t{};
    dsc->color = lv_color_black();
    dsc->opa = LV_OPA_COVER;
    dsc->font = LV_FONT_DEFAULT;
    dsc->align = LV_TEXT_ALIGN_AUTO;
    dsc->blend_mode = LV_BLEND_MODE_NORMAL;
}

void lv_obj_init_draw_label_dsc(lv_obj_t* obj, lv_part_t part, lv_draw_label_dsc_t* dsc) {
    lv_draw_label_dsc_init(dsc);
    dsc->base.obj = obj;
    dsc->base.part = part;
    dsc->color = lv_obj_get_style_text_color(obj, part);
    dsc->opa = lv_opa_mix(lv_obj_get_style_text_opa(obj, part), lv_obj_get_style_opa_recursive(obj, part));
    const lv_font_t* font = lv_obj_get_style_text_font(obj, part);
    // A style may give no font; the drawing functions repeat this fallback for descriptors filled
    // by hand.
    dsc->font = font != nullptr ? font : LV_FONT_DEFAULT;
    dsc->letter_space = lv_obj_get_style_text_letter_space(obj, part);
    dsc->line_space = lv_obj_get_style_text_line_space(obj, part);
    dsc->align = lv_obj_get_style_text_align(obj, part);
    dsc->decor = lv_obj_get_style_text_decor(obj, part);
    dsc->blend_mode = lv_obj_get_style_blend_mode(obj, part);
}

int32_t lv_draw_character(lv_layer_t* layer, const lv_draw_label_dsc_t* dsc, const lv_point_t* point,
                          uint32_t unicode_letter) {
    LV_ASSERT_NULL(layer);
    LV_ASSERT_NULL(dsc);
    LV_ASSERT_NULL(point);
    const lv_font_t* font = dsc->font != nullptr ? dsc->font : LV_FONT_DEFAULT;
    // The point is the pen position and the top of the line, not the base line. Passing 0 as the
    // next letter means that no letter follows.
    return draw_glyph(layer, font, unicode_letter, 0, point->x, point->y, dsc->color, dsc->opa, dsc->blend_mode);
}

void lv_draw_label(lv_layer_t* layer, const lv_draw_label_dsc_t* dsc, const lv_area_t* coords) {
    LV_ASSERT_NULL(layer);
    LV_ASSERT_NULL(dsc);
    LV_ASSERT_NULL(coords);
    if(dsc->text == nullptr || dsc->opa <= LV_OPA_MIN) return;
    const lv_font_t* font = dsc->font != nullptr ? dsc->font : LV_FONT_DEFAULT;
    const lv_area_t& clip = layer->_clip_area;
    // A length in bytes, not letters; start, n and i below are byte offsets too.
    const auto len = static_cast<uint32_t>(std::strlen(dsc->text));
    const int32_t width = lv_area_get_width(coords);
    const int32_t line_height = font->line_height;
    const bool recolor_on = (dsc->flag & LV_TEXT_FLAG_RECOLOR) != 0;

    int32_t line_top = coords->y1 + dsc->ofs_y;
    uint32_t start = 0;
    lv_text_recolor_state_t recolor{};
    while(start < len && line_top <= clip.y2) {
        // Keeps the colour state from the start of the line for drawing, because text_next_line is
        // given the running state to carry over to the next line.
        lv_text_recolor_state_t line_recolor = recolor;
        int32_t line_width = 0;
        uint32_t n = text_next_line(dsc->text + start, len - start, font, dsc->letter_space, width, &line_width,
                                    dsc->flag, &recolor);
        // Without progress start would never grow and the loop would not end.
        if(n == 0) break;
        // Lines above the clip are still measured, since the start and colour state of later lines
        // depend on them, but their glyphs are skipped.
        if(line_top + line_height > clip.y1) {
            int32_t x = coords->x1 + dsc->ofs_x;
            // A 60 pixel line in a width of 100 moves by 20 when centred and by 40 when right
            // aligned. Every other alignment value starts at the left edge.
            if(dsc->align == LV_TEXT_ALIGN_CENTER) x += (width - line_width) / 2;
            else if(dsc->align == LV_TEXT_ALIGN_RIGHT) x += width - line_width;
            const char* line = dsc->text + start;
            uint32_t i = 0;
            while(i < n) {
                // A recolour command advances i and draws nothing, so the loop goes back to check
                // i against n.
                if(recolor_on && lv_text_recolor_take_command(line, n, &i, &line_recolor)) continue;
                uint32_t letter = lv_text_encoded_next(line, &i);
                uint32_t probe = i;
                // Reads ahead through a copy of the offset, so i stays at the following letter.
                // The last letter of a line gets 0, so the next line has no effect on it.
                uint32_t next = i < n ? lv_text_encoded_next(line, &probe) : 0;
                lv_color_t color = line_recolor.in_span ? line_recolor.span_color : dsc->color;
                // Glyphs outside the clip still return their advance, which keeps later letters in
                // place.
                int32_t advance = draw_glyph(layer, font, letter, next, x, line_top, color, dsc->opa, dsc->blend_mode);
                x += advance + dsc->letter_space;
            }
        }
        line_top += line_height + dsc->line_space;
        start += n;
    }
}

} // extern "C"
