/*
 * Blending into the target formats.
 *
 * A colour c with coverage a (0..255) over a destination d, per channel, x / 255 rounded to
 * nearest:
 *   normal       d' = (c a + d (255 - a)) / 255
 *   other modes  d' = (f(d, c) a + d (255 - a)) / 255, with f additive min(d + c, 255),
 *                subtractive max(d - c, 0), multiply d c / 255, difference |d - c|
 * L8 blends the colour's luminance as its one channel. ARGB8888 premultiplied blends the colour
 * channels the same way (c a is the premultiplied source) and alpha as a' = a + a_d (255 - a) / 255.
 *
 * The mode and the target format are fixed for a whole blend, so the row loops are instantiated
 * for each pair; a solid colour without a mask (rectangles, the most pixels of a frame) is a span
 * fill that converts the colour once per span and, opaque and normal, is a plain store.
 */
#include "graphics/draw_sw.h"
#include "graphics/log.h"

#include <cstring>

namespace {

inline uint32_t div255(uint32_t x) {
    x += 128;
    return (x + (x >> 8)) >> 8;
}

template <lv_blend_mode_t MODE>
inline uint8_t mode_channel(uint8_t d, uint8_t c) {
    if constexpr(MODE == LV_BLEND_MODE_ADDITIVE) return static_cast<uint8_t>(d + c > 255 ? 255 : d + c);
    else if constexpr(MODE == LV_BLEND_MODE_SUBTRACTIVE) return static_cast<uint8_t>(d > c ? d - c : 0);
    else if constexpr(MODE == LV_BLEND_MODE_MULTIPLY) return static_cast<uint8_t>(div255(uint32_t{d} * c));
    else if constexpr(MODE == LV_BLEND_MODE_DIFFERENCE) return static_cast<uint8_t>(d > c ? d - c : c - d);
    else return c;
}

inline uint8_t mix(uint8_t c, uint8_t d, uint32_t a) { return static_cast<uint8_t>(div255(c * a + d * (255 - a))); }

inline uint8_t luminance(lv_color_t c) { return static_cast<uint8_t>((77u * c.red + 150u * c.green + 29u * c.blue + 128u) >> 8); }

constexpr uint32_t px_size(lv_color_format_t cf) {
    return cf == LV_COLOR_FORMAT_RGB888 ? 3 : cf == LV_COLOR_FORMAT_L8 ? 1 : 4;
}

/* L8 takes the luminance, computed once per colour by the callers. */
template <lv_color_format_t CF, lv_blend_mode_t MODE>
inline void blend_px(uint8_t* px, lv_color_t c, uint8_t lum, uint32_t a) {
    if(a == 0) return;
    if constexpr(CF == LV_COLOR_FORMAT_RGB888) {
        if(MODE == LV_BLEND_MODE_NORMAL && a >= 255) {
            px[0] = c.blue;
            px[1] = c.green;
            px[2] = c.red;
            return;
        }
        px[0] = mix(mode_channel<MODE>(px[0], c.blue), px[0], a);
        px[1] = mix(mode_channel<MODE>(px[1], c.green), px[1], a);
        px[2] = mix(mode_channel<MODE>(px[2], c.red), px[2], a);
    } else if constexpr(CF == LV_COLOR_FORMAT_L8) {
        uint8_t v = mode_channel<MODE>(px[0], lum);
        px[0] = a >= 255 ? v : mix(v, px[0], a);
    } else {
        px[0] = mix(mode_channel<MODE>(px[0], c.blue), px[0], a);
        px[1] = mix(mode_channel<MODE>(px[1], c.green), px[1], a);
        px[2] = mix(mode_channel<MODE>(px[2], c.red), px[2], a);
        px[3] = static_cast<uint8_t>(a + div255(px[3] * (255 - a)));
    }
}

/* n pixels of one colour at one coverage. */
template <lv_color_format_t CF, lv_blend_mode_t MODE>
void fill_span(uint8_t* px, int32_t n, lv_color_t c, uint32_t a) {
    if(a == 0) return;
    const uint8_t lum = CF == LV_COLOR_FORMAT_L8 ? luminance(c) : 0;
    if(MODE == LV_BLEND_MODE_NORMAL && a >= 255) {
        if constexpr(CF == LV_COLOR_FORMAT_L8) {
            std::memset(px, lum, static_cast<size_t>(n));
            return;
        } else if constexpr(CF == LV_COLOR_FORMAT_RGB888) {
            for(int32_t i = 0; i < n; i++, px += 3) {
                px[0] = c.blue;
                px[1] = c.green;
                px[2] = c.red;
            }
            return;
        }
    }
    for(int32_t i = 0; i < n; i++, px += px_size(CF)) blend_px<CF, MODE>(px, c, lum, a);
}

template <lv_color_format_t CF, lv_blend_mode_t MODE>
void blend_rows(lv_layer_t* layer, const lv_draw_sw_blend_dsc_t* dsc, const lv_area_t& area) {
    lv_draw_buf_t* buf = layer->draw_buf;
    const uint32_t opa = dsc->opa;
    const lv_color_t color = dsc->color;
    const uint8_t color_lum = CF == LV_COLOR_FORMAT_L8 ? luminance(color) : 0;
    for(int32_t y = area.y1; y <= area.y2; y++) {
        int32_t x1, x2;
        if(!lv_draw_sw_clip_row(layer, y, &x1, &x2)) continue;
        x1 = LV_MAX(x1, area.x1);
        x2 = LV_MIN(x2, area.x2);
        if(x1 > x2) continue;
        uint8_t* px = buf->data + static_cast<uint32_t>(y - layer->buf_area.y1) * buf->header.stride +
                      static_cast<uint32_t>(x1 - layer->buf_area.x1) * px_size(CF);
        const lv_opa_t* mask = dsc->mask_buf != nullptr
                                   ? dsc->mask_buf + (y - dsc->mask_area->y1) * dsc->mask_stride + (x1 - dsc->mask_area->x1)
                                   : nullptr;
        const lv_color32_t* src = dsc->src_buf != nullptr
                                      ? dsc->src_buf + (y - dsc->src_area->y1) * dsc->src_stride + (x1 - dsc->src_area->x1)
                                      : nullptr;
        if(src == nullptr && mask == nullptr) {
            fill_span<CF, MODE>(px, x2 - x1 + 1, color, opa);
            continue;
        }
        if(src == nullptr) {
            for(int32_t x = x1; x <= x2; x++, px += px_size(CF)) blend_px<CF, MODE>(px, color, color_lum, div255(opa * *mask++));
            continue;
        }
        if(mask == nullptr && opa >= 255) {
            /* Images at full opacity: the source's alpha is the coverage. */
            for(int32_t x = x1; x <= x2; x++, px += px_size(CF), src++) {
                const lv_color_t c = lv_color_make(src->red, src->green, src->blue);
                blend_px<CF, MODE>(px, c, CF == LV_COLOR_FORMAT_L8 ? luminance(c) : 0, src->alpha);
            }
            continue;
        }
        for(int32_t x = x1; x <= x2; x++, px += px_size(CF), src++) {
            const lv_color_t c = lv_color_make(src->red, src->green, src->blue);
            uint32_t a = div255(opa * src->alpha);
            if(mask != nullptr) a = div255(a * *mask++);
            blend_px<CF, MODE>(px, c, CF == LV_COLOR_FORMAT_L8 ? luminance(c) : 0, a);
        }
    }
}

template <lv_color_format_t CF>
void blend_rows_of(lv_layer_t* layer, const lv_draw_sw_blend_dsc_t* dsc, const lv_area_t& area) {
    switch(dsc->blend_mode) {
        case LV_BLEND_MODE_ADDITIVE: blend_rows<CF, LV_BLEND_MODE_ADDITIVE>(layer, dsc, area); return;
        case LV_BLEND_MODE_SUBTRACTIVE: blend_rows<CF, LV_BLEND_MODE_SUBTRACTIVE>(layer, dsc, area); return;
        case LV_BLEND_MODE_MULTIPLY: blend_rows<CF, LV_BLEND_MODE_MULTIPLY>(layer, dsc, area); return;
        case LV_BLEND_MODE_DIFFERENCE: blend_rows<CF, LV_BLEND_MODE_DIFFERENCE>(layer, dsc, area); return;
        case LV_BLEND_MODE_NORMAL: break;
    }
    blend_rows<CF, LV_BLEND_MODE_NORMAL>(layer, dsc, area);
}

template <lv_color_format_t CF>
void blend_pixel_of(uint8_t* px, lv_color_t c, uint32_t a, lv_blend_mode_t mode) {
    const uint8_t lum = CF == LV_COLOR_FORMAT_L8 ? luminance(c) : 0;
    switch(mode) {
        case LV_BLEND_MODE_ADDITIVE: blend_px<CF, LV_BLEND_MODE_ADDITIVE>(px, c, lum, a); return;
        case LV_BLEND_MODE_SUBTRACTIVE: blend_px<CF, LV_BLEND_MODE_SUBTRACTIVE>(px, c, lum, a); return;
        case LV_BLEND_MODE_MULTIPLY: blend_px<CF, LV_BLEND_MODE_MULTIPLY>(px, c, lum, a); return;
        case LV_BLEND_MODE_DIFFERENCE: blend_px<CF, LV_BLEND_MODE_DIFFERENCE>(px, c, lum, a); return;
        case LV_BLEND_MODE_NORMAL: break;
    }
    blend_px<CF, LV_BLEND_MODE_NORMAL>(px, c, lum, a);
}

} // namespace

