/*
 * Sizes, positions and the layout update.
 *
 * A layout update recomputes a whole screen (screens here hold tens of objects): sizes top-down
 * with content sizes bottom-up, then positions top-down; then every object whose size changed
 * gets LV_EVENT_SIZE_CHANGED, every flex container whose children moved LV_EVENT_LAYOUT_CHANGED,
 * and moved areas are invalidated. Handlers that change geometry again make the update run once
 * more (a few times at most).
 *
 * Sizes: px; LV_PCT of the parent's content area; LV_SIZE_CONTENT, the children's extent plus
 * padding and border (at least the object's own content, such as text). Children sized in
 * percent do not count towards a content-sized parent along that axis: they take their share of
 * the parent once its size is known.
 */
#include "core/core_i.h"
#include "graphics/display.h"
#include "graphics/log.h"
#include "graphics/style.h"
#include "layout/layout_i.h"
#include "misc/lv_allocator_i.h"

namespace lvgfx {

// Turns a style value into px: 50 percent of 200 is 100, and a percentage of an unknown reference
// is 0 until a later measurement. Percentages are tested first because LVGL encodes them as
// special values too, and the second test would turn them into 0. Other special values, such as
// LV_SIZE_CONTENT, give 0.
int32_t resolve_coord(int32_t v, int32_t ref, bool ref_known) {
    if(LV_COORD_IS_PCT(v)) return ref_known ? static_cast<int32_t>(int64_t{LV_COORD_GET_PCT(v)} * ref / 100) : 0;
    if(LV_COORD_IS_SPEC(v)) return 0;
    return v;
}

// Keeps the top left corner and moves the other one. Coordinates are inclusive, so a width of 0 is
// stored as x2 = x1 - 1; negative sizes are treated as 0.
void set_size(lv_obj_t* o, int32_t w, int32_t h) {
    o->coords.x2 = o->coords.x1 + LV_MAX(w, 0) - 1;
    o->coords.y2 = o->coords.y1 + LV_MAX(h, 0) - 1;
}

// Coordinates are absolute for every object, so moving one means shifting its whole subtree. A
// zero move returns early and saves the walk.
void move_subtree(lv_obj_t* o, int32_t dx, int32_t dy) {
    if(dx == 0 && dy == 0) return;
    lv_area_move(&o->coords, dx, dy);
    for(uint32_t i = 0; i < o->child_cnt; i++) move_subtree(o->children[i], dx, dy);
}

bool has_flex(const lv_obj_t* o) { return lv_obj_get_style_layout(o, LV_PART_MAIN) == LV_LAYOUT_FLEX; }

// Decides who places a child: flex_place() if this is true, place_children() if not. Items and the
// content size code rely on the same test, so that no child is counted or placed twice.
bool in_layout(const lv_obj_t* child) {
    return !lv_obj_has_flag_any(child, static_cast<lv_obj_flag_t>(LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_IGNORE_LAYOUT |
                                                                  LV_OBJ_FLAG_FLOATING)) &&
           child->parent != nullptr && has_flex(child->parent);
}

namespace {

// A percent minimum or maximum counts as well, since the limited size then depends on the parent
// just as much.
bool is_pct_axis(const lv_obj_t* c, bool horizontal) {
    if(horizontal)
        return LV_COORD_IS_PCT(lv_obj_get_style_width(c, LV_PART_MAIN)) ||
               LV_COORD_IS_PCT(lv_obj_get_style_max_width(c, LV_PART_MAIN)) ||
               LV_COORD_IS_PCT(lv_obj_get_style_min_width(c, LV_PART_MAIN));
    return LV_COORD_IS_PCT(lv_obj_get_style_height(c, LV_PART_MAIN)) ||
           LV_COORD_IS_PCT(lv_obj_get_style_max_height(c, LV_PART_MAIN)) ||
           LV_COORD_IS_PCT(lv_obj_get_style_min_height(c, LV_PART_MAIN));
}

// Applies the maximum first and the minimum second, so the minimum wins if they conflict: 120 with
// a maximum of 100 and a minimum of 110 becomes 110.
int32_t clamp_size(const lv_obj_t* o, int32_t v, bool horizontal, const Avail& a) {
    int32_t ref = horizontal ? a.cw : a.ch;
    bool known = horizontal ? a.w_known : a.h_known;
    int32_t max_spec = horizontal ? lv_obj_get_style_max_width(o, LV_PART_MAIN) : lv_obj_get_style_max_height(o, LV_PART_MAIN);
    int32_t min_spec = horizontal ? lv_obj_get_style_min_width(o, LV_PART_MAIN) : lv_obj_get_style_min_height(o, LV_PART_MAIN);
    /* An unknown reference leaves percent limits out for now. */
    if(!LV_COORD_IS_PCT(max_spec) || known) v = LV_MIN(v, resolve_coord(max_spec, ref, known));
    if(!LV_COORD_IS_PCT(min_spec) || known) v = LV_MAX(v, resolve_coord(min_spec, ref, known));
    return v;
}

/* Extent of the children that are not placed by a layout, along one axis, from the start of
 * the content area. */
int32_t free_children_extent(lv_obj_t* o, bool horizontal, int32_t content_ref, bool ref_known) {
    // Starting from 0 means that children lying wholly before the content area do not make the
    // result negative.
    int32_t res = 0;
    for(uint32_t i = 0; i < o->child_cnt; i++) {
        lv_obj_t* c = o->children[i];
        // Children that merely ignore the layout still count here, because they scroll and take up
        // room like ordinary ones.
        if(lv_obj_has_flag_any(c, static_cast<lv_obj_flag_t>(LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLOATING))) continue;
        // Flex items are counted by flex_content_size(). Percent children would make the
        // calculation circular, as their size follows from the result.
        if(in_layout(c) || is_pct_axis(c, horizontal)) continue;
        lv_align_t align = lv_obj_get_style_align(c, LV_PART_MAIN);
        int32_t size = horizontal ? width_of(c) : height_of(c);
        int32_t ofs = resolve_coord(horizontal ? lv_obj_get_style_x(c, LV_PART_MAIN) : lv_obj_get_style_y(c, LV_PART_MAIN),
                                    content_ref, ref_known);
        // For children aligned to the start of the axis the offset counts: x = 20 and a width of
        // 50 need 70 px. A centred child of the same width needs 50.
        bool at_start;
        if(horizontal)
            at_start = align == LV_ALIGN_DEFAULT || align == LV_ALIGN_TOP_LEFT || align == LV_ALIGN_LEFT_MID ||
                       align == LV_ALIGN_BOTTOM_LEFT;
        else
            at_start = align == LV_ALIGN_DEFAULT || align == LV_ALIGN_TOP_LEFT || align == LV_ALIGN_TOP_MID ||
                       align == LV_ALIGN_TOP_RIGHT;
        /* Centred and end-aligned children would depend on the parent's own size: only their
         * size counts. */
        res = LV_MAX(res, at_start ? ofs + size : size);
    }
    return res;
}

// The largest of three demands: freely placed children, flex items and the object's own content.
// Padding and border are not included; measure() adds them.
int32_t content_extent(lv_obj_t* o, bool horizontal, const Avail& inner) {
    int32_t ext = free_children_extent(o, horizontal, horizontal ? inner.cw : inner.ch,
                                       horizontal ? inner.w_known : inner.h_known);
    if(has_flex(o)) ext = LV_MAX(ext, flex_content_size(o, horizontal, true));
    int32_t self = horizontal ? lv_obj_get_self_width(o) : lv_obj_get_self_height(o);
    return LV_MAX(ext, self);
}

} // namespace

// Sizes an object and its subtree; positions are left to place_children(). The Avail argument
// describes the parent's content area. A force value of 0 or more imposes that size, bypassing the
// style size and its limits; a negative one leaves the axis to the style. Children are measured
// before a content size is derived from them, and percent children a second time after it.
void measure(lv_obj_t* o, const Avail& a, int32_t force_w, int32_t force_h) {
    int32_t wspec = lv_obj_get_style_width(o, LV_PART_MAIN);
    int32_t hspec = lv_obj_get_style_height(o, LV_PART_MAIN);
    // Set anew by each measurement, so a size imposed by an earlier flex pass is forgotten unless
    // it is forced again. flex_grow() reads these flags.
    o->w_layout = force_w >= 0;
    o->h_layout = force_h >= 0;
    bool w_content = force_w < 0 && wspec == LV_SIZE_CONTENT;
    bool h_content = force_h < 0 && hspec == LV_SIZE_CONTENT;
    // A content-sized axis starts at 0 as a placeholder and gets its real value below.
    int32_t w = force_w >= 0 ? force_w : w_content ? 0 : clamp_size(o, resolve_coord(wspec, a.cw, a.w_known), true, a);
    int32_t h = force_h >= 0 ? force_h : h_content ? 0 : clamp_size(o, resolve_coord(hspec, a.ch, a.h_known), false, a);
    set_size(o, w, h);

    int32_t sl = lv_obj_get_style_space_left(o, LV_PART_MAIN), sr = lv_obj_get_style_space_right(o, LV_PART_MAIN);
    int32_t st = lv_obj_get_style_space_top(o, LV_PART_MAIN), sb = lv_obj_get_style_space_bottom(o, LV_PART_MAIN);
    // An axis still waiting for its content size is marked unknown, which makes percent children
    // resolve to 0 along it for now.
    Avail inner{w - sl - sr, h - st - sb, !w_content, !h_content};
    for(uint32_t i = 0; i < o->child_cnt; i++) measure(o->children[i], inner);

    if(w_content || h_content) {
        // Padding and border are added before the limits apply: an extent of 120 with 10 on each
        // side makes 140, which a maximum of 130 cuts to 130.
        if(w_content) w = clamp_size(o, content_extent(o, true, inner) + sl + sr, true, a);
        if(h_content) h = clamp_size(o, content_extent(o, false, inner) + st + sb, false, a);
        set_size(o, w, h);
        // Both axes are known from here on, so percentages now resolve against real numbers.
        inner = Avail{w - sl - sr, h - st - sb, true, true};
        /* Children in percent get their share of the size just found. */
        for(uint32_t i = 0; i < o->child_cnt; i++) {
            lv_obj_t* c = o->children[i];
            // Measuring walks a whole subtree, so it is repeated just for children that depend on
            // an axis that has changed.
            if((w_content && is_pct_axis(c, true)) || (h_content && is_pct_axis(c, false))) measure(c, inner);
        }
    }
    // Has to come last: it needs the final size of the object, and the unforced measurements above
    // would overwrite the sizes it imposes.
    if(has_flex(o)) flex_grow(o);
}

// Walks top-down. The object's own coordinates must be final, since each child is placed relative
// to its content area. Sizes are not changed here.
void place_children(lv_obj_t* o) {
    lv_area_t content;
    lv_obj_get_content_coords(o, &content);
    int32_t cw = lv_area_get_width(&content), ch = lv_area_get_height(&content);
    bool flex = has_flex(o);
    for(uint32_t i = 0; i < o->child_cnt; i++) {
        lv_obj_t* c = o->children[i];
        // Flex items are left to flex_place() below; hidden, floating and layout-ignoring children
        // of a flex container are placed here by their alignment.
        if(flex && in_layout(c)) continue;
        int32_t w = width_of(c), h = height_of(c);
        int32_t x = resolve_coord(lv_obj_get_style_x(c, LV_PART_MAIN), cw, true);
        int32_t y = resolve_coord(lv_obj_get_style_y(c, LV_PART_MAIN), ch, true);
        // The alignment picks a base point and the style position is an offset from it. In a
        // content area 200 wide, a child 50 wide starts at 150 when right-aligned and at 100 - 25
        // = 75 when centred.
        switch(lv_obj_get_style_align(c, LV_PART_MAIN)) {
            case LV_ALIGN_TOP_MID: x += cw / 2 - w / 2; break;
            case LV_ALIGN_TOP_RIGHT: x += cw - w; break;
            case LV_ALIGN_BOTTOM_LEFT: y += ch - h; break;
            case LV_ALIGN_BOTTOM_MID:
                x += cw / 2 - w / 2;
                y += ch - h;
                break;
            case LV_ALIGN_BOTTOM_RIGHT:
                x += cw - w;
                y += ch - h;
                break;
            case LV_ALIGN_LEFT_MID: y += ch / 2 - h / 2; break;
            case LV_ALIGN_RIGHT_MID:
                x += cw - w;
                y += ch / 2 - h / 2;
                break;
            case LV_ALIGN_CENTER:
                x += cw / 2 - w / 2;
                y += ch / 2 - h / 2;
                break;
            // Covers the default and top left alignments, where the offset is the position. The
            // OUT alignments also end up here; lv_obj_align_to() resolves those into a plain
            // position beforehand.
            default: break;
        }
        /* Floating children stay put while the parent scrolls. */
        bool floating = lv_obj_has_flag(c, LV_OBJ_FLAG_FLOATING);
        int32_t ax = content.x1 + x - (floating ? 0 : o->scroll.x);
        int32_t ay = content.y1 + y - (floating ? 0 : o->scroll.y);
        // The percentage refers to the child's own size, not to the parent's.
        ax += resolve_coord(lv_obj_get_style_translate_x(c, LV_PART_MAIN), w, true);
        ay += resolve_coord(lv_obj_get_style_translate_y(c, LV_PART_MAIN), h, true);
        // The new position is absolute, so the move is the difference from where the child is now.
        // Repeating the pass without changes moves nothing.
        move_subtree(c, ax - c->coords.x1, ay - c->coords.y1);
    }
    if(flex) flex_place(o);
    // Goes down a level only after all children, flex items included, are in place, because
    // grandchildren are positioned from their parent's coordinates.
    for(uint32_t i = 0; i < o->child_cnt; i++) place_children(o->children[i]);
}

namespace {

// An object's state before the pass. Comparing it with the object afterwards shows what to redraw
// and which events to send.
struct Snapshot {
    lv_obj_t* obj;
    lv_area_t coords;
    bool was_dirty;
};

// Must run before anything is measured, as measuring overwrites the coordinates. It also clears
// the dirty flags, so a flag found set after the pass was raised during it and calls for another
// one.
void snapshot(lv_obj_t* o, Vector<Snapshot>& out) {
    out.push_back(Snapshot{o, o->coords, o->layout_inv != 0});
    o->layout_inv = 0;
    for(uint32_t i = 0; i < o->child_cnt; i++) snapshot(o->children[i], out);
}

// Looks at direct children only, but compares all four edges, so a child that was resized in place
// counts as moved too.
bool children_moved(const lv_obj_t* cont, const Vector<Snapshot>& snaps, size_t cont_index) {
    /* The snapshot is in pre-order: the container's subtree follows it. */
    for(size_t i = cont_index + 1; i < snaps.size(); i++) {
        const Snapshot& s = snaps[i];
        // The first object outside the container's subtree ends the search; what follows belongs
        // to other branches.
        if(!obj_is_in_tree(cont, s.obj)) break;
        if(s.obj->parent == cont && (s.coords.x1 != s.obj->coords.x1 || s.coords.y1 != s.obj->coords.y1 ||
                                     s.coords.x2 != s.obj->coords.x2 || s.coords.y2 != s.obj->coords.y2))
            return true;
    }
    return false;
}

bool area_eq(const lv_area_t& a, const lv_area_t& b) {
    return a.x1 == b.x1 && a.y1 == b.y1 && a.x2 == b.x2 && a.y2 == b.y2;
}

// Counts the object itself as well, which matches the number of entries snapshot() adds.
uint32_t subtree_size(const lv_obj_t* o) {
    uint32_t n = 1;
    for(uint32_t i = 0; i < o->child_cnt; i++) n += subtree_size(o->children[i]);
    return n;
}

// Runs one full pass in a fixed order: snapshot, sizes, positions, redraw, events. The events come
// last so that handlers see the finished geometry.
void layout_pass(lv_obj_t* root) {
    Vector<Snapshot> snaps;
    /* One allocation for the whole screen rather than one for every doubling. */
    snaps.reserve(subtree_size(root));
    snapshot(root, snaps);

    lv_display_t* disp = root->display;
    int32_t dw = lv_display_get_horizontal_resolution(disp), dh = lv_display_get_vertical_resolution(disp);
    // The screen fills the display whatever its style size says. Coordinates are inclusive: a
    // resolution of 480 gives 0 to 479.
    lv_area_set(&root->coords, 0, 0, dw - 1, dh - 1);
    int32_t sl = lv_obj_get_style_space_left(root, LV_PART_MAIN), sr = lv_obj_get_style_space_right(root, LV_PART_MAIN);
    int32_t st = lv_obj_get_style_space_top(root, LV_PART_MAIN), sb = lv_obj_get_style_space_bottom(root, LV_PART_MAIN);
    Avail inner{dw - sl - sr, dh - st - sb, true, true};
    // The root does not go through measure(), so its children are measured and its growing items
    // served from here.
    for(uint32_t i = 0; i < root->child_cnt; i++) measure(root->children[i], inner);
    if(has_flex(root)) flex_grow(root);
    place_children(root);

    /* Redraw what moved, then tell the objects. Handlers may delete objects: check each one. */
    for(const Snapshot& s : snaps) {
        if(area_eq(s.coords, s.obj->coords)) continue;
        // The old area has to be redrawn as well as the new one, or the object's former picture
        // would stay on the display.
        lv_display_invalidate_area(disp, &s.coords);
        lv_obj_invalidate(s.obj);
    }
    for(size_t i = 0; i < snaps.size(); i++) {
        const Snapshot& s = snaps[i];
        // An earlier handler may have deleted the object, so the pointer is checked before it is
        // used.
        if(!obj_is_in_tree(root, s.obj)) continue;
        // Compares sizes, not positions: an object that was merely moved gets no event. The
        // handler receives the old area, which lives in the snapshot list and is gone after the
        // pass.
        bool size_changed = lv_area_get_width(&s.coords) != width_of(s.obj) ||
                            lv_area_get_height(&s.coords) != height_of(s.obj);
        if(size_changed) lv_obj_send_event(s.obj, LV_EVENT_SIZE_CHANGED, const_cast<lv_area_t*>(&s.coords));
    }
    // A separate loop, so that all size events of the pass are sent before the first layout event.
    for(size_t i = 0; i < snaps.size(); i++) {
        const Snapshot& s = snaps[i];
        if(!obj_is_in_tree(root, s.obj) || !has_flex(s.obj)) continue;
        // A container that was marked dirty is told even if none of its children moved.
        if(s.was_dirty || children_moved(s.obj, snaps, i)) lv_obj_send_event(s.obj, LV_EVENT_LAYOUT_CHANGED, nullptr);
    }
}

} // namespace

// Costs nothing when the screen is not marked. If handlers still change geometry in the eighth
// pass, the screen stays marked and the next call carries on.
void layout_update_screen(lv_obj_t* root) {
    /* Handlers that change geometry make another pass; a handler that always does would
     * otherwise loop for ever. */
    for(int pass = 0; pass < 8 && root->layout_inv; pass++) layout_pass(root);
}

bool layout_is_dirty(const lv_obj_t* root) { return root->layout_inv != 0; }

// The flag on the screen is the one that starts an update; a flag on an inner object alone would
// not.
void layout_mark_screen_dirty(lv_obj_t* obj) { lv_obj_get_screen(obj)->layout_inv = 1; }

} // namespace lvgfx

