/*
 * Scrolling: offsets, bounded and snapping scrolls, scroll bars.
 *
 * A scroll moves the non-floating children at once (they keep their place at the next layout
 * update, which applies the offset again). An animated scroll runs as an animation of the offset;
 * when the SCROLL_BEGIN handler sets its duration to 0 the scroll is applied at once, in the call.
 */
#include "graphics/scroll.h"

#include "core/core_i.h"
#include "graphics/anim.h"
#include "graphics/display.h"
#include "graphics/log.h"
#include "graphics/style.h"
#include "layout/layout_i.h"

namespace {

/* Moves the content by (dx, dy): positive dy moves it down, lowering the scroll offset. */
void scroll_by_raw(lv_obj_t* obj, int32_t dx, int32_t dy) {
    // A zero move ends here, so it sends no SCROLL event and redraws nothing. The animation
    // callbacks rely on this when a step changes nothing.
    if(dx == 0 && dy == 0) return;
    lv_obj_invalidate(obj);
    // The offset runs against the movement: content moved by dy = -20 from offset 30 ends at
    // offset 50. Offset and child coordinates must change together, because the range functions
    // below combine the two.
    obj->scroll.x -= dx;
    obj->scroll.y -= dy;
    for(uint32_t i = 0; i < obj->child_cnt; i++) {
        lv_obj_t* c = obj->children[i];
        if(!lv_obj_has_flag(c, LV_OBJ_FLAG_FLOATING)) lvgfx::move_subtree(c, dx, dy);
    }
    lv_obj_invalidate(obj);
    // Sent last, so a handler sees the new offset and the children already moved.
    lv_obj_send_event(obj, LV_EVENT_SCROLL, nullptr);
}

/* Animation values are the negated offsets, so that "by +dy" counts up. */
void scroll_x_anim(void* var, int32_t v) {
    // Turns an absolute animation value into a relative move. With offset 30 and v = -50 the move
    // is -50 + 30 = -20, which leaves the offset at 50. Since the current offset is read at each
    // step, other moves made in between don't add up as an error.
    auto* obj = static_cast<lv_obj_t*>(var);
    scroll_by_raw(obj, v + obj->scroll.x, 0);
}

void scroll_y_anim(void* var, int32_t v) {
    auto* obj = static_cast<lv_obj_t*>(var);
    scroll_by_raw(obj, 0, v + obj->scroll.y);
}

// Runs when the animation of either axis completes. Both axes share this callback, and only the
// last one to finish clears the flag and sends SCROLL_END, so a diagonal scroll reports one end.
void scroll_end_cb(lv_anim_t* a) {
    auto* obj = static_cast<lv_obj_t*>(a->var);
    /* The other axis may still be running. */
    if(lv_anim_get(obj, scroll_x_anim) != nullptr && lv_anim_get(obj, scroll_x_anim) != a) return;
    // The comparison with a leaves out the animation that is just completing, whether or not it
    // can still be looked up.
    if(lv_anim_get(obj, scroll_y_anim) != nullptr && lv_anim_get(obj, scroll_y_anim) != a) return;
    obj->scrolling = 0;
    lv_obj_send_event(obj, LV_EVENT_SCROLL_END, nullptr);
}

// The time grows linearly with distance, from the minimum at 0 to the maximum at one vertical
// resolution, and is capped there. Half a screen height gives the midpoint of the two. Horizontal
// distances are measured against the vertical resolution too.
uint32_t scroll_duration(lv_obj_t* obj, int32_t dist) {
    lv_display_t* disp = lv_obj_get_display(obj);
    // At least 1, because it is the divisor below.
    int32_t res = LV_MAX(lv_display_get_vertical_resolution(disp), 1);
    uint32_t t = static_cast<uint32_t>(LV_SCROLL_ANIM_TIME_MIN +
                                       int64_t{LV_ABS(dist)} * (LV_SCROLL_ANIM_TIME_MAX - LV_SCROLL_ANIM_TIME_MIN) / res);
    return LV_MIN(t, static_cast<uint32_t>(LV_SCROLL_ANIM_TIME_MAX));
}

/* Children's extent with margins, absolute; false without children that count. */
bool children_extent(const lv_obj_t* obj, lv_area_t* out) {
    // Tracks whether out holds a value yet. The first counted child is copied into it and later
    // ones are joined; when no child counts, out is left unwritten and must not be read.
    bool any = false;
    for(uint32_t i = 0; i < obj->child_cnt; i++) {
        const lv_obj_t* c = obj->children[i];
        // Hidden children add nothing to scroll to, and floating ones don't move with the content,
        // so neither may widen the range.
        if(lv_obj_has_flag_any(c, static_cast<lv_obj_flag_t>(LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLOATING))) continue;
        lv_area_t a = c->coords;
        a.x1 -= lv_obj_get_style_margin_left(c, LV_PART_MAIN);
        a.x2 += lv_obj_get_style_margin_right(c, LV_PART_MAIN);
        a.y1 -= lv_obj_get_style_margin_top(c, LV_PART_MAIN);
        a.y2 += lv_obj_get_style_margin_bottom(c, LV_PART_MAIN);
        if(!any)
            *out = a;
        else
            lv_area_join(out, out, &a);
        any = true;
    }
    return any;
}

// Scrolls the direct parent just enough to show child, or to the parent's snap position if one is
// set. It works on current coordinates, so callers update the layout first.
void scroll_into_view(lv_obj_t* child, lv_anim_enable_t anim_en) {
    lv_obj_t* parent = child->parent;
    if(parent == nullptr || !lv_obj_has_flag(parent, LV_OBJ_FLAG_SCROLLABLE)) return;
    lv_area_t view;
    lv_obj_get_content_coords(parent, &view);
    const lv_area_t& a = child->coords;
    lv_dir_t dir = lv_obj_get_scroll_dir(parent);

    // Returns how far the content must move on one axis. With the view at 0..99 and a child at
    // 150..169, START gives -150, END gives -70 and CENTER gives 50 - 160 = -110. Without snapping
    // the result is -70, the shortest move that shows the child's end.
    auto axis = [](lv_scroll_snap_t snap, int32_t v1, int32_t v2, int32_t a1, int32_t a2) -> int32_t {
        switch(snap) {
            case LV_SCROLL_SNAP_START: return v1 - a1;
            case LV_SCROLL_SNAP_END: return v2 - a2;
            case LV_SCROLL_SNAP_CENTER: return (v1 + (v2 - v1 + 1) / 2) - (a1 + (a2 - a1 + 1) / 2);
            default:
                // The start edge is tested first, so a child that sticks out on both sides is
                // aligned by its start.
                if(a1 < v1) return v1 - a1;
                if(a2 > v2) return v2 - a2;
                return 0;
        }
    };
    // A snap set on one axis is enough to make the move below unbounded on both.
    lv_scroll_snap_t snap_x = lv_obj_get_scroll_snap_x(parent), snap_y = lv_obj_get_scroll_snap_y(parent);
    // An axis the parent may not scroll contributes no movement, even if the child is out of view
    // there.
    int32_t dx = (dir & LV_DIR_HOR) ? axis(snap_x, view.x1, view.x2, a.x1, a.x2) : 0;
    int32_t dy = (dir & LV_DIR_VER) ? axis(snap_y, view.y1, view.y2, a.y1, a.y2) : 0;
    if(dx == 0 && dy == 0) return;
    /* Snapping may scroll past the ends (to centre the first item); plain scrolling may not. */
    if(snap_x == LV_SCROLL_SNAP_NONE && snap_y == LV_SCROLL_SNAP_NONE)
        lv_obj_scroll_by_bounded(parent, dx, dy, anim_en);
    else
        lv_obj_scroll_by(parent, dx, dy, anim_en);
}

} // namespace