extern "C" {

void lv_draw_sw_blend(lv_layer_t* layer, const lv_draw_sw_blend_dsc_t* dsc) {
    LV_ASSERT_NULL(layer);
    LV_ASSERT_NULL(dsc);
    if(dsc->opa < LV_OPA_MIN) return;
    lv_area_t area;
    if(!lv_area_intersect(&area, dsc->blend_area, &layer->_clip_area)) return;
    if(!lv_area_intersect(&area, &area, &layer->buf_area)) return;
    if(dsc->mask_buf != nullptr && !lv_area_intersect(&area, &area, dsc->mask_area)) return;
    if(dsc->src_buf != nullptr && !lv_area_intersect(&area, &area, dsc->src_area)) return;
    switch(layer->color_format) {
        case LV_COLOR_FORMAT_RGB888: blend_rows_of<LV_COLOR_FORMAT_RGB888>(layer, dsc, area); break;
        case LV_COLOR_FORMAT_L8: blend_rows_of<LV_COLOR_FORMAT_L8>(layer, dsc, area); break;
        case LV_COLOR_FORMAT_ARGB8888_PREMULTIPLIED:
        case LV_COLOR_FORMAT_ARGB8888: blend_rows_of<LV_COLOR_FORMAT_ARGB8888_PREMULTIPLIED>(layer, dsc, area); break;
        default: LV_ASSERT_MSG(false, "graphics: cannot draw into this colour format");
    }
}

void lv_draw_sw_blend_pixel(uint8_t* dst, lv_color_format_t cf, lv_color_t color, lv_opa_t opa, lv_blend_mode_t mode) {
    switch(cf) {
        case LV_COLOR_FORMAT_RGB888: blend_pixel_of<LV_COLOR_FORMAT_RGB888>(dst, color, opa, mode); break;
        case LV_COLOR_FORMAT_L8: blend_pixel_of<LV_COLOR_FORMAT_L8>(dst, color, opa, mode); break;
        case LV_COLOR_FORMAT_ARGB8888_PREMULTIPLIED:
        case LV_COLOR_FORMAT_ARGB8888: blend_pixel_of<LV_COLOR_FORMAT_ARGB8888_PREMULTIPLIED>(dst, color, opa, mode); break;
        default: LV_ASSERT_MSG(false, "graphics: cannot draw into this colour format");
    }
}

} // extern "C"
