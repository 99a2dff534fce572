/*
 * The flex layout (one track: no wrapping).
 *
 * Main axis: the items (in child order, reversed by the REVERSE flows) with their margins and
 * the gap between them; free space is shared by grow factors, or else placed by the main
 * placement. Cross axis: the track is as thick as the thickest item (margins included) and is
 * placed in the content area by the track placement; each item is placed in the track by the
 * cross placement. A content-sized container along the main axis has no free space to share.
 */
#include "graphics/flex.h"

#include "core/core_i.h"
#include "graphics/style.h"
#include "layout/layout_i.h"
#include "misc/lv_allocator_i.h"

namespace lvgfx {

namespace {

// One flag picks the direction for a whole pass. The helpers below turn it into width or height
// and left or top, so the layout code itself is written once for rows and columns.
struct Axis {
    bool row; /* main axis horizontal */
};

// Any flow without the column bit is laid out as a row; the other flow bits do not matter here.
Axis axis_of(const lv_obj_t* cont) {
    lv_flex_flow_t flow = lv_obj_get_style_flex_flow(cont, LV_PART_MAIN);
    return Axis{(flow & LV_FLEX_COLUMN) == 0};
}

// Reversal changes the order in which Items lists the children and nothing else: the first item is
// still placed at the left or top.
bool reversed(const lv_obj_t* cont) { return (lv_obj_get_style_flex_flow(cont, LV_PART_MAIN) & LV_FLEX_REVERSE) != 0; }

int32_t main_size(const lv_obj_t* o, Axis a) { return a.row ? width_of(o) : height_of(o); }
int32_t cross_size(const lv_obj_t* o, Axis a) { return a.row ? height_of(o) : width_of(o); }

// Start means left or top whatever the flow. A reversed flow does not swap the start and end
// margins.
int32_t margin_main_start(const lv_obj_t* o, Axis a) {
    return a.row ? lv_obj_get_style_margin_left(o, LV_PART_MAIN) : lv_obj_get_style_margin_top(o, LV_PART_MAIN);
}
int32_t margin_main_end(const lv_obj_t* o, Axis a) {
    return a.row ? lv_obj_get_style_margin_right(o, LV_PART_MAIN) : lv_obj_get_style_margin_bottom(o, LV_PART_MAIN);
}
int32_t margin_cross_start(const lv_obj_t* o, Axis a) {
    return a.row ? lv_obj_get_style_margin_top(o, LV_PART_MAIN) : lv_obj_get_style_margin_left(o, LV_PART_MAIN);
}
int32_t margin_cross_end(const lv_obj_t* o, Axis a) {
    return a.row ? lv_obj_get_style_margin_bottom(o, LV_PART_MAIN) : lv_obj_get_style_margin_right(o, LV_PART_MAIN);
}

// The names cross over: items in a row are separated by the column gap, items in a column by the
// row gap.
int32_t gap_of(const lv_obj_t* cont, Axis a) {
    return a.row ? lv_obj_get_style_pad_column(cont, LV_PART_MAIN) : lv_obj_get_style_pad_row(cont, LV_PART_MAIN);
}

bool pct_main(const lv_obj_t* c, Axis a) {
    return LV_COORD_IS_PCT(a.row ? lv_obj_get_style_width(c, LV_PART_MAIN) : lv_obj_get_style_height(c, LV_PART_MAIN));
}

/* The children a container places, in placing order. Rows and columns hold a few: up to
 * kInPlace of them take no memory, so that a layout pass makes no allocation for them. */
class Items {
public:
    // Counts first, to choose the storage, then fills it. Both loops must use the same in_layout()
    // test, or the array could be overrun. The list is empty if the container has no flex layout,
    // since in_layout() checks that too.
    explicit Items(lv_obj_t* cont) {
        uint32_t n = 0;
        for(uint32_t i = 0; i < cont->child_cnt; i++) n += in_layout(cont->children[i]) ? 1 : 0;
        // Sixteen items still fit in place; the seventeenth makes the whole list go to the heap.
        if(n > kInPlace) data_ = static_cast<lv_obj_t**>(lv_malloc(n * sizeof(lv_obj_t*)));
        for(uint32_t i = 0; i < cont->child_cnt; i++)
            if(in_layout(cont->children[i])) data_[size_++] = cont->children[i];
        // j is one past the last item left to swap. With 5 items the swaps are 0-4 and 1-3, then 3
        // < 3 ends the loop. Comparing i + 1 with j avoids computing size_ - 1, which would wrap
        // around for an empty list.
        if(reversed(cont))
            for(size_t i = 0, j = size_; i + 1 < j; i++, j--) std::swap(data_[i], data_[j - 1]);
    }
    // Only a heap array is given back; the in-place one goes with the object.
    ~Items() {
        if(data_ != in_place_) lv_free(data_);
    }
    // A copied data_ would point into the other object's in-place array, or make two destructors
    // free the same block.
    Items(const Items&) = delete;
    Items& operator=(const Items&) = delete;