using namespace lvgfx;

extern "C" {

// Sets offsets from the alignment point, not absolute coordinates.
void lv_obj_set_pos(lv_obj_t* obj, int32_t x, int32_t y) {
    lv_obj_set_x(obj, x);
    lv_obj_set_y(obj, y);
}

void lv_obj_set_x(lv_obj_t* obj, int32_t x) { lv_obj_set_style_x(obj, x, LV_PART_MAIN); }

void lv_obj_set_y(lv_obj_t* obj, int32_t y) { lv_obj_set_style_y(obj, y, LV_PART_MAIN); }

void lv_obj_set_size(lv_obj_t* obj, int32_t w, int32_t h) {
    lv_obj_set_width(obj, w);
    lv_obj_set_height(obj, h);
}

void lv_obj_set_width(lv_obj_t* obj, int32_t w) { lv_obj_set_style_width(obj, w, LV_PART_MAIN); }

void lv_obj_set_height(lv_obj_t* obj, int32_t h) { lv_obj_set_style_height(obj, h, LV_PART_MAIN); }

// Takes px, because the space on both sides is added as a plain number: 100 with 10 on each side
// stores a width of 120. The sum is computed once, so later padding changes shrink or widen the
// content area.
void lv_obj_set_content_width(lv_obj_t* obj, int32_t w) {
    lv_obj_set_width(obj, w + lv_obj_get_style_space_left(obj, LV_PART_MAIN) + lv_obj_get_style_space_right(obj, LV_PART_MAIN));
}

void lv_obj_set_content_height(lv_obj_t* obj, int32_t h) {
    lv_obj_set_height(obj, h + lv_obj_get_style_space_top(obj, LV_PART_MAIN) + lv_obj_get_style_space_bottom(obj, LV_PART_MAIN));
}

void lv_obj_set_align(lv_obj_t* obj, lv_align_t align) { lv_obj_set_style_align(obj, align, LV_PART_MAIN); }

void lv_obj_align(lv_obj_t* obj, lv_align_t align, int32_t x_ofs, int32_t y_ofs) {
    lv_obj_set_style_align(obj, align, LV_PART_MAIN);
    lv_obj_set_pos(obj, x_ofs, y_ofs);
}

void lv_obj_center(lv_obj_t* obj) { lv_obj_align(obj, LV_ALIGN_CENTER, 0, 0); }

// A one-time alignment: the result is stored as a fixed position, so the object does not follow
// the base if that moves later.
void lv_obj_align_to(lv_obj_t* obj, const lv_obj_t* base, lv_align_t align, int32_t x_ofs, int32_t y_ofs) {
    LV_ASSERT_NULL(obj);
    LV_ASSERT_MSG(obj->parent != nullptr, "graphics: a screen cannot be aligned");
    // Sizes and coordinates are read below, so pending changes must be applied first.
    lv_obj_update_layout(obj);
    if(base == nullptr) base = obj->parent;
    // The base may be on another screen with an update of its own pending.
    lv_obj_update_layout(base);
    const lv_area_t& b = base->coords;
    int32_t bw = lv_area_get_width(&b), bh = lv_area_get_height(&b);
    int32_t w = width_of(obj), h = height_of(obj);
    int32_t x = 0, y = 0;
    // Offsets are taken from the base's outer corner, not its content area. For a base of 100 x 40
    // and an object of 20 x 10, BOTTOM_MID gives x = 50 - 10 = 40 and y = 40 - 10 = 30, while
    // OUT_BOTTOM_MID gives the same x and y = 40, just below the base.
    switch(align) {
        case LV_ALIGN_DEFAULT:
        case LV_ALIGN_TOP_LEFT: break;
        case LV_ALIGN_TOP_MID: x = bw / 2 - w / 2; break;
        case LV_ALIGN_TOP_RIGHT: x = bw - w; break;
        case LV_ALIGN_BOTTOM_LEFT: y = bh - h; break;
        case LV_ALIGN_BOTTOM_MID: x = bw / 2 - w / 2; y = bh - h; break;
        case LV_ALIGN_BOTTOM_RIGHT: x = bw - w; y = bh - h; break;
        case LV_ALIGN_LEFT_MID: y = bh / 2 - h / 2; break;
        case LV_ALIGN_RIGHT_MID: x = bw - w; y = bh / 2 - h / 2; break;
        case LV_ALIGN_CENTER: x = bw / 2 - w / 2; y = bh / 2 - h / 2; break;
        case LV_ALIGN_OUT_TOP_LEFT: y = -h; break;
        case LV_ALIGN_OUT_TOP_MID: x = bw / 2 - w / 2; y = -h; break;
        case LV_ALIGN_OUT_TOP_RIGHT: x = bw - w; y = -h; break;
        case LV_ALIGN_OUT_BOTTOM_LEFT: y = bh; break;
        case LV_ALIGN_OUT_BOTTOM_MID: x = bw / 2 - w / 2; y = bh; break;
        case LV_ALIGN_OUT_BOTTOM_RIGHT: x = bw - w; y = bh; break;
        case LV_ALIGN_OUT_LEFT_TOP: x = -w; break;
        case LV_ALIGN_OUT_LEFT_MID: x = -w; y = bh / 2 - h / 2; break;
        case LV_ALIGN_OUT_LEFT_BOTTOM: x = -w; y = bh - h; break;
        case LV_ALIGN_OUT_RIGHT_TOP: x = bw; break;
        case LV_ALIGN_OUT_RIGHT_MID: x = bw; y = bh / 2 - h / 2; break;
        case LV_ALIGN_OUT_RIGHT_BOTTOM: x = bw; y = bh - h; break;
    }
    /* Stored as a plain position in the parent's content area (scrolling included). */
    lv_area_t pc;
    lv_obj_get_content_coords(obj->parent, &pc);
    // The scroll is added because place_children() subtracts it. With a base at 100, x = 40, an
    // offset of 5, a content start of 30 and a scroll of 20, 135 is stored; placing then gives 30
    // + 135 - 20 = 145, which is 100 + 40 + 5.
    int32_t rx = b.x1 + x + x_ofs - pc.x1 + obj->parent->scroll.x;
    int32_t ry = b.y1 + y + y_ofs - pc.y1 + obj->parent->scroll.y;
    // The position was computed from the content area's top left corner; any other alignment would
    // add its own base point to it.
    lv_obj_set_style_align(obj, LV_ALIGN_TOP_LEFT, LV_PART_MAIN);
    lv_obj_set_pos(obj, rx, ry);
}

// Position in the parent's content area with the scroll undone, so scrolling does not change it.
// It comes from the last layout and includes any translation; a new style position shows after the
// next update. Screens return their absolute coordinate.
int32_t lv_obj_get_x(const lv_obj_t* obj) {
    if(obj->parent == nullptr) return obj->coords.x1;
    lv_area_t pc;
    lv_obj_get_content_coords(obj->parent, &pc);
    return obj->coords.x1 - pc.x1 + obj->parent->scroll.x;
}

int32_t lv_obj_get_y(const lv_obj_t* obj) {
    if(obj->parent == nullptr) return obj->coords.y1;
    lv_area_t pc;
    lv_obj_get_content_coords(obj->parent, &pc);
    return obj->coords.y1 - pc.y1 + obj->parent->scroll.y;
}

// One past the last pixel: an object at 10 with a width of 20 gives 30, while the x2 in its
// coordinates is an inclusive edge.
int32_t lv_obj_get_x2(const lv_obj_t* obj) { return lv_obj_get_x(obj) + width_of(obj); }
int32_t lv_obj_get_y2(const lv_obj_t* obj) { return lv_obj_get_y(obj) + height_of(obj); }
int32_t lv_obj_get_width(const lv_obj_t* obj) { return width_of(obj); }
int32_t lv_obj_get_height(const lv_obj_t* obj) { return height_of(obj); }

// May be negative if padding and border are larger than the object.
int32_t lv_obj_get_content_width(const lv_obj_t* obj) {
    return width_of(obj) - lv_obj_get_style_space_left(obj, LV_PART_MAIN) - lv_obj_get_style_space_right(obj, LV_PART_MAIN);
}

int32_t lv_obj_get_content_height(const lv_obj_t* obj) {
    return height_of(obj) - lv_obj_get_style_space_top(obj, LV_PART_MAIN) - lv_obj_get_style_space_bottom(obj, LV_PART_MAIN);
}

void lv_obj_get_coords(const lv_obj_t* obj, lv_area_t* coords) { *coords = obj->coords; }

void lv_obj_get_content_coords(const lv_obj_t* obj, lv_area_t* area) {
    *area = obj->coords;
    area->x1 += lv_obj_get_style_space_left(obj, LV_PART_MAIN);
    area->x2 -= lv_obj_get_style_space_right(obj, LV_PART_MAIN);
    area->y1 += lv_obj_get_style_space_top(obj, LV_PART_MAIN);
    area->y2 -= lv_obj_get_style_space_bottom(obj, LV_PART_MAIN);
}

// Asks the object by event for the size of its own content. If no handler fills in the point, the
// answer is 0 and only the children decide a content size.
int32_t lv_obj_get_self_width(lv_obj_t* obj) {
    lv_point_t p{0, 0};
    lv_obj_send_event(obj, LV_EVENT_GET_SELF_SIZE, &p);
    return p.x;
}

int32_t lv_obj_get_self_height(lv_obj_t* obj) {
    lv_point_t p{0, 0};
    lv_obj_send_event(obj, LV_EVENT_GET_SELF_SIZE, &p);
    return p.y;
}

// Returns false without marking anything if neither axis follows the content, as the object's own
// content cannot then affect its size.
bool lv_obj_refresh_self_size(lv_obj_t* obj) {
    /* Sizes are recomputed from scratch at every layout update: only mark it. */
    int32_t ws = lv_obj_get_style_width(obj, LV_PART_MAIN), hs = lv_obj_get_style_height(obj, LV_PART_MAIN);
    if(ws != LV_SIZE_CONTENT && hs != LV_SIZE_CONTENT) return false;
    lv_obj_mark_layout_as_dirty(obj);
    return true;
}

// Tells whether the last measurement had its width imposed by a flex container.
bool lv_obj_is_width_from_layout(const lv_obj_t* obj) { return obj->w_layout; }
bool lv_obj_is_height_from_layout(const lv_obj_t* obj) { return obj->h_layout; }

bool lv_obj_is_layout_positioned(const lv_obj_t* obj) { return in_layout(obj); }

// Updates the whole screen the object is on, not just the object, and may therefore run event
// handlers.
void lv_obj_update_layout(const lv_obj_t* obj) {
    LV_ASSERT_NULL(obj);
    layout_update_screen(lv_obj_get_screen(obj));
}

// Two flags are needed: the one on the object makes a flex container receive
// LV_EVENT_LAYOUT_CHANGED, the one on the screen makes the update run at all.
void lv_obj_mark_layout_as_dirty(lv_obj_t* obj) {
    obj->layout_inv = 1;
    layout_mark_screen_dirty(obj);
}

} // extern "C"
