/*
 * The style properties, one line each: P(name, NAME, C type, kind, inherited, default).
 * kind is NUM (int32_t), COLOR (lv_color_t) or PTR (pointer). style.h turns every line into
 *   LV_STYLE_NAME                                    the property id,
 *   lv_style_set_name(lv_style_t*, T)                set in a style record,
 *   lv_obj_set_style_name(lv_obj_t*, T, selector)    set as the object's local style,
 *   lv_obj_get_style_name(const lv_obj_t*, part)     the resolved value.
 * Inherited properties not set on an object come from its parent (from the parent's main part).
 * WIDTH and HEIGHT default to the class's default size.
 */
#pragma once

/* clang-format off */
#define LV_STYLE_PROP_LIST(P) \
    P(width,              WIDTH,              int32_t,           NUM,   0, 0) \
    P(min_width,          MIN_WIDTH,          int32_t,           NUM,   0, 0) \
    P(max_width,          MAX_WIDTH,          int32_t,           NUM,   0, LV_COORD_MAX) \
    P(height,             HEIGHT,             int32_t,           NUM,   0, 0) \
    P(min_height,         MIN_HEIGHT,         int32_t,           NUM,   0, 0) \
    P(max_height,         MAX_HEIGHT,         int32_t,           NUM,   0, LV_COORD_MAX) \
    P(x,                  X,                  int32_t,           NUM,   0, 0) \
    P(y,                  Y,                  int32_t,           NUM,   0, 0) \
    P(align,              ALIGN,              lv_align_t,        NUM,   0, LV_ALIGN_DEFAULT) \
    P(translate_x,        TRANSLATE_X,        int32_t,           NUM,   0, 0) \
    P(translate_y,        TRANSLATE_Y,        int32_t,           NUM,   0, 0) \
    P(pad_top,            PAD_TOP,            int32_t,           NUM,   0, 0) \
    P(pad_bottom,         PAD_BOTTOM,         int32_t,           NUM,   0, 0) \
    P(pad_left,           PAD_LEFT,           int32_t,           NUM,   0, 0) \
    P(pad_right,          PAD_RIGHT,          int32_t,           NUM,   0, 0) \
    P(pad_row,            PAD_ROW,            int32_t,           NUM,   0, 0) \
    P(pad_column,         PAD_COLUMN,         int32_t,           NUM,   0, 0) \
    P(margin_top,         MARGIN_TOP,         int32_t,           NUM,   0, 0) \
    P(margin_bottom,      MARGIN_BOTTOM,      int32_t,           NUM,   0, 0) \
    P(margin_left,        MARGIN_LEFT,        int32_t,           NUM,   0, 0) \
    P(margin_right,       MARGIN_RIGHT,       int32_t,           NUM,   0, 0) \
    P(bg_color,           BG_COLOR,           lv_color_t,        COLOR, 0, 0xFFFFFF) \
    P(bg_opa,             BG_OPA,             lv_opa_t,          NUM,   0, LV_OPA_TRANSP) \
    P(bg_grad_color,      BG_GRAD_COLOR,      lv_color_t,        COLOR, 0, 0x000000) \
    P(bg_grad_dir,        BG_GRAD_DIR,        lv_grad_dir_t,     NUM,   0, LV_GRAD_DIR_NONE) \
    P(bg_main_stop,       BG_MAIN_STOP,       int32_t,           NUM,   0, 0) \
    P(bg_grad_stop,       BG_GRAD_STOP,       int32_t,           NUM,   0, 255) \
    P(bg_main_opa,        BG_MAIN_OPA,        lv_opa_t,          NUM,   0, LV_OPA_COVER) \
    P(bg_grad_opa,        BG_GRAD_OPA,        lv_opa_t,          NUM,   0, LV_OPA_COVER) \
    P(bg_grad,            BG_GRAD,            const lv_grad_dsc_t*, PTR, 0, 0) \
    P(border_color,       BORDER_COLOR,       lv_color_t,        COLOR, 0, 0x000000) \
    P(border_opa,         BORDER_OPA,         lv_opa_t,          NUM,   0, LV_OPA_COVER) \
    P(border_width,       BORDER_WIDTH,       int32_t,           NUM,   0, 0) \
    P(border_side,        BORDER_SIDE,        lv_border_side_t,  NUM,   0, LV_BORDER_SIDE_FULL) \
    P(border_post,        BORDER_POST,        bool,              NUM,   0, 0) \
    P(text_color,         TEXT_COLOR,         lv_color_t,        COLOR, 1, 0x000000) \
    P(text_opa,           TEXT_OPA,           lv_opa_t,          NUM,   1, LV_OPA_COVER) \
    P(text_font,          TEXT_FONT,          const lv_font_t*,  PTR,   1, 0) \
    P(text_letter_space,  TEXT_LETTER_SPACE,  int32_t,           NUM,   1, 0) \
    P(text_line_space,    TEXT_LINE_SPACE,    int32_t,           NUM,   1, 0) \
    P(text_decor,         TEXT_DECOR,         lv_text_decor_t,   NUM,   1, LV_TEXT_DECOR_NONE) \
    P(text_align,         TEXT_ALIGN,         lv_text_align_t,   NUM,   1, LV_TEXT_ALIGN_AUTO) \
    P(image_opa,          IMAGE_OPA,          lv_opa_t,          NUM,   0, LV_OPA_COVER) \
    P(image_recolor,      IMAGE_RECOLOR,      lv_color_t,        COLOR, 0, 0x000000) \
    P(image_recolor_opa,  IMAGE_RECOLOR_OPA,  lv_opa_t,          NUM,   0, LV_OPA_TRANSP) \
    P(radius,             RADIUS,             int32_t,           NUM,   0, 0) \
    P(clip_corner,        CLIP_CORNER,        bool,              NUM,   0, 0) \
    P(opa,                OPA,                lv_opa_t,          NUM,   0, LV_OPA_COVER) \
    P(opa_layered,        OPA_LAYERED,        lv_opa_t,          NUM,   0, LV_OPA_COVER) \
    P(anim,               ANIM,               const lv_anim_t*,  PTR,   0, 0) \
    P(anim_duration,      ANIM_DURATION,      uint32_t,          NUM,   0, 0) \
    P(blend_mode,         BLEND_MODE,         lv_blend_mode_t,   NUM,   0, LV_BLEND_MODE_NORMAL) \
    P(layout,             LAYOUT,             uint16_t,          NUM,   0, LV_LAYOUT_NONE) \
    P(base_dir,           BASE_DIR,           lv_base_dir_t,     NUM,   1, LV_BASE_DIR_LTR) \
    P(flex_flow,          FLEX_FLOW,          lv_flex_flow_t,    NUM,   0, LV_FLEX_FLOW_ROW) \
    P(flex_main_place,    FLEX_MAIN_PLACE,    lv_flex_align_t,   NUM,   0, LV_FLEX_ALIGN_START) \
    P(flex_cross_place,   FLEX_CROSS_PLACE,   lv_flex_align_t,   NUM,   0, LV_FLEX_ALIGN_START) \
    P(flex_track_place,   FLEX_TRACK_PLACE,   lv_flex_align_t,   NUM,   0, LV_FLEX_ALIGN_START) \
    P(flex_grow,          FLEX_GROW,          uint8_t,           NUM,   0, 0)
/* clang-format on */
