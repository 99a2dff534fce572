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
 */
#include "graphics/draw_sw.h"
#include "graphics/log.h"

namespace {

inline uint32_t div255(uint32_t x) {
    x += 128;
    return (x + (x >> 8)) >> 8;
}

inline uint8_t mode_channel(lv_blend_mode_t mode, uint8_t d, uint8_t c) {
    switch(mode) {
        case LV_BLEND_MODE_ADDITIVE: return static_cast<uint8_t>(d + c > 255 ? 255 : d + c);
        case LV_BLEND_MODE_SUBTRACTIVE: return static_cast<uint8_t>(d > c ? d - c : 0);
        case LV_BLEND_MODE_MULTIPLY: return static_cast<uint8_t>(div255(uint32_t{d} * c));
        case LV_BLEND_MODE_DIFFERENCE: return static_cast<uint8_t>(d > c ? d - c : c - d);
        case LV_BLEND_MODE_NORMAL: break;
    }
    return c;
}

inline uint8_t mix(uint8_t c, uint8_t d, uint32_t a) { return static_cast<uint8_t>(div255(c * a + d * (255 - a))); }

inline uint8_t luminance(lv_color_t c) { return static_cast<uint8_t>((77u * c.red + 150u * c.green + 29u * c.blue + 128u) >> 8); }

template <lv_color_format_t CF>
inline void blend_px(uint8_t* px, lv_color_t c, uint32_t a, lv_blend_mode_t mode) {
    if(a == 0) return;
    if constexpr(CF == LV_COLOR_FORMAT_RGB888) {
        if(mode == LV_BLEND_MODE_NORMAL && a >= 255) {
            px[0] = c.blue;
            px[1] = c.green;
            px[2] = c.red;
            return;
        }
        px[0] = mix(mode_channel(mode, px[0], c.blue), px[0], a);
        px[1] = mix(mode_channel(mode, px[1], c.green), px[1], a);
        px[2] = mix(mode_channel(mode, px[2], c.red), px[2], a);
    } else if constexpr(CF == LV_COLOR_FORMAT_L8) {
        uint8_t v = mode_channel(mode, px[0], luminance(c));
        px[0] = a >= 255 ? v : mix(v, px[0], a);
    } else {
        px[0] = mix(mode_channel(mode, px[0], c.blue), px[0], a);
        px[1] = mix(mode_channel(mode, px[1], c.green), px[1], a);
        px[2] = mix(mode_channel(mode, px[2], c.red), px[2], a);
        px[3] = static_cast<uint8_t>(a + div255(px[3] * (255 - a)));
    }
}

template <lv_color_format_t CF>
void blend_rows(lv_layer_t* layer, const lv_draw_sw_blend_dsc_t* dsc, const lv_area_t& area) {
    constexpr uint32_t px_size = CF == LV_COLOR_FORMAT_RGB888 ? 3 : CF == LV_COLOR_FORMAT_L8 ? 1 : 4;
    lv_draw_buf_t* buf = layer->draw_buf;
    const uint32_t opa = dsc->opa;
    for(int32_t y = area.y1; y <= area.y2; y++) {
        int32_t x1, x2;
        if(!lv_draw_sw_clip_row(layer, y, &x1, &x2)) continue;
        x1 = LV_MAX(x1, area.x1);
        x2 = LV_MIN(x2, area.x2);
        if(x1 > x2) continue;
        uint8_t* px = buf->data + static_cast<uint32_t>(y - layer->buf_area.y1) * buf->header.stride +
                      static_cast<uint32_t>(x1 - layer->buf_area.x1) * px_size;
        const lv_opa_t* mask = dsc->mask_buf != nullptr
                                   ? dsc->mask_buf + (y - dsc->mask_area->y1) * dsc->mask_stride + (x1 - dsc->mask_area->x1)
                                   : nullptr;
        const lv_color32_t* src = dsc->src_buf != nullptr
                                      ? dsc->src_buf + (y - dsc->src_area->y1) * dsc->src_stride + (x1 - dsc->src_area->x1)
                                      : nullptr;
        for(int32_t x = x1; x <= x2; x++, px += px_size) {
            uint32_t a = opa;
            lv_color_t c = dsc->color;
            if(src != nullptr) {
                c = lv_color_make(src->red, src->green, src->blue);
                a = div255(a * src->alpha);
                src++;
            }
            if(mask != nullptr) a = div255(a * *mask++);
            blend_px<CF>(px, c, a, dsc->blend_mode);
        }
    }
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
        case LV_COLOR_FORMAT_RGB888: blend_rows<LV_COLOR_FORMAT_RGB888>(layer, dsc, area); break;
        case LV_COLOR_FORMAT_L8: blend_rows<LV_COLOR_FORMAT_L8>(layer, dsc, area); break;
        case LV_COLOR_FORMAT_ARGB8888_PREMULTIPLIED:
        case LV_COLOR_FORMAT_ARGB8888: blend_rows<LV_COLOR_FORMAT_ARGB8888_PREMULTIPLIED>(layer, dsc, area); break;
        default: LV_ASSERT_MSG(false, "graphics: cannot draw into this colour format");
    }
}

void lv_draw_sw_blend_pixel(uint8_t* dst, lv_color_format_t cf, lv_color_t color, lv_opa_t opa, lv_blend_mode_t mode) {
    switch(cf) {
        case LV_COLOR_FORMAT_RGB888: blend_px<LV_COLOR_FORMAT_RGB888>(dst, color, opa, mode); break;
        case LV_COLOR_FORMAT_L8: blend_px<LV_COLOR_FORMAT_L8>(dst, color, opa, mode); break;
        case LV_COLOR_FORMAT_ARGB8888_PREMULTIPLIED:
        case LV_COLOR_FORMAT_ARGB8888: blend_px<LV_COLOR_FORMAT_ARGB8888_PREMULTIPLIED>(dst, color, opa, mode); break;
        default: LV_ASSERT_MSG(false, "graphics: cannot draw into this colour format");
    }
}

} // extern "C"