namespace lvgfx {

// Computes the rectangles of both scroll bars in absolute coordinates. Each early return leaves
// both areas empty, so a caller has to check for an empty area before using one.
void scroll_get_areas(lv_obj_t* obj, lv_area_t* hor, lv_area_t* ver) {
    // With inclusive edges, 0..-1 is zero pixels wide, which marks a bar as absent.
    lv_area_set(hor, 0, 0, -1, -1);
    lv_area_set(ver, 0, 0, -1, -1);
    if(!lv_obj_has_flag(obj, LV_OBJ_FLAG_SCROLLABLE)) return;
    lv_scrollbar_mode_t sm = lv_obj_get_scrollbar_mode(obj);
    // ACTIVE mode depends on the scrolling flag, so the bars exist only between the start and the
    // end of a scroll.
    if(sm == LV_SCROLLBAR_MODE_OFF || (sm == LV_SCROLLBAR_MODE_ACTIVE && !obj->scrolling)) return;
    int32_t thickness = lv_obj_get_style_width(obj, LV_PART_SCROLLBAR);
    if(thickness <= 0) return;
    // A bar with neither a visible background nor a visible border has nothing to draw.
    if(lv_obj_get_style_bg_opa(obj, LV_PART_SCROLLBAR) < LV_OPA_MIN &&
       (lv_obj_get_style_border_width(obj, LV_PART_SCROLLBAR) == 0 ||
        lv_obj_get_style_border_opa(obj, LV_PART_SCROLLBAR) < LV_OPA_MIN))
        return;
    int32_t st = lv_obj_get_scroll_top(obj), sb = lv_obj_get_scroll_bottom(obj);
    int32_t sl = lv_obj_get_scroll_left(obj), sr = lv_obj_get_scroll_right(obj);
    lv_dir_t dir = lv_obj_get_scroll_dir(obj);
    // ACTIVE counts here because the test above has already rejected it for an object at rest. In
    // the remaining mode a bar appears only if content is hidden on its axis.
    bool always = sm == LV_SCROLLBAR_MODE_ON || sm == LV_SCROLLBAR_MODE_ACTIVE;
    bool ver_draw = (dir & LV_DIR_VER) && (always || st > 0 || sb > 0);
    bool hor_draw = (dir & LV_DIR_HOR) && (always || sl > 0 || sr > 0);
    int32_t top = lv_obj_get_style_pad_top(obj, LV_PART_SCROLLBAR);
    int32_t bottom = lv_obj_get_style_pad_bottom(obj, LV_PART_SCROLLBAR);
    int32_t left = lv_obj_get_style_pad_left(obj, LV_PART_SCROLLBAR);
    int32_t right = lv_obj_get_style_pad_right(obj, LV_PART_SCROLLBAR);
    int32_t h = height_of(obj), w = width_of(obj);
    // When both bars show, each track is shortened by the other's thickness so that they don't
    // meet in the corner.
    int32_t hor_space = hor_draw ? thickness : 0, ver_space = ver_draw ? thickness : 0;

    /* One bar: its track, the share of it the visible part takes, and where it sits. */
    auto bar = [](int32_t track, int32_t view, int32_t before, int32_t after, int32_t* pos, int32_t* len) {
        // Negative distances, as after scrolling past an end, count as 0. For track 100, view 100
        // and 50 hidden on each side, content is 200 and the bar 50 long (if the minimum size
        // allows). Its position is 50 * 50 / 100 = 25, the middle of the track.
        int32_t content = view + LV_MAX(before, 0) + LV_MAX(after, 0);
        *len = content > 0 ? static_cast<int32_t>(int64_t{track} * view / content) : track;
        *len = LV_MIN(LV_MAX(*len, LV_SCROLLBAR_MIN_SIZE), track);
        int32_t scrollable = content - view;
        // The position is scaled over the free part of the track, so a bar enlarged to the minimum
        // size still reaches exactly the track's end at full scroll.
        int32_t rem = track - *len;
        *pos = scrollable > 0 ? static_cast<int32_t>(int64_t{rem} * LV_CLAMP(0, before, scrollable) / scrollable) : 0;
    };
    if(ver_draw) {
        int32_t pos, len;
        // The visible part is the object's full height, not its content height, so padding counts
        // as visible.
        bar(h - top - bottom - hor_space, h, st, sb, &pos, &len);
        ver->x2 = obj->coords.x2 - right;
        ver->x1 = ver->x2 - thickness + 1;
        ver->y1 = obj->coords.y1 + top + pos;
        ver->y2 = ver->y1 + len - 1;
    }
    if(hor_draw) {
        int32_t pos, len;
        bar(w - left - right - ver_space, w, sl, sr, &pos, &len);
        hor->y2 = obj->coords.y2 - bottom;
        hor->y1 = hor->y2 - thickness + 1;
        hor->x1 = obj->coords.x1 + left + pos;
        hor->x2 = hor->x1 + len - 1;
    }
}

} // namespace lvgfx

