/*
 * Invalidation and refresh: dirty areas are collected per display and redrawn into its frame
 * buffer by the refresh timer.
 */
#include "core/core_i.h"
#include "display/display_i.h"
#include "graphics/draw.h"
#include "graphics/log.h"
#include "graphics/style.h"

#include <cstring>

namespace {

// Collects the parts of a display that need redrawing and turns them into pixels. Invalidation
// clips an area to what is visible and stores it in the display's short list; a refresh then
// updates layouts, merges the list, and for each area clears it and draws the object trees from
// bottom to top. The flush callback gets one box around everything redrawn. The flags rendering
// and flushing keep drawing from dirtying its own output and keep a new frame from starting while
// the buffer is in use.
lv_area_t screen_area(const lv_display_t* d) { return lv_area_t{0, 0, d->hor_res - 1, d->ver_res - 1}; }

// Screens that are not loaded fail this test, so changes to them cost no redraw; loading one
// invalidates the whole display anyway.
bool is_shown_root(const lv_display_t* d, const lv_obj_t* root) {
    return root == d->act_scr || root == d->bottom_layer || root == d->top_layer || root == d->sys_layer;
}

/* Joins dirty areas whose union costs no more pixels than the two apart. */
void join_areas(lv_display_t* d) {
    bool joined = true;
    while(joined) {
        joined = false;
        for(uint32_t i = 0; i < d->inv_cnt && !joined; i++) {
            for(uint32_t j = i + 1; j < d->inv_cnt; j++) {
                lv_area_t u;
                lv_area_join(&u, &d->inv_areas[i], &d->inv_areas[j]);
                // Two 10x10 areas side by side have a union of 200 pixels, equal to 100 + 100, and
                // are joined. With a gap of 10 pixels between them the union is 300 and they stay
                // apart.
                if(lv_area_get_size(&u) <= lv_area_get_size(&d->inv_areas[i]) + lv_area_get_size(&d->inv_areas[j])) {
                    d->inv_areas[i] = u;
                    // The last entry fills the hole, so order is not kept. The search then
                    // restarts, since the larger area may now absorb one that was rejected before;
                    // it ends because each join shortens the list.
                    d->inv_areas[j] = d->inv_areas[--d->inv_cnt];
                    joined = true;
                    break;
                }
            }
        }
    }
}

// Zeroes only the area's own pixels, row by row, so the rest of the frame survives. Positions are
// taken relative to buf_area, because the buffer need not start at the display's origin.
void clear_area(lv_layer_t* layer, const lv_area_t* a) {
    lv_draw_buf_t* buf = layer->draw_buf;
    uint32_t px = lv_color_format_get_size(static_cast<lv_color_format_t>(buf->header.cf));
    for(int32_t y = a->y1; y <= a->y2; y++) {
        auto* row = static_cast<uint8_t*>(lv_draw_buf_goto_xy(buf, static_cast<uint32_t>(a->x1 - layer->buf_area.x1),
                                                               static_cast<uint32_t>(y - layer->buf_area.y1)));
        std::memset(row, 0, static_cast<size_t>(lv_area_get_width(a)) * px);
    }
}

void draw_obj(lv_layer_t* layer, lv_obj_t* obj) {
    if(lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN)) return;
    bool overflow = lv_obj_has_flag(obj, LV_OBJ_FLAG_OVERFLOW_VISIBLE);
    lv_area_t clip_parent = layer->_clip_area;
    lv_area_t clip_obj;
    bool on_obj = lv_area_intersect(&clip_obj, &clip_parent, &obj->coords);
    // An object wholly outside the clip is skipped with its subtree, unless overflow is visible,
    // in which case its children may still reach into the area.
    if(!on_obj && !overflow) return;
    /* Whole-object opacity: a transparent object hides its children too. */
    if(lv_obj_get_style_opa(obj, LV_PART_MAIN) < LV_OPA_MIN) return;

