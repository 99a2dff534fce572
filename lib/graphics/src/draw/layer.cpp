/*
 * Layers and their rounded clip masks.
 */
#include "draw/rounded_i.h"
#include "graphics/draw.h"
#include "graphics/draw_sw.h"
#include "graphics/log.h"

#include <cstring>

extern "C" {

// Only the position comes from buf_area, and a null one means 0,0. The size comes from the buffer
// header: x1 = 10 with a header width of 100 covers columns 10 to 109.
void lv_layer_init_from_buf(lv_layer_t* layer, lv_draw_buf_t* buf, const lv_area_t* buf_area) {
    std::memset(layer, 0, sizeof(*layer));
    layer->draw_buf = buf;
    layer->color_format = static_cast<lv_color_format_t>(buf->header.cf);
    int32_t x = buf_area != nullptr ? buf_area->x1 : 0;
    int32_t y = buf_area != nullptr ? buf_area->y1 : 0;
    lv_area_set(&layer->buf_area, x, y, x + static_cast<int32_t>(buf->header.w) - 1,
                y + static_cast<int32_t>(buf->header.h) - 1);
    layer->_clip_area = layer->buf_area;
}

// Pair lv_layer_pop_mask only with a push that returned true. A refused push stores nothing, so
// popping after it would drop an enclosing mask.
bool lv_layer_push_mask(lv_layer_t* layer, const lv_area_t* area, int32_t radius) {
    if(layer->mask_cnt >= LV_DRAW_MASK_MAX) {
        LV_LOG_WARN("graphics: too many nested rounded clips; corner not clipped");
        return false;
    }
    layer->masks[layer->mask_cnt].area = *area;
    // Clamped once here because rounded_row_span expects a radius that already fits its area.
    layer->masks[layer->mask_cnt].radius = lvgfx::clamp_radius(*area, radius);
    layer->mask_cnt++;
    return true;
}

void lv_layer_pop_mask(lv_layer_t* layer) {
    LV_ASSERT(layer->mask_cnt > 0);
    layer->mask_cnt--;
}

// Intersects the clip area, the buffer's columns and each pushed mask on row y. The outputs mean
// something only when the result is true.
bool lv_draw_sw_clip_row(const lv_layer_t* layer, int32_t y, int32_t* x1, int32_t* x2) {
    const lv_area_t& c = layer->_clip_area;
    if(y < c.y1 || y > c.y2) return false;
    int32_t l = LV_MAX(c.x1, layer->buf_area.x1), r = LV_MIN(c.x2, layer->buf_area.x2);
    for(uint8_t i = 0; i < layer->mask_cnt; i++) {
        int32_t ml, mr;
        if(!lvgfx::rounded_row_span(layer->masks[i].area, layer->masks[i].radius, y, &ml, &mr)) return false;
        l = LV_MAX(l, ml);
        r = LV_MIN(r, mr);
    }
    *x1 = l;
    *x2 = r;
    return l <= r;
}

} // extern "C"