extern "C" {

void lv_obj_set_scrollbar_mode(lv_obj_t* obj, lv_scrollbar_mode_t mode) {
    if(obj->scrollbar_mode == mode) return;
    obj->scrollbar_mode = mode;
    lv_obj_invalidate(obj);
}

lv_scrollbar_mode_t lv_obj_get_scrollbar_mode(const lv_obj_t* obj) {
    return static_cast<lv_scrollbar_mode_t>(obj->scrollbar_mode);
}

// The redraw is needed because the direction decides which bars are shown. The current offset is
// kept, even on an axis that is now disallowed.
void lv_obj_set_scroll_dir(lv_obj_t* obj, lv_dir_t dir) {
    obj->scroll_dir = static_cast<uint8_t>(dir);
    lv_obj_invalidate(obj);
}

lv_dir_t lv_obj_get_scroll_dir(const lv_obj_t* obj) { return static_cast<lv_dir_t>(obj->scroll_dir); }

// Setting a snap only stores it. Content moves to the snap position at the next scroll into view
// or snap update.
void lv_obj_set_scroll_snap_x(lv_obj_t* obj, lv_scroll_snap_t align) { obj->scroll_snap_x = align; }
void lv_obj_set_scroll_snap_y(lv_obj_t* obj, lv_scroll_snap_t align) { obj->scroll_snap_y = align; }
lv_scroll_snap_t lv_obj_get_scroll_snap_x(const lv_obj_t* obj) { return static_cast<lv_scroll_snap_t>(obj->scroll_snap_x); }
lv_scroll_snap_t lv_obj_get_scroll_snap_y(const lv_obj_t* obj) { return static_cast<lv_scroll_snap_t>(obj->scroll_snap_y); }

int32_t lv_obj_get_scroll_x(const lv_obj_t* obj) { return obj->scroll.x; }
int32_t lv_obj_get_scroll_y(const lv_obj_t* obj) { return obj->scroll.y; }

// The offset is itself the length hidden above the view; it is negative when the content has been
// pulled below its start.
int32_t lv_obj_get_scroll_top(lv_obj_t* obj) { return obj->scroll.y; }
int32_t lv_obj_get_scroll_left(lv_obj_t* obj) { return obj->scroll.x; }

// Content left below the view, negative if it ends higher. Child coordinates already include the
// scroll, while the object's own content size doesn't, so the offset is subtracted only from the
// latter. With a view at 0..99, offset 30, a child ending at 219 and own height 150, the results
// are 120 and 20, and 120 is returned.
int32_t lv_obj_get_scroll_bottom(lv_obj_t* obj) {
    lv_area_t view, ext;
    lv_obj_get_content_coords(obj, &view);
    // Without children that count, the lowest coordinate lets the object's own size decide.
    int32_t child_res = children_extent(obj, &ext) ? ext.y2 - view.y2 : LV_COORD_MIN;
    int32_t self = lv_obj_get_self_height(obj) - lv_area_get_height(&view) - obj->scroll.y;
    return LV_MAX(child_res, self);
}

// The horizontal counterpart of the bottom distance, with the same treatment of the offset.
int32_t lv_obj_get_scroll_right(lv_obj_t* obj) {
    lv_area_t view, ext;
    lv_obj_get_content_coords(obj, &view);
    int32_t child_res = children_extent(obj, &ext) ? ext.x2 - view.x2 : LV_COORD_MIN;
    int32_t self = lv_obj_get_self_width(obj) - lv_area_get_width(&view) - obj->scroll.x;
    return LV_MAX(child_res, self);
}

// Tells where the offsets will rest once running animations finish. Animation values are negated
// offsets, hence the sign change; an axis without an animation reports its current offset.
void lv_obj_get_scroll_end(lv_obj_t* obj, lv_point_t* end) {
    lv_anim_t* ax = lv_anim_get(obj, scroll_x_anim);
    lv_anim_t* ay = lv_anim_get(obj, scroll_y_anim);
    end->x = ax != nullptr ? -ax->end_value : obj->scroll.x;
    end->y = ay != nullptr ? -ay->end_value : obj->scroll.y;
}

// Applies no limits: the content can go past its ends. Callers that need limits use the bounded
// variant.
void lv_obj_scroll_by(lv_obj_t* obj, int32_t dx, int32_t dy, lv_anim_enable_t anim_en) {
    LV_ASSERT_NULL(obj);
    if(dx == 0 && dy == 0) return;
    if(anim_en == LV_ANIM_ON) {
        /* One animation per axis; the event may change the y one (the main one here). */
        lv_anim_t a;
        lv_anim_init(&a);
        lv_anim_set_var(&a, obj);
        lv_anim_set_path_cb(&a, lv_anim_path_ease_out);
        lv_anim_set_completed_cb(&a, scroll_end_cb);
        lv_anim_set_early_apply(&a, false);
        // Both axes get one duration, taken from dy unless it is 0.
        lv_anim_set_duration(&a, scroll_duration(obj, dy != 0 ? dy : dx));
        // Any result but OK ends the call without touching obj again. Running animations haven't
        // been changed at this point.
        if(lv_obj_send_event(obj, LV_EVENT_SCROLL_BEGIN, &a) != LV_RESULT_OK) return;
        if(a.duration == 0) {
            obj->scrolling = 1;
            // Both axes are stopped before the jump, or an older animation would drag the content
            // on towards its former end.
            lv_anim_delete(obj, scroll_x_anim);
            lv_anim_delete(obj, scroll_y_anim);
            scroll_by_raw(obj, dx, dy);
            obj->scrolling = 0;
            lv_obj_send_event(obj, LV_EVENT_SCROLL_END, nullptr);
            return;
        }
        obj->scrolling = 1;
        lv_point_t end;
        // Read before either new animation starts, so both ends belong to the earlier scroll.
        lv_obj_get_scroll_end(obj, &end);
        if(dx != 0) {
            lv_anim_t ax = a;
            lv_anim_set_exec_cb(&ax, scroll_x_anim);
            // Starts at the current offset but adds the move to the planned end, so quick repeated
            // scrolls accumulate. If the offset is 20 on its way to 50 and another -50 arrives,
            // the y values run from -20 to -100, ending at offset 100.
            lv_anim_set_values(&ax, -obj->scroll.x, -end.x + dx);
            lv_anim_start(&ax);
        }
        if(dy != 0) {
            lv_anim_t ay = a;
            lv_anim_set_exec_cb(&ay, scroll_y_anim);
            lv_anim_set_values(&ay, -obj->scroll.y, -end.y + dy);
            lv_anim_start(&ay);
        }
        return;
    }
    lv_anim_delete(obj, scroll_x_anim);
    lv_anim_delete(obj, scroll_y_anim);
    // Set before the events, so handlers of SCROLL_BEGIN and SCROLL see the object as scrolling.
    obj->scrolling = 1;
    if(lv_obj_send_event(obj, LV_EVENT_SCROLL_BEGIN, nullptr) != LV_RESULT_OK) return;
    scroll_by_raw(obj, dx, dy);
    obj->scrolling = 0;
    lv_obj_send_event(obj, LV_EVENT_SCROLL_END, nullptr);
}

void lv_obj_scroll_by_bounded(lv_obj_t* obj, int32_t dx, int32_t dy, lv_anim_enable_t anim_en) {
    if(dx == 0 && dy == 0) return;
    // The ranges come from child coordinates, which must be current.
    lv_obj_update_layout(obj);
    lv_point_t end;
    lv_obj_get_scroll_end(obj, &end);
    /* Where the offsets would end, limited to 0 .. the scrollable range. */
    auto bound = [](int32_t current, int32_t delta, int32_t range) {
        // With current 80, delta -50 and range 100, the target 130 is cut to 100 and the move
        // becomes -20. A negative range counts as 0. A delta of 0 can still give a move if the
        // current end lies outside the range.
        int32_t target = current - delta;
        target = LV_MIN(target, LV_MAX(range, 0));
        target = LV_MAX(target, 0);
        return current - target;
    };
    // The hidden lengths on both sides add up to the largest valid offset, wherever the content
    // stands now: 30 above and 120 below give 150.
    int32_t range_x = lv_obj_get_scroll_left(obj) + lv_obj_get_scroll_right(obj);
    int32_t range_y = lv_obj_get_scroll_top(obj) + lv_obj_get_scroll_bottom(obj);
    dx = bound(end.x, dx, range_x);
    dy = bound(end.y, dy, range_y);
    if(dx != 0 || dy != 0) lv_obj_scroll_by(obj, dx, dy, anim_en);
}

void lv_obj_scroll_to(lv_obj_t* obj, int32_t x, int32_t y, lv_anim_enable_t anim_en) {
    lv_obj_scroll_to_x(obj, x, anim_en);
    lv_obj_scroll_to_y(obj, y, anim_en);
}

void lv_obj_scroll_to_x(lv_obj_t* obj, int32_t x, lv_anim_enable_t anim_en) {
    // Stopping the axis first makes its planned end equal to the current offset, so the difference
    // passed on leads to x itself. From offset 80 to x = 20 the move is +60. Targets outside the
    // range are clamped.
    lv_anim_delete(obj, scroll_x_anim);
    lv_obj_scroll_by_bounded(obj, lv_obj_get_scroll_x(obj) - x, 0, anim_en);
}

void lv_obj_scroll_to_y(lv_obj_t* obj, int32_t y, lv_anim_enable_t anim_en) {
    lv_anim_delete(obj, scroll_y_anim);
    lv_obj_scroll_by_bounded(obj, 0, lv_obj_get_scroll_y(obj) - y, anim_en);
}

void lv_obj_scroll_to_view(lv_obj_t* obj, lv_anim_enable_t anim_en) {
    lv_obj_update_layout(obj);
    scroll_into_view(obj, anim_en);
}

void lv_obj_scroll_to_view_recursive(lv_obj_t* obj, lv_anim_enable_t anim_en) {
    lv_obj_update_layout(obj);
    // Goes from the inside out. Each step brings o, the current ancestor, into its own parent's
    // view, and the loop ends at the object without a parent.
    for(lv_obj_t* o = obj; o->parent != nullptr; o = o->parent) scroll_into_view(o, anim_en);
}

// Finds the snappable child closest to its snap position and scrolls it there. Without a snap
// setting or a suitable child nothing moves.
void lv_obj_update_snap(lv_obj_t* obj, lv_anim_enable_t anim_en) {
    lv_obj_update_layout(obj);
    lv_area_t view;
    lv_obj_get_content_coords(obj, &view);
    lv_obj_t* best = nullptr;
    int32_t best_dist = LV_COORD_MAX;
    lv_scroll_snap_t snap_y = lv_obj_get_scroll_snap_y(obj);
    lv_scroll_snap_t snap_x = lv_obj_get_scroll_snap_x(obj);
    if(snap_x == LV_SCROLL_SNAP_NONE && snap_y == LV_SCROLL_SNAP_NONE) return;
    for(uint32_t i = 0; i < obj->child_cnt; i++) {
        lv_obj_t* c = obj->children[i];
        if(!lv_obj_has_flag(c, LV_OBJ_FLAG_SNAPPABLE) ||
           lv_obj_has_flag_any(c, static_cast<lv_obj_flag_t>(LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLOATING)))
            continue;
        // Mirrors the alignment used for scrolling into view, as a distance. An axis without
        // snapping adds 0, so it has no say in the choice.
        auto dist = [](lv_scroll_snap_t snap, int32_t v1, int32_t v2, int32_t a1, int32_t a2) -> int32_t {
            switch(snap) {
                case LV_SCROLL_SNAP_START: return LV_ABS(v1 - a1);
                case LV_SCROLL_SNAP_END: return LV_ABS(v2 - a2);
                case LV_SCROLL_SNAP_CENTER: return LV_ABS((v1 + (v2 - v1 + 1) / 2) - (a1 + (a2 - a1 + 1) / 2));
                default: return 0;
            }
        };
        int32_t d = dist(snap_x, view.x1, view.x2, c->coords.x1, c->coords.x2) +
                    dist(snap_y, view.y1, view.y2, c->coords.y1, c->coords.y2);
        // The strict comparison lets the earlier child win a tie. With the view's centre at 50 and
        // child centres at 20 and 90, the distances are 30 and 40, and the first is chosen.
        if(d < best_dist) {
            best_dist = d;
            best = c;
        }
    }
    if(best != nullptr) scroll_into_view(best, anim_en);
}

// During an animated scroll this stays true until the last axis has finished.
bool lv_obj_is_scrolling(const lv_obj_t* obj) { return obj->scrolling; }

void lv_obj_get_scrollbar_area(lv_obj_t* obj, lv_area_t* hor, lv_area_t* ver) { lvgfx::scroll_get_areas(obj, hor, ver); }

} // extern "C"
