/*
 * Rectangles: background (plain or a two-stop gradient with per-stop opacity), border, radius.
 */
#include "draw/rounded_i.h"
#include "graphics/draw.h"
#include "graphics/draw_sw.h"
#include "graphics/log.h"
#include "graphics/mem.h"

#include <cstring>

namespace {

// Draws rectangles as horizontal spans, one row at a time. The background and the border both ask
// rounded_row_span which pixels of a row lie inside the rounded shape, cut that span to the
// layer's clip and pass it to blend_span. Gradient colours come from grad_at with the opacity
// already folded into their alpha. Shapes and gradients are computed from the full coords and only
// then clipped, so a partial redraw matches a full one.
inline uint32_t div255(uint32_t x) {
    x += 128;
    return (x + (x >> 8)) >> 8;
}

/* Colour and opacity of the gradient at position i of n (0 .. n-1). */
lv_color32_t grad_at(const lv_grad_dsc_t& g, int32_t i, int32_t n, lv_opa_t opa) {
    // Maps the position to 0..255: i = 50 of n = 101 gives 50 * 255 / 100 = 127. A single pixel
    // takes 0, which avoids dividing by zero.
    int32_t frac = n > 1 ? static_cast<int32_t>(int64_t{i} * 255 / (n - 1)) : 0;
    const lv_grad_stop_t& s0 = g.stops[0];
    const lv_grad_stop_t& s1 = g.stops[1];
    lv_color_t c;
    uint32_t a;
    // Outside the two stops the colour stays that of the nearer one. If both stops have the same
    // frac, this gives a hard edge, and the last branch is never reached with a zero divisor.
    if(frac <= s0.frac) {
        c = s0.color;
        a = s0.opa;
    } else if(frac >= s1.frac) {
        c = s1.color;
        a = s1.opa;
    } else {
        // Share of the second stop: with stops at 55 and 255, frac 155 gives 100 * 255 / 200 =
        // 127.
        uint8_t mix = static_cast<uint8_t>((frac - s0.frac) * 255 / (s1.frac - s0.frac));
        c = lv_color_mix(s1.color, s0.color, mix);
        a = div255(uint32_t{s1.opa} * mix + uint32_t{s0.opa} * (255u - mix));
    }
    return lv_color32_make(c.red, c.green, c.blue, static_cast<uint8_t>(div255(a * opa)));
}

/* Blends one row span [x1, x2] of row y. */
void blend_span(lv_layer_t* layer, int32_t y, int32_t x1, int32_t x2, lv_color_t color, lv_opa_t opa,
                lv_blend_mode_t mode, const lv_color32_t* src = nullptr, int32_t src_x1 = 0) {
    // Empty spans are normal here: clipping and the border code produce them whenever a side has
    // nothing to draw.
    if(x1 > x2) return;
    lv_area_t a{x1, y, x2, y};
    lv_draw_sw_blend_dsc_t b{};
    b.blend_area = &a;
    b.color = color;
    b.opa = opa;
    b.blend_mode = mode;
    // src points at the pixel for src_x1, and the source area has the same width as the
    // destination span.
    lv_area_t src_area{src_x1, y, src_x1 + (x2 - x1), y};
    if(src != nullptr) {
        b.src_buf = src;
        b.src_area = &src_area;
        b.src_stride = lv_area_get_width(&src_area);
    }
    lv_draw_sw_blend(layer, &b);
}

} // namespace

