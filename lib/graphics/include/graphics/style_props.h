/*
 * The style properties, one line each: X(name, NAME, C type, kind, inherited, default).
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
#define LV_STYLE_PROP_LIST(X) \
    X(width,              WIDTH,              int32_t,           NUM,   0, 0) \
    X(min_width,          MIN_WIDTH,          int32_t,           NUM,   0, 0) \
    X(max_width,          MAX_WIDTH,          int32_t,           NUM,   0, LV_COORD_MAX) \
    X(height,             HEIGHT,             int32_t,           NUM,   0, 0) \
    X(min_height,         MIN_HEIGHT,         int32_t,           NUM,   0, 0) \
    X(max_height,         MAX_HEIGHT,         int32_t,           NUM,   0, LV_COORD_MAX) \
    X(x,                  X,                  int32_t,           NUM,   0, 0) \
    X(y,                  Y,                  int32_t,           NUM,   0, 0) \
    X(align,              ALIGN,              lv_align_t,        NUM,   0, LV_ALIGN_DEFAULT) \
    X(translate_x,        TRANSLATE_X,        int32_t,           NUM,   0, 0) \
    X(translate_y,        TRANSLATE_Y,        int32_t,           NUM,   0, 0) \
    X(pad_top,            PAD_TOP,            int32_t,           NUM,   0, 0) \
    X(pad_bottom,         PAD_BOTTOM,         int32_t,           NUM,   0, 0) \
    X(pad_left,           PAD_LEFT,           int32_t,           NUM,   0, 0) \
    X(pad_right,          PAD_RIGHT,          int32_t,           NUM,   0, 0) \
    X(pad_row,            PAD_ROW,            int32_t,           NUM,   0, 0) \
    X(pad_column,         PAD_COLUMN,         int32_t,           NUM,   0, 0) \
    X(margin_top,         MARGIN_TOP,         int32_t,           NUM,   0, 0) \
    X(margin_bottom,      MARGIN_BOTTOM,      int32_t,           NUM,   0, 0) \
    X(margin_left,        MARGIN_LEFT,        int32_t,           NUM,   0, 0) \
    X(margin_right,       MARGIN_RIGHT,       int32_t,           NUM,   0, 0) \
    X(bg_color,           BG_COLOR,           lv_color_t,        COLOR, 0, 0xFFFFFF) \
    X(bg_opa,             BG_OPA,             lv_opa_t,          NUM,   0, LV_OPA_TRANSP) \
    X(bg_grad_color,      BG_GRAD_COLOR,      lv_color_t,        COLOR, 0, 0x000000) \
    X(bg_grad_dir,        BG_GRAD_DIR,        lv_grad_dir_t,     NUM,   0, LV_GRAD_DIR_NONE) \
    X(bg_main_stop,       BG_MAIN_STOP,       int32_t,           NUM,   0, 0) \
    X(bg_grad_stop,       BG_GRAD_STOP,       int32_t,           NUM,   0, 255) \
    X(bg_main_opa,        BG_MAIN_OPA,        lv_opa_t,          NUM,   0, LV_OPA_COVER) \
    X(bg_grad_opa,        BG_GRAD_OPA,        lv_opa_t,          NUM,   0, LV_OPA_COVER) \
    X(border_color,       BORDER_COLOR,       lv_color_t,        COLOR, 0, 0x000000) \
    X(border_opa,         BORDER_OPA,         lv_opa_t,          NUM,   0, LV_OPA_COVER) \
    X(border_width,       BORDER_WIDTH,       int32_t,           NUM,   0, 0) \
    X(border_side,        BORDER_SIDE,        lv_border_side_t,  NUM,   0, LV_BORDER_SIDE_FULL) \
    X(border_post,        BORDER_POST,        bool,              NUM,   0, 0) \
    X(text_color,         TEXT_COLOR,         lv_color_t,        COLOR, 1, 0x000000) \
    X(text_opa,           TEXT_OPA,           lv_opa_t,          NUM,   1, LV_OPA_COVER) \
    X(text_font,          TEXT_FONT,          const lv_font_t*,  PTR,   1, 0) \
    X(text_letter_space,  TEXT_LETTER_SPACE,  int32_t,           NUM,   1, 0) \
    X(text_line_space,    TEXT_LINE_SPACE,    int32_t,           NUM,   1, 0) \
    X(text_decor,         TEXT_DECOR,         lv_text_decor_t,   NUM,   1, LV_TEXT_DECOR_NONE) \
    X(text_align,         TEXT_ALIGN,         lv_text_align_t,   NUM,   1, LV_TEXT_ALIGN_AUTO) \
    X(image_opa,          IMAGE_OPA,          lv_opa_t,          NUM,   0, LV_OPA_COVER) \
    X(image_recolor,      IMAGE_RECOLOR,      lv_color_t,        COLOR, 0, 0x000000) \
    X(image_recolor_opa,  IMAGE_RECOLOR_OPA,  lv_opa_t,          NUM,   0, LV_OPA_TRANSP) \
    X(radius,             RADIUS,             int32_t,           NUM,   0, 0) \
    X(clip_corner,        CLIP_CORNER,        bool,              NUM,   0, 0) \
    X(opa,                OPA,                lv_opa_t,          NUM,   0, LV_OPA_COVER) \
    X(opa_layered,        OPA_LAYERED,        lv_opa_t,          NUM,   0, LV_OPA_COVER) \
    X(anim,               ANIM,               const lv_anim_t*,  PTR,   0, 0) \
    X(anim_duration,      ANIM_DURATION,      uint32_t,          NUM,   0, 0) \
    X(blend_mode,         BLEND_MODE,         lv_blend_mode_t,   NUM,   0, LV_BLEND_MODE_NORMAL) \
    X(layout,             LAYOUT,             uint16_t,          NUM,   0, LV_LAYOUT_NONE) \
    X(base_dir,           BASE_DIR,           lv_base_dir_t,     NUM,   1, LV_BASE_DIR_LTR) \
    X(flex_flow,          FLEX_FLOW,          lv_flex_flow_t,    NUM,   0, LV_FLEX_FLOW_ROW) \
    X(flex_main_place,    FLEX_MAIN_PLACE,    lv_flex_align_t,   NUM,   0, LV_FLEX_ALIGN_START) \
    X(flex_cross_place,   FLEX_CROSS_PLACE,   lv_flex_align_t,   NUM,   0, LV_FLEX_ALIGN_START) \
    X(flex_track_place,   FLEX_TRACK_PLACE,   lv_flex_align_t,   NUM,   0, LV_FLEX_ALIGN_START) \
    X(flex_grow,          FLEX_GROW,          uint8_t,           NUM,   0, 0)
/* clang-format on */