    lv_obj_t** begin() const { return data_; }
    lv_obj_t** end() const { return data_ + size_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

private:
    static constexpr uint32_t kInPlace = 16;
    // Left uninitialised on purpose of no cost: entries from size_ on must not be read.
    lv_obj_t* in_place_[kInPlace];
    lv_obj_t** data_ = in_place_;
    uint32_t size_ = 0;
};

// Both axes are marked as known, so this may be used only once the container has its final size
// along the axis that is shared out.
Avail inner_of(lv_obj_t* cont) {
    return Avail{lv_obj_get_content_width(cont), lv_obj_get_content_height(cont), true, true};
}

/* Offset of the first item and the extra space after each, for a placement. */
void place_content(lv_flex_align_t place, int32_t free, int32_t n, int32_t* start, int32_t* extra) {
    *start = 0;
    *extra = 0;
    // Keeps the divisions below away from a count of zero.
    if(n == 0) return;
    switch(place) {
        // Free space may be negative when the items overflow. END then starts before the content
        // area and CENTER spills evenly on both sides: -10 gives a start of -5.
        case LV_FLEX_ALIGN_END: *start = free; break;
        case LV_FLEX_ALIGN_CENTER: *start = free / 2; break;
        // Equal spaces before, between and after the items: 40 px free with 3 items makes 40 / 4 =
        // 10 for each of the four.
        case LV_FLEX_ALIGN_SPACE_EVENLY:
            // Overflowing items are packed from the start rather than made to overlap.
            if(free < 0) break;
            *extra = free / (n + 1);
            *start = *extra;
            break;
        // Half a share at each end: 60 px free with 3 items gives 20 between the items and 10
        // before the first.
        case LV_FLEX_ALIGN_SPACE_AROUND:
            if(free < 0) break;
            *extra = free / n;
            *start = *extra / 2;
            break;
        // No space at the ends: 40 px free with 3 items gives 20 in each of the two gaps. A single
        // item stays at the start, which also avoids a division by zero.
        case LV_FLEX_ALIGN_SPACE_BETWEEN:
            if(free < 0 || n < 2) break;
            *extra = free / (n - 1);
            break;
        default: break;
    }
}

} // namespace

// Returns the extent the items need, without the container's own padding. The horizontal argument
// names the wanted axis, not the flow: along the flow sizes add up, across it the thickest item
// counts. In a row, items 30 and 50 wide with a gap of 10 need 90 horizontally.
int32_t flex_content_size(lv_obj_t* cont, bool horizontal, bool first_pass) {
    Axis a = axis_of(cont);
    Items items(cont);
    bool along_main = horizontal == a.row;
    int32_t total = 0, n = 0;
    for(lv_obj_t* c : items) {
        /* Children sized in percent of this container do not make it bigger. */
        if(first_pass && (along_main ? pct_main(c, a) : LV_COORD_IS_PCT(a.row ? lv_obj_get_style_height(c, LV_PART_MAIN)
                                                                               : lv_obj_get_style_width(c, LV_PART_MAIN))))
            continue;
        if(along_main) {
            total += main_size(c, a) + margin_main_start(c, a) + margin_main_end(c, a);
            // Counts just the items that were added, so that a skipped percent child brings no gap
            // with it.
            n++;
        } else {
            total = LV_MAX(total, cross_size(c, a) + margin_cross_start(c, a) + margin_cross_end(c, a));
        }
    }
    if(along_main && n > 1) total += gap_of(cont, a) * (n - 1);
    // Negative margins can pull the sum below zero.
    return LV_MAX(total, 0);
}

// Measures the growing items again with a forced main size. It must run after the children were
// measured and the container got its size, because it reads both.
void flex_grow(lv_obj_t* cont) {
    Axis a = axis_of(cont);
    int32_t spec = a.row ? lv_obj_get_style_width(cont, LV_PART_MAIN) : lv_obj_get_style_height(cont, LV_PART_MAIN);
    // A container whose size was imposed by its own parent has space to share even if its style
    // asks for content size; the w_layout and h_layout flags set by measure() tell.
    bool content_sized = (a.row ? !cont->w_layout : !cont->h_layout) && spec == LV_SIZE_CONTENT;
    if(content_sized) return;
    Items items(cont);
    int32_t grow_sum = 0, fixed = 0;
    // Margins count for every item, but the measured size only for those that do not grow. A
    // growing item's own size is ignored, so the shares depend on the factors alone.
    for(lv_obj_t* c : items) {
        int32_t g = lv_obj_get_style_flex_grow(c, LV_PART_MAIN);
        fixed += margin_main_start(c, a) + margin_main_end(c, a);
        if(g > 0)
            grow_sum += g;
        else
            fixed += main_size(c, a);
    }
    if(grow_sum == 0) return;
    if(items.size() > 1) fixed += gap_of(cont, a) * static_cast<int32_t>(items.size() - 1);
    // If the fixed parts already fill the container, the growing items get a size of 0.
    int32_t free = LV_MAX(0, (a.row ? lv_obj_get_content_width(cont) : lv_obj_get_content_height(cont)) - fixed);
    Avail inner = inner_of(cont);
    /* Shares in order; the rounding remainder goes to the later items. */
    for(lv_obj_t* c : items) {
        int32_t g = lv_obj_get_style_flex_grow(c, LV_PART_MAIN);
        if(g == 0) continue;
        // Each share is taken from what is left. With 100 px and three factors of 1: 100 / 3 = 33,
        // then 67 / 2 = 33, then 34 / 1 = 34, so nothing is lost to rounding. The product is
        // 64-bit so that it cannot overflow.
        int32_t share = static_cast<int32_t>(int64_t{free} * g / grow_sum);
        free -= share;
        grow_sum -= g;
        // The cross size is passed on if a layout had imposed it, and otherwise -1 lets measure()
        // work it out again, as a new width may change a content height.
        if(a.row)
            measure(c, inner, share, c->h_layout ? height_of(c) : -1);
        else
            measure(c, inner, c->w_layout ? width_of(c) : -1, share);
    }
}

// Sets positions, not sizes. The container must already be at its final place, because the items
// get absolute coordinates derived from it.
void flex_place(lv_obj_t* cont) {
    Axis a = axis_of(cont);
    Items items(cont);
    if(items.empty()) return;
    lv_area_t content;
    lv_obj_get_content_coords(cont, &content);
    int32_t main_avail = a.row ? lv_area_get_width(&content) : lv_area_get_height(&content);
    int32_t cross_avail = a.row ? lv_area_get_height(&content) : lv_area_get_width(&content);
    int32_t gap = gap_of(cont, a);
    int32_t n = static_cast<int32_t>(items.size());

    int32_t total = gap * (n - 1), track = 0;
    for(lv_obj_t* c : items) {
        total += main_size(c, a) + margin_main_start(c, a) + margin_main_end(c, a);
        track = LV_MAX(track, cross_size(c, a) + margin_cross_start(c, a) + margin_cross_end(c, a));
    }
    int32_t start, extra;
    place_content(lv_obj_get_style_flex_main_place(cont, LV_PART_MAIN), main_avail - total, n, &start, &extra);
    int32_t track_start, unused;
    // The track is placed like a single item. With n = 1 and 40 px free, both SPACE_EVENLY and
    // SPACE_AROUND give a start of 20, which centres it, while SPACE_BETWEEN leaves it at the
    // start.
    place_content(lv_obj_get_style_flex_track_place(cont, LV_PART_MAIN), cross_avail - track, 1, &track_start, &unused);
    lv_flex_align_t cross_place = lv_obj_get_style_flex_cross_place(cont, LV_PART_MAIN);

    // Subtracting the scroll offset moves the items against the scroll: a scroll of 15 puts them
    // 15 px further left or up.
    int32_t main_origin = (a.row ? content.x1 - cont->scroll.x : content.y1 - cont->scroll.y) + start;
    int32_t cross_origin = (a.row ? content.y1 - cont->scroll.y : content.x1 - cont->scroll.x) + track_start;
    int32_t pos = 0;
    for(lv_obj_t* c : items) {
        int32_t ms = margin_main_start(c, a), me = margin_main_end(c, a);
        int32_t cs = margin_cross_start(c, a), ce = margin_cross_end(c, a);
        int32_t item_cross = cross_size(c, a) + cs + ce;
        // Any other cross placement leaves the item at the start of the track. The track is at
        // least as thick as each item, so the offsets are not negative: a 30 px item in a 50 px
        // track gets 10 when centred and 20 at the end.
        int32_t cross_pos = 0;
        if(cross_place == LV_FLEX_ALIGN_CENTER)
            cross_pos = (track - item_cross) / 2;
        else if(cross_place == LV_FLEX_ALIGN_END)
            cross_pos = track - item_cross;
        int32_t m = main_origin + pos + ms;
        int32_t x = a.row ? m : cross_origin + cross_pos + cs;
        int32_t y = a.row ? cross_origin + cross_pos + cs : m;
        // Percent translations refer to the item's own size. They are not added to pos, so the
        // neighbours stay where they are.
        x += resolve_coord(lv_obj_get_style_translate_x(c, LV_PART_MAIN), width_of(c), true);
        y += resolve_coord(lv_obj_get_style_translate_y(c, LV_PART_MAIN), height_of(c), true);
        // Coordinates are absolute, so the item's descendants have to be moved by the same
        // distance.
        move_subtree(c, x - c->coords.x1, y - c->coords.y1);
        // With margins of 5 and 5, a size of 40, a gap of 10 and an extra of 20, the next item
        // starts 80 px further on.
        pos += ms + main_size(c, a) + me + gap + extra;
    }
}

} // namespace lvgfx

extern "C" {

void lv_obj_set_layout(lv_obj_t* obj, uint32_t layout) { lv_obj_set_style_layout(obj, static_cast<uint16_t>(layout), LV_PART_MAIN); }

// Choosing a flow also switches the flex layout on; no separate lv_obj_set_layout() call is
// needed.
void lv_obj_set_flex_flow(lv_obj_t* obj, lv_flex_flow_t flow) {
    lv_obj_set_style_flex_flow(obj, flow, LV_PART_MAIN);
    lv_obj_set_style_layout(obj, LV_LAYOUT_FLEX, LV_PART_MAIN);
}

// The second argument places each item within the track, the third places the track within the
// container.
void lv_obj_set_flex_align(lv_obj_t* obj, lv_flex_align_t main_place, lv_flex_align_t cross_place,
                           lv_flex_align_t track_cross_place) {
    lv_obj_set_style_flex_main_place(obj, main_place, LV_PART_MAIN);
    lv_obj_set_style_flex_cross_place(obj, cross_place, LV_PART_MAIN);
    lv_obj_set_style_flex_track_place(obj, track_cross_place, LV_PART_MAIN);
}

// A factor of 0 gives the item its own size back. The parent is marked because it is the one that
// shares out the space; a screen has no parent to mark.
void lv_obj_set_flex_grow(lv_obj_t* obj, uint8_t grow) {
    lv_obj_set_style_flex_grow(obj, grow, LV_PART_MAIN);
    if(obj->parent != nullptr) lv_obj_mark_layout_as_dirty(obj->parent);
}

} // extern "C"