extern "C" {

void lv_draw_rect_dsc_init(lv_draw_rect_dsc_t* dsc) {
    std::memset(dsc, 0, sizeof(*dsc));
    dsc->bg_opa = LV_OPA_COVER;
    dsc->bg_color = lv_color_white();
    dsc->bg_grad.stops[0] = lv_grad_stop_t{lv_color_white(), LV_OPA_COVER, 0};
    dsc->bg_grad.stops[1] = lv_grad_stop_t{lv_color_black(), LV_OPA_COVER, 255};
    dsc->bg_grad.stops_count = 2;
    dsc->bg_grad.dir = LV_GRAD_DIR_NONE;
    dsc->border_color = lv_color_black();
    dsc->border_opa = LV_OPA_COVER;
    dsc->border_side = LV_BORDER_SIDE_FULL;
    dsc->blend_mode = LV_BLEND_MODE_NORMAL;
}

void lv_obj_init_draw_rect_dsc(lv_obj_t* obj, lv_part_t part, lv_draw_rect_dsc_t* dsc) {
    lv_draw_rect_dsc_init(dsc);
    dsc->base.obj = obj;
    dsc->base.part = part;
    lv_opa_t opa = lv_obj_get_style_opa_recursive(obj, part);
    dsc->radius = lv_obj_get_style_radius(obj, part);
    dsc->blend_mode = lv_obj_get_style_blend_mode(obj, part);
    dsc->bg_opa = lv_opa_mix(lv_obj_get_style_bg_opa(obj, part), opa);
    dsc->bg_color = lv_obj_get_style_bg_color(obj, part);
    const lv_grad_dsc_t* grad = lv_obj_get_style_bg_grad(obj, part);
    // A complete gradient descriptor from the style replaces the single gradient properties, which
    // are read only when there is none.
    if(grad != nullptr) {
        dsc->bg_grad = *grad;
    } else {
        dsc->bg_grad.dir = lv_obj_get_style_bg_grad_dir(obj, part);
    }
    // With no direction the stops keep their defaults, since the background then uses bg_color
    // alone.
    if(grad == nullptr && dsc->bg_grad.dir != LV_GRAD_DIR_NONE) {
        dsc->bg_grad.stops[0].color = dsc->bg_color;
        dsc->bg_grad.stops[0].opa = lv_obj_get_style_bg_main_opa(obj, part);
        // Clamped before narrowing to 8 bits; a stop of 300 would otherwise wrap to 44.
        dsc->bg_grad.stops[0].frac = static_cast<uint8_t>(LV_CLAMP(0, lv_obj_get_style_bg_main_stop(obj, part), 255));
        dsc->bg_grad.stops[1].color = lv_obj_get_style_bg_grad_color(obj, part);
        dsc->bg_grad.stops[1].opa = lv_obj_get_style_bg_grad_opa(obj, part);
        dsc->bg_grad.stops[1].frac = static_cast<uint8_t>(LV_CLAMP(0, lv_obj_get_style_bg_grad_stop(obj, part), 255));
    }
    dsc->border_width = lv_obj_get_style_border_width(obj, part);
    dsc->border_color = lv_obj_get_style_border_color(obj, part);
    dsc->border_opa = lv_opa_mix(lv_obj_get_style_border_opa(obj, part), opa);
    dsc->border_side = lv_obj_get_style_border_side(obj, part);
    dsc->border_post = lv_obj_get_style_border_post(obj, part);
}

void lv_draw_rect_bg(lv_layer_t* layer, const lv_draw_rect_dsc_t* dsc, const lv_area_t* coords) {
    if(dsc->bg_opa < LV_OPA_MIN) return;
    lv_area_t draw;
    if(!lv_area_intersect(&draw, coords, &layer->_clip_area)) return;
    int32_t r = lvgfx::clamp_radius(*coords, dsc->radius);
    const lv_grad_dsc_t& g = dsc->bg_grad;
    // Any other direction is drawn as plain bg_color.
    bool grad = g.dir == LV_GRAD_DIR_HOR || g.dir == LV_GRAD_DIR_VER;

    /* A horizontal gradient is the same on every row: compute the visible part once. */
    constexpr int32_t kStackRow = 256;
    lv_color32_t stack_row[kStackRow];
    lv_color32_t* row = nullptr;
    int32_t w = lv_area_get_width(&draw);
    if(grad && g.dir == LV_GRAD_DIR_HOR) {
        // Holds only the clipped width, so index 0 is draw.x1, while the gradient position is
        // still counted from coords->x1.
        row = w <= kStackRow ? stack_row : static_cast<lv_color32_t*>(lv_malloc(sizeof(lv_color32_t) * w));
        for(int32_t x = draw.x1; x <= draw.x2; x++)
            row[x - draw.x1] = grad_at(g, x - coords->x1, lv_area_get_width(coords), dsc->bg_opa);
    }
    for(int32_t y = draw.y1; y <= draw.y2; y++) {
        int32_t x1, x2;
        if(!lvgfx::rounded_row_span(*coords, r, y, &x1, &x2)) continue;
        // The span covers the unclipped shape. After this cut x1 may exceed x2, which blend_span
        // ignores.
        x1 = LV_MAX(x1, draw.x1);
        x2 = LV_MIN(x2, draw.x2);
        if(row != nullptr) {
            // The row's alpha already contains bg_opa, so full cover is passed to keep it from
            // being applied twice.
            blend_span(layer, y, x1, x2, lv_color_black(), LV_OPA_COVER, dsc->blend_mode, row + (x1 - draw.x1), x1);
        } else if(grad) {
            // A vertical gradient has one colour per row, so the span needs no source pixels.
            lv_color32_t c = grad_at(g, y - coords->y1, lv_area_get_height(coords), dsc->bg_opa);
            blend_span(layer, y, x1, x2, lv_color32_to_color(c), c.alpha, dsc->blend_mode);
        } else {
            blend_span(layer, y, x1, x2, dsc->bg_color, dsc->bg_opa, dsc->blend_mode);
        }
    }
    if(row != nullptr && row != stack_row) lv_free(row);
}

// Fills what lies between the outer rounded shape and an inner one inset by the border width.
void lv_draw_rect_border(lv_layer_t* layer, const lv_draw_rect_dsc_t* dsc, const lv_area_t* coords) {
    if(dsc->border_width <= 0 || dsc->border_opa < LV_OPA_MIN || dsc->border_side == LV_BORDER_SIDE_NONE) return;
    lv_area_t draw;
    if(!lv_area_intersect(&draw, coords, &layer->_clip_area)) return;
    int32_t r = lvgfx::clamp_radius(*coords, dsc->radius);
    int32_t bw = dsc->border_width;
    lv_area_t inner = *coords;
    // A side that is not drawn is not inset, so its span comes out empty. With only the left side,
    // width 2 and columns 0..9, inner is 2..9: the left span is 0..1 and the right one 10..9.
    if(dsc->border_side & LV_BORDER_SIDE_LEFT) inner.x1 += bw;
    if(dsc->border_side & LV_BORDER_SIDE_RIGHT) inner.x2 -= bw;
    if(dsc->border_side & LV_BORDER_SIDE_TOP) inner.y1 += bw;
    if(dsc->border_side & LV_BORDER_SIDE_BOTTOM) inner.y2 -= bw;
    // A border that meets itself leaves no inside: width 5 on both sides of columns 0..9 gives
    // 5..4, and each row is then filled across.
    bool has_inner = inner.x1 <= inner.x2 && inner.y1 <= inner.y2;
    // The inner corner shrinks by the border width to follow the outer curve, and turns square
    // once the border is as wide as the radius.
    int32_t r_in = has_inner ? lvgfx::clamp_radius(inner, LV_MAX(0, r - bw)) : 0;
    for(int32_t y = draw.y1; y <= draw.y2; y++) {
        int32_t ox1, ox2;
        if(!lvgfx::rounded_row_span(*coords, r, y, &ox1, &ox2)) continue;
        int32_t ix1, ix2;
        if(has_inner && lvgfx::rounded_row_span(inner, r_in, y, &ix1, &ix2)) {
            // The two spans stop short of the inner one and never overlap, so a translucent border
            // blends each pixel once.
            blend_span(layer, y, LV_MAX(ox1, draw.x1), LV_MIN(ix1 - 1, draw.x2), dsc->border_color, dsc->border_opa,
                       dsc->blend_mode);
            blend_span(layer, y, LV_MAX(ix2 + 1, draw.x1), LV_MIN(ox2, draw.x2), dsc->border_color, dsc->border_opa,
                       dsc->blend_mode);
        } else {
            // Rows above or below the inner shape, such as the top border, are filled from edge to
            // edge.
            blend_span(layer, y, LV_MAX(ox1, draw.x1), LV_MIN(ox2, draw.x2), dsc->border_color, dsc->border_opa,
                       dsc->blend_mode);
        }
    }
}

void lv_draw_rect(lv_layer_t* layer, const lv_draw_rect_dsc_t* dsc, const lv_area_t* coords) {
    LV_ASSERT_NULL(layer);
    LV_ASSERT_NULL(dsc);
    // An area with its edges swapped is empty and draws nothing.
    if(coords->x1 > coords->x2 || coords->y1 > coords->y2) return;
    // The background goes first, so the border lies over its edge.
    lv_draw_rect_bg(layer, dsc, coords);
    lv_draw_rect_border(layer, dsc, coords);
}

} // extern "C"