    if(on_obj) {
        layer->_clip_area = clip_obj;
        // A result other than OK means the object may no longer exist, so nothing of it is read
        // after that.
        if(lv_obj_send_event(obj, LV_EVENT_DRAW_MAIN_BEGIN, layer) != LV_RESULT_OK) return;
        if(lv_obj_send_event(obj, LV_EVENT_DRAW_MAIN, layer) != LV_RESULT_OK) return;
        if(lv_obj_send_event(obj, LV_EVENT_DRAW_MAIN_END, layer) != LV_RESULT_OK) return;
    }

    if(obj->child_cnt > 0 && (on_obj || overflow)) {
        // Children are normally cut to the object's box; with visible overflow they are limited
        // only by what limited the object itself.
        layer->_clip_area = overflow ? clip_parent : clip_obj;
        bool masked = false;
        if(lv_obj_get_style_clip_corner(obj, LV_PART_MAIN) && lv_obj_get_style_radius(obj, LV_PART_MAIN) > 0)
            masked = lv_layer_push_mask(layer, &obj->coords, lv_obj_get_style_radius(obj, LV_PART_MAIN));
        for(uint32_t i = 0; i < obj->child_cnt; i++) draw_obj(layer, obj->children[i]);
        // The mask is removed before the post events, so the rounded corners cut the children but
        // not what the object draws over them.
        if(masked) lv_layer_pop_mask(layer);
    }

    if(on_obj) {
        layer->_clip_area = clip_obj;
        if(lv_obj_send_event(obj, LV_EVENT_DRAW_POST_BEGIN, layer) != LV_RESULT_OK) return;
        if(lv_obj_send_event(obj, LV_EVENT_DRAW_POST, layer) != LV_RESULT_OK) return;
        lv_obj_send_event(obj, LV_EVENT_DRAW_POST_END, layer);
    }
    layer->_clip_area = clip_parent;
}

void render_area(lv_display_t* d, const lv_area_t* area) {
    lv_layer_t layer;
    lv_area_t full = screen_area(d);
    // The layer covers the whole display, so objects draw at their normal coordinates and only the
    // clip restricts them to the dirty area.
    lv_layer_init_from_buf(&layer, &d->buf, &full);
    layer._clip_area = *area;
    // Objects blend over what is in the buffer, so without clearing, translucent ones would build
    // up on the previous frame.
    clear_area(&layer, area);
    lv_obj_t* roots[4];
    int n = lvgfx::display_get_roots(d, roots);
    for(int i = 0; i < n; i++) draw_obj(&layer, roots[i]);
}

} // namespace

namespace lvgfx {

void display_refresh(lv_display_t* d) {
    /* The single buffer is still on its way to the panel. */
    if(d->flushing) return;
    if(lv_display_send_event(d, LV_EVENT_REFR_START, nullptr) != LV_RESULT_OK) return;
    lv_obj_t* roots[4];
    int n = display_get_roots(d, roots);
    // Layouts can move objects and so add dirty areas, which is why they run before the list is
    // examined.
    for(int i = 0; i < n; i++) layout_update_screen(roots[i]);

    if(d->has_buf && d->inv_cnt > 0) {
        if(d->render_mode == LV_DISPLAY_RENDER_MODE_FULL) {
            d->inv_areas[0] = screen_area(d);
            d->inv_cnt = 1;
        }
        join_areas(d);
        lv_display_send_event(d, LV_EVENT_RENDER_START, nullptr);
        // From here until the flag is cleared, invalidations are dropped, so a draw handler cannot
        // change the list being walked.
        d->rendering = true;
        lv_area_t box = d->inv_areas[0];
        for(uint32_t i = 0; i < d->inv_cnt; i++) {
            render_area(d, &d->inv_areas[i]);
            // The box also covers untouched pixels: areas (0,0)-(9,9) and (50,20)-(59,29) give
            // (0,0)-(59,29). That works because the buffer still holds the earlier frame between
            // them.
            lv_area_join(&box, &box, &d->inv_areas[i]);
        }
        d->rendering = false;
        d->inv_cnt = 0;
        d->refresh_count++;
        lv_display_send_event(d, LV_EVENT_RENDER_READY, nullptr);
        if(d->flush_cb != nullptr) {
            // Set before the callback, since the callback may report completion itself; setting it
            // afterwards would block every later refresh.
            d->flushing = true;
            lv_display_send_event(d, LV_EVENT_FLUSH_START, &box);
            d->flush_cb(d, &box, d->buf.data);
            lv_display_send_event(d, LV_EVENT_FLUSH_FINISH, &box);
        }
    }
    lv_display_send_event(d, LV_EVENT_REFR_READY, nullptr);
}

} // namespace lvgfx

