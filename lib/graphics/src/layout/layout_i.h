/*
 * The layout engine's internals shared by the geometry and flex code.
 */
#pragma once

#include "graphics/flex.h"
#include "graphics/obj.h"

namespace lvgfx {

/* What a parent offers its children while they are measured. */
struct Avail {
    int32_t cw; /* content width, valid when w_known */
    int32_t ch;
    bool w_known;
    bool h_known;
};

inline int32_t width_of(const lv_obj_t* o) { return o->coords.x2 - o->coords.x1 + 1; }
inline int32_t height_of(const lv_obj_t* o) { return o->coords.y2 - o->coords.y1 + 1; }
void set_size(lv_obj_t* o, int32_t w, int32_t h);
/* Move o and its whole subtree by (dx, dy). */
void move_subtree(lv_obj_t* o, int32_t dx, int32_t dy);

/* Resolves o's size from its style (or the forced values, >= 0) and lays out its subtree's
 * sizes. */
void measure(lv_obj_t* o, const Avail& avail, int32_t force_w = -1, int32_t force_h = -1);
/* Places o's children (o's own position is set) and their subtrees. */
void place_children(lv_obj_t* o);

/* Whether the child takes part in its parent's layout. */
bool in_layout(const lv_obj_t* child);
bool has_flex(const lv_obj_t* o);
int32_t resolve_coord(int32_t v, int32_t ref, bool ref_known);

/* Flex: content size of a flex container along one axis (children measured); the grow pass
 * (children resized and measured again); the placement of children (container placed). */
int32_t flex_content_size(lv_obj_t* cont, bool horizontal, bool first_pass);
void flex_grow(lv_obj_t* cont);
void flex_place(lv_obj_t* cont);

} // namespace lvgfx
