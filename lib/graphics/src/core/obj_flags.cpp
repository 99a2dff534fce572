/*
 * Flags and states.
 */
#include "core/core_i.h"
#include "graphics/group.h"
#include "graphics/log.h"
#include "graphics/style.h"

namespace {

// Changes the bits in an object's flags and state and starts the work that follows from them. Flag
// changes pass through flags_changed, which requests a new layout when one of these three bits
// differs, and hiding or showing also requests a redraw. State changes pass through
// lv_obj_set_state, which refreshes the styles.
constexpr uint32_t kLayoutFlags = LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_IGNORE_LAYOUT | LV_OBJ_FLAG_FLOATING;

void flags_changed(lv_obj_t* obj, uint32_t old_flags) {
    // The XOR leaves just the bits that changed, so setting a flag that is already set requests no
    // layout.
    uint32_t diff = old_flags ^ obj->flags;
    if(diff == 0) return;
    if(diff & kLayoutFlags) {
        lv_obj_mark_layout_as_dirty(obj);
        // The parent is marked too, because the space left to its other children may change.
        if(obj->parent != nullptr) lv_obj_mark_layout_as_dirty(obj->parent);
    }
}

} // namespace

extern "C" {

void lv_obj_add_flag(lv_obj_t* obj, lv_obj_flag_t f) {
    LV_ASSERT_NULL(obj);
    uint32_t old = obj->flags;
    /* Hiding: the area it covered must be redrawn while it still counts as visible. */
    if((f & LV_OBJ_FLAG_HIDDEN) && !(old & LV_OBJ_FLAG_HIDDEN)) lv_obj_invalidate(obj);
    obj->flags |= f;
    flags_changed(obj, old);
}

void lv_obj_remove_flag(lv_obj_t* obj, lv_obj_flag_t f) {
    LV_ASSERT_NULL(obj);
    uint32_t old = obj->flags;
    obj->flags &= ~static_cast<uint32_t>(f);
    flags_changed(obj, old);
    // Showing is the reverse of hiding: the redraw is asked for once the flag is gone and the
    // object counts as visible.
    if((f & LV_OBJ_FLAG_HIDDEN) && (old & LV_OBJ_FLAG_HIDDEN)) lv_obj_invalidate(obj);
}

void lv_obj_update_flag(lv_obj_t* obj, lv_obj_flag_t f, bool v) {
    if(v)
        lv_obj_add_flag(obj, f);
    else
        lv_obj_remove_flag(obj, f);
}

// Needs every bit of f: with one of two requested flags set this is false, while
// lv_obj_has_flag_any is true.
bool lv_obj_has_flag(const lv_obj_t* obj, lv_obj_flag_t f) { return (obj->flags & f) == static_cast<uint32_t>(f); }

bool lv_obj_has_flag_any(const lv_obj_t* obj, lv_obj_flag_t f) { return (obj->flags & f) != 0; }

void lv_obj_set_state(lv_obj_t* obj, lv_state_t state, bool v) {
    LV_ASSERT_NULL(obj);
    lv_state_t next = v ? static_cast<lv_state_t>(obj->state | state) : static_cast<lv_state_t>(obj->state & ~state);
    if(next == obj->state) return;
    // Stored before the refresh, since style lookups read obj->state.
    obj->state = next;
    lv_obj_refresh_style(obj, LV_PART_ANY, LV_STYLE_PROP_ANY);
}

void lv_obj_add_state(lv_obj_t* obj, lv_state_t state) { lv_obj_set_state(obj, state, true); }

void lv_obj_remove_state(lv_obj_t* obj, lv_state_t state) { lv_obj_set_state(obj, state, false); }

lv_state_t lv_obj_get_state(const lv_obj_t* obj) { return obj->state; }

bool lv_obj_has_state(const lv_obj_t* obj, lv_state_t state) { return (obj->state & state) == state; }

} // extern "C"