extern "C" {

void lv_display_invalidate_area(lv_display_t* d, const lv_area_t* area) {
    LV_ASSERT_NULL(d);
    /* Drawing does not dirty what it draws. */
    if(!d->inv_enabled || d->rendering || d->deleting) return;
    lv_area_t full = screen_area(d);
    lv_area_t a;
    if(area == nullptr)
        a = full;
    else if(!lv_area_intersect(&a, area, &full))
        return;
    // Handlers receive a pointer to the clipped copy, so a change they make to it is what gets
    // stored.
    if(lv_display_send_event(d, LV_EVENT_INVALIDATE_AREA, &a) != LV_RESULT_OK) return;
    for(uint32_t i = 0; i < d->inv_cnt; i++)
        if(lv_area_is_in(&a, &d->inv_areas[i])) return;
    // When the list is full, it collapses to a single area for the whole display: more is redrawn,
    // but no change is lost.
    if(d->inv_cnt == LV_INV_BUF_SIZE) {
        d->inv_areas[0] = full;
        d->inv_cnt = 1;
        return;
    }
    d->inv_areas[d->inv_cnt++] = a;
}

void lv_display_enable_invalidation(lv_display_t* disp, bool en) { disp->inv_enabled = en; }

bool lv_display_is_invalidation_enabled(lv_display_t* disp) { return disp->inv_enabled; }

bool lv_display_has_dirty_areas(lv_display_t* disp) { return disp->inv_cnt > 0; }

void lv_refr_now(lv_display_t* disp) {
    if(disp != nullptr) {
        lvgfx::display_refresh(disp);
        return;
    }
    for(lv_display_t* d = lvgfx::display_list_head(); d != nullptr; d = d->next) lvgfx::display_refresh(d);
}

void lv_obj_invalidate_area(const lv_obj_t* obj, const lv_area_t* area) {
    LV_ASSERT_NULL(obj);
    // The visibility test shrinks the area in place, so it works on a copy and the caller's area
    // stays as it was.
    lv_area_t a = *area;
    if(!lv_obj_area_is_visible(obj, &a)) return;
    lv_display_invalidate_area(lv_obj_get_display(obj), &a);
}

void lv_obj_invalidate(const lv_obj_t* obj) {
    LV_ASSERT_NULL(obj);
    lv_obj_invalidate_area(obj, &obj->coords);
}

// Narrows area to the part that can be seen and returns false if nothing is left, in which case
// area may be partly clipped already. An object spanning x 0..99 in a parent spanning 50..149 is
// cut to 50..99.
bool lv_obj_area_is_visible(const lv_obj_t* obj, lv_area_t* area) {
    const lv_obj_t* root = lv_obj_get_screen(obj);
    lv_display_t* d = root->display;
    if(d == nullptr || !is_shown_root(d, root)) return false;
    for(const lv_obj_t* o = obj; o != nullptr; o = o->parent)
        if(lv_obj_has_flag(o, LV_OBJ_FLAG_HIDDEN)) return false;
    lv_area_t full = screen_area(d);
    if(!lv_area_intersect(area, area, &full)) return false;
    if(!lv_area_intersect(area, area, &obj->coords)) return false;
    for(const lv_obj_t* p = obj->parent; p != nullptr; p = p->parent) {
        // Such a parent does not cut its children, but the ancestors above it still can, so the
        // walk goes on.
        if(lv_obj_has_flag(p, LV_OBJ_FLAG_OVERFLOW_VISIBLE)) continue;
        if(!lv_area_intersect(area, area, &p->coords)) return false;
    }
    return true;
}

bool lv_obj_is_visible(const lv_obj_t* obj) {
    lv_area_t a = obj->coords;
    return lv_obj_area_is_visible(obj, &a);
}

} // extern "C"
