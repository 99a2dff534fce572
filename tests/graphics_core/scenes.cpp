/*
 * Draws two fixed screens out of plain coloured boxes, with no text or images, so the picture
 * depends only on layout, styles and blending. Both builders black out the display's active
 * screen, nest flex containers made by the small box helpers, and hand back one leaf box.
 * toggle_small then recolours that box, which repaints a small area without moving anything. The
 * code keeps no state of its own: the objects belong to the screen, so the returned pointer is
 * valid only while that screen keeps its children.
 */
#include "scenes.h"

namespace scenes {

namespace {

// Base of the other box helpers. It clears the scrollable flag so that children sticking out of a
// box cannot turn it into a scroll container; a caller that wants scrolling has to add the flag
// back, as the list in build_back does.
lv_obj_t* plain(lv_obj_t* parent, int32_t w, int32_t h) {
    lv_obj_t* o = lv_obj_create(parent);
    lv_obj_set_size(o, w, h);
    lv_obj_remove_flag(o, LV_OBJ_FLAG_SCROLLABLE);
    return o;
}

// The background opacity must be set along with the colour, because an object's background is
// transparent by default and the colour alone would not show.
lv_obj_t* filled(lv_obj_t* parent, int32_t w, int32_t h, uint32_t color, lv_opa_t opa = LV_OPA_COVER) {
    lv_obj_t* o = plain(parent, w, h);
    lv_obj_set_style_bg_color(o, lv_color_hex(color), 0);
    lv_obj_set_style_bg_opa(o, opa, 0);
    return o;
}

void screen_black(lv_obj_t* scr) {
    lv_obj_set_style_bg_color(scr, lv_color_black(), 0);
    lv_obj_set_style_bg_opa(scr, LV_OPA_COVER, 0);
    lv_obj_remove_flag(scr, LV_OBJ_FLAG_SCROLLABLE);
}

// pct is the filled share of the track: the fill is a child with a percentage width, so it follows
// the track when a layout resizes it. With pct 60, a 30-pixel track gets an 18-pixel fill. The
// gradient spans the fill, not the track, so the end colour is reached at the fill's right edge.
// The track is returned so that callers can set its layout properties.
lv_obj_t* progress(lv_obj_t* parent, int32_t w, int32_t h, int32_t pct, uint32_t track, uint32_t from, uint32_t to) {
    lv_obj_t* bar = filled(parent, w, h, track);
    lv_obj_set_style_radius(bar, 3, 0);
    // The fill has square corners; without clipping to the track's radius they would show outside
    // the rounded ends.
    lv_obj_set_style_clip_corner(bar, true, 0);
    lv_obj_t* fill = filled(bar, LV_PCT(pct), LV_PCT(100), from);
    lv_obj_set_style_bg_grad_color(fill, lv_color_hex(to), 0);
    lv_obj_set_style_bg_grad_dir(fill, LV_GRAD_DIR_HOR, 0);
    return bar;
}

} // namespace

lv_obj_t* build_front(lv_display_t* disp) {
    lv_obj_t* scr = lv_display_get_screen_active(disp);
    screen_black(scr);
    lv_obj_t* row = plain(scr, LV_PCT(100), LV_PCT(100));
    lv_obj_set_flex_flow(row, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(row, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    lv_obj_set_style_pad_all(row, 1, 0);
    lv_obj_set_style_pad_column(row, 2, 0);

    /* An icon tile: gradient, border, rounded. */
    lv_obj_t* icon = filled(row, 14, 14, 0x104224);
    lv_obj_set_style_bg_grad_color(icon, lv_color_hex(0x16A34A), 0);
    lv_obj_set_style_bg_grad_dir(icon, LV_GRAD_DIR_VER, 0);
    lv_obj_set_style_radius(icon, 3, 0);
    lv_obj_set_style_border_width(icon, 1, 0);
    lv_obj_set_style_border_color(icon, lv_color_hex(0xC0C0C0), 0);
    lv_obj_t* dot = filled(icon, 4, 4, 0xFFFFFF);
    lv_obj_center(dot);
    lv_obj_set_style_radius(dot, LV_RADIUS_CIRCLE, 0);

    /* Three stripes in a column, the middle one added on top of its neighbour. */
    lv_obj_t* col = plain(row, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    lv_obj_set_flex_flow(col, LV_FLEX_FLOW_COLUMN);
    // A negative gap makes the 4-pixel stripes overlap by one row: they cover rows 0..3, 3..6 and
    // 6..9, ten rows in all. Row 3 is where the additive stripe mixes with the red one; in row 6
    // the third stripe, drawn later, covers it.
    lv_obj_set_style_pad_row(col, -1, 0);
    filled(col, 12, 4, 0xE11D48);
    lv_obj_t* mid = filled(col, 12, 4, 0x2563EB);
    lv_obj_set_style_blend_mode(mid, LV_BLEND_MODE_ADDITIVE, 0);
    lv_obj_t* small = filled(col, 12, 4, 0xF59E0B);

    /* A progress bar taking the rest of the row, with a margin pulling it closer. */
    lv_obj_t* bar = progress(row, 10, 7, 60, 0x333333, 0x104224, 0x16A34A);
    // Growing replaces the width of 10 given above with whatever the fixed-width neighbours leave
    // over.
    lv_obj_set_flex_grow(bar, 1);
    // The column gap of 2 plus this margin of -1 leaves one pixel between the stripes and the bar.
    lv_obj_set_style_margin_left(bar, -1, 0);

    /* A half-transparent frame at the end. */
    lv_obj_t* frame = plain(row, 9, 12);
    lv_obj_set_style_border_width(frame, 2, 0);
    lv_obj_set_style_border_color(frame, lv_color_hex(0x38BDF8), 0);
    lv_obj_set_style_border_opa(frame, 160, 0);
    lv_obj_set_style_radius(frame, 2, 0);
    return small;
}

lv_obj_t* build_back(lv_display_t* disp) {
    lv_obj_t* scr = lv_display_get_screen_active(disp);
    screen_black(scr);
    // The 12 pixels left free are the width of the status column below; change both together or
    // they overlap or leave a gap.
    lv_obj_t* main = plain(scr, lv_display_get_horizontal_resolution(disp) - 12, LV_PCT(100));
    lv_obj_set_flex_flow(main, LV_FLEX_FLOW_COLUMN);
    lv_obj_set_style_pad_all(main, 2, 0);
    lv_obj_set_style_pad_row(main, 2, 0);

    /* Header: an icon and a title bar. */
    lv_obj_t* header = plain(main, LV_PCT(100), LV_SIZE_CONTENT);
    lv_obj_set_flex_flow(header, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(header, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_START);
    lv_obj_set_style_pad_column(header, 3, 0);
    lv_obj_t* icon = filled(header, 9, 9, 0x777777);
    lv_obj_set_style_radius(icon, 2, 0);
    filled(header, 50, 5, 0xAAAAAA);

    /* A list of rows, the second one focused (inverted, rounded). */
    lv_obj_t* list = plain(main, LV_PCT(100), 0);
    lv_obj_set_flex_grow(list, 1);
    // Needed because plain() has just cleared this flag.
    lv_obj_add_flag(list, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_set_scroll_dir(list, LV_DIR_VER);
    lv_obj_set_scrollbar_mode(list, LV_SCROLLBAR_MODE_ON);
    lv_obj_set_style_width(list, 3, LV_PART_SCROLLBAR);
    lv_obj_set_style_bg_color(list, lv_color_white(), LV_PART_SCROLLBAR);
    lv_obj_set_style_bg_opa(list, LV_OPA_COVER, LV_PART_SCROLLBAR);
    lv_obj_set_flex_flow(list, LV_FLEX_FLOW_COLUMN);
    // Keeps the rows clear of the 3-pixel scroll bar at the right edge.
    lv_obj_set_style_pad_right(list, 8, 0);
    lv_obj_set_style_pad_row(list, 2, 0);
    lv_obj_t* small = nullptr;
    // A row is 2 + 5 + 1 = 8 pixels high, so five rows with four gaps of 2 take 48 pixels. The
    // list has something to scroll only when it is lower than that.
    for(int i = 0; i < 5; i++) {
        lv_obj_t* item = plain(list, LV_PCT(100), LV_SIZE_CONTENT);
        lv_obj_set_flex_flow(item, LV_FLEX_FLOW_ROW);
        lv_obj_set_flex_align(item, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_START);
        lv_obj_set_style_pad_hor(item, 3, 0);
        lv_obj_set_style_pad_top(item, 2, 0);
        lv_obj_set_style_pad_bottom(item, 1, 0);
        lv_obj_set_style_pad_column(item, 3, 0);
        lv_obj_set_style_radius(item, 4, 0);
        bool focused = i == 1;
        if(focused) {
            lv_obj_set_style_bg_color(item, lv_color_white(), 0);
            lv_obj_set_style_bg_opa(item, LV_OPA_COVER, 0);
        }
        lv_obj_t* mark = filled(item, 5, 5, focused ? 0x000000 : 0xAAAAAA);
        lv_obj_t* text = filled(item, 20, 5, focused ? 0x000000 : 0xAAAAAA);
        lv_obj_set_flex_grow(text, 1);
        // The mark of the fourth row is the box handed to toggle_small.
        if(i == 3) small = mark;
    }

    /* Footer: a bar fading out downwards. */
    lv_obj_t* footer = filled(main, LV_PCT(100), 6, 0xFFFFFF);
    // Both ends are white, so only the opacity changes, from 255 at the top to 0 at the bottom.
    lv_obj_set_style_bg_grad_color(footer, lv_color_hex(0xFFFFFF), 0);
    lv_obj_set_style_bg_grad_dir(footer, LV_GRAD_DIR_VER, 0);
    lv_obj_set_style_bg_main_opa(footer, 255, 0);
    lv_obj_set_style_bg_grad_opa(footer, 0, 0);
    lv_obj_set_style_radius(footer, 2, 0);

    /* The status column at the right edge. */
    lv_obj_t* status = plain(scr, 12, LV_PCT(100));
    lv_obj_set_align(status, LV_ALIGN_RIGHT_MID);
    lv_obj_set_flex_flow(status, LV_FLEX_FLOW_COLUMN);
    lv_obj_set_flex_align(status, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    lv_obj_set_style_pad_top(status, 2, 0);
    lv_obj_set_style_pad_row(status, 3, 0);
    for(int i = 0; i < 4; i++) {
        // Alternates between 0x777777 and 0x999999.
        lv_obj_t* ind = filled(status, 7, 5, 0x777777 + 0x222222 * static_cast<uint32_t>(i % 2));
        lv_obj_set_style_radius(ind, 1, 0);
    }
    lv_obj_t* battery = plain(status, 8, 12);
    // Takes the battery out of the column's flex flow; otherwise the layout would place it after
    // the indicators and the bottom alignment would have no effect.
    lv_obj_add_flag(battery, LV_OBJ_FLAG_IGNORE_LAYOUT);
    lv_obj_set_align(battery, LV_ALIGN_BOTTOM_MID);
    lv_obj_set_style_border_width(battery, 1, 0);
    lv_obj_set_style_border_color(battery, lv_color_white(), 0);
    lv_obj_t* charge = filled(battery, LV_PCT(100), LV_PCT(60), 0xAAAAAA);
    lv_obj_set_align(charge, LV_ALIGN_BOTTOM_MID);
    return small;
}

// Decides from the current colour, so it needs no counter. Both scenes start with a box that is
// not white: the first call makes it white, the second 0x404040, the third white again.
void toggle_small(lv_obj_t* small) {
    lv_color_t c = lv_obj_get_style_bg_color(small, 0);
    lv_obj_set_style_bg_color(small, lv_color_eq(c, lv_color_white()) ? lv_color_hex(0x404040) : lv_color_white(), 0);
}

} // namespace scenes
