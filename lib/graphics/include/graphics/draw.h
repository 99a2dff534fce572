/*
 * Drawing: layers (where to draw) and the rectangle descriptor.
 *
 * A layer is a draw buffer placed in display coordinates, a clip area and a stack of rounded
 * clip masks (a parent with clip_corner clips its children to its rounded shape). Everything
 * drawn into a layer is clipped to both and blended in the layer's colour format: RGB888, L8
 * (colours become their luminance, see color.h) or ARGB8888 premultiplied. Rendering is
 * synchronous: a draw call has changed the buffer when it returns.
 */
#pragma once

#include "graphics/color.h"
#include "graphics/draw_buf.h"
#include "graphics/obj.h"
#include "graphics/style.h"
#include "graphics/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Nesting depth of rounded clip masks a layer can hold. */
#define LV_DRAW_MASK_MAX 8

typedef struct {
    lv_area_t area;
    int32_t radius;
} lv_draw_mask_rect_t;

struct lv_layer_t {
    lv_draw_buf_t* draw_buf;
    lv_area_t buf_area;           /* the display area the buffer's first row and column show */
    lv_area_t _clip_area;         /* nothing is drawn outside */
    lv_color_format_t color_format;
    lv_draw_mask_rect_t masks[LV_DRAW_MASK_MAX];
    uint8_t mask_cnt;
    void* user_data;
};

/* A layer over a whole draw buffer, whose pixel (0, 0) is at buf_area's corner (NULL: at 0, 0);
 * the clip area is the buffer. For canvases: lv_draw_rect etc. then draw straight into it. */
void lv_layer_init_from_buf(lv_layer_t* layer, lv_draw_buf_t* buf, const lv_area_t* buf_area);
/* Adds a rounded clip mask (returns false when the stack is full) / drops the newest one. */
bool lv_layer_push_mask(lv_layer_t* layer, const lv_area_t* area, int32_t radius);
void lv_layer_pop_mask(lv_layer_t* layer);

/* Common head of every draw descriptor. */
typedef struct {
    lv_obj_t* obj;   /* the object drawing, or NULL */
    lv_part_t part;
    lv_layer_t* layer;
    void* user_data;
} lv_draw_dsc_base_t;

typedef struct {
    lv_color_t color;
    lv_opa_t opa;
    uint8_t frac; /* 0..255 along the gradient */
} lv_grad_stop_t;

/* A whole gradient. As the style property bg_grad (which the object keeps a pointer to, so it
 * must outlive its use) it takes the place of bg_color, bg_grad_color, the stops and their
 * opacities. */
struct lv_grad_dsc_t {
    lv_grad_stop_t stops[2];
    uint8_t stops_count;
    lv_grad_dir_t dir;
};

typedef struct {
    lv_draw_dsc_base_t base;
    int32_t radius;
    lv_blend_mode_t blend_mode;
    /* Background: bg_color at bg_opa, or, with a gradient direction, the two stops of bg_grad
     * (each stop's opa multiplied by bg_opa). */
    lv_opa_t bg_opa;
    lv_color_t bg_color;
    lv_grad_dsc_t bg_grad;
    /* Border, inside the rectangle. */
    lv_color_t border_color;
    int32_t border_width;
    lv_opa_t border_opa;
    lv_border_side_t border_side;
    uint8_t border_post : 1;
} lv_draw_rect_dsc_t;

void lv_draw_rect_dsc_init(lv_draw_rect_dsc_t* dsc);
/* Fills dsc from the part's resolved styles, the whole-object opacity multiplied in. */
void lv_obj_init_draw_rect_dsc(lv_obj_t* obj, lv_part_t part, lv_draw_rect_dsc_t* dsc);
void lv_draw_rect(lv_layer_t* layer, const lv_draw_rect_dsc_t* dsc, const lv_area_t* coords);
/* Only the background (or only the border) of the descriptor. */
void lv_draw_rect_bg(lv_layer_t* layer, const lv_draw_rect_dsc_t* dsc, const lv_area_t* coords);
void lv_draw_rect_border(lv_layer_t* layer, const lv_draw_rect_dsc_t* dsc, const lv_area_t* coords);

#ifdef __cplusplus
}
#endif
