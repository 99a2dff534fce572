/*
 * Objects: creation, deletion and the tree.
 */
#include "core/core_i.h"
#include "core/obj_i.h"
#include "graphics/display.h"
#include "graphics/group.h"
#include "graphics/log.h"
#include "graphics/mem.h"
#include "graphics/theme.h"
#include "graphics/timer.h"

#include <cstring>

namespace {

constexpr uint32_t kDefaultFlags = LV_OBJ_FLAG_CLICKABLE | LV_OBJ_FLAG_SNAPPABLE | LV_OBJ_FLAG_CLICK_FOCUSABLE |
                                   LV_OBJ_FLAG_SCROLLABLE | LV_OBJ_FLAG_SCROLL_ELASTIC | LV_OBJ_FLAG_SCROLL_MOMENTUM |
                                   LV_OBJ_FLAG_SCROLL_WITH_ARROW;
constexpr uint32_t kChildFlags =
    LV_OBJ_FLAG_PRESS_LOCK | LV_OBJ_FLAG_SCROLL_CHAIN | LV_OBJ_FLAG_GESTURE_BUBBLE | LV_OBJ_FLAG_SCROLL_ON_FOCUS;

// Takes the first non-zero size on the way from the class to its bases, so a class that adds no
// fields may leave its size at 0. A non-zero size has to cover the base fields too, because
// obj_create_raw writes lv_obj_t members into the block.
uint32_t instance_size(const lv_obj_class_t* class_p) {
    for(const lv_obj_class_t* c = class_p; c != nullptr; c = c->base_class)
        if(c->instance_size != 0) return c->instance_size;
    return sizeof(lv_obj_t);
}

// Recurses to the root class before calling back, so a derived constructor finds its base part
// already set up. Each callback gets the class it belongs to, not the object's own class.
void call_constructors(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    if(class_p == nullptr) return;
    call_constructors(class_p->base_class, obj);
    if(class_p->constructor_cb != nullptr) class_p->constructor_cb(class_p, obj);
}

// The reverse of call_constructors: the most derived class goes first, while its base parts are
// still in place.
void call_destructors(lv_obj_t* obj) {
    for(const lv_obj_class_t* c = obj->class_p; c != nullptr; c = c->base_class)
        if(c->destructor_cb != nullptr) c->destructor_cb(c, obj);
}

// children points child_front slots into the allocation; lv_free and lv_realloc need the real
// start.
lv_obj_t** children_alloc(lv_obj_t* parent) { return parent->children - parent->child_front; }

/* The first child leaves in place (the array starts one slot later), so a parent losing its
 * children in order, as deletion does, pays nothing per child for the others. */
void unlink_from_parent(lv_obj_t* obj) {
    lv_obj_t* parent = obj->parent;
    if(parent == nullptr) return;
    if(parent->child_cnt > 0 && parent->children[0] == obj) {
        parent->children++;
        parent->child_front++;
        parent->child_cnt--;
    } else {
        // Slot 0 was ruled out above. Closing the gap keeps the remaining children in order.
        for(uint32_t i = 1; i < parent->child_cnt; i++) {
            if(parent->children[i] != obj) continue;
            for(uint32_t j = i + 1; j < parent->child_cnt; j++) parent->children[j - 1] = parent->children[j];
            parent->child_cnt--;
            break;
        }
    }
    /* A parent left without children gives its list back: a long-lived screen or layer root
     * holds no memory for children it once had. */
    if(parent->child_cnt == 0) {
        // Has to come before the fields are cleared, since the start of the block is worked out
        // from them.
        lv_free(children_alloc(parent));
        parent->children = nullptr;
        parent->child_front = 0;
        parent->child_cap = 0;
    }
    obj->parent = nullptr;
}

// Appends obj as the last child. An earlier parent's list is not touched, so obj must be unlinked
// from it first.
void link_to_parent(lv_obj_t* obj, lv_obj_t* parent) {
    // Full means the used slots, with the gap in front, reach the end of the block. With capacity
    // 4, front 2 and 2 children, the children slide back to slots 0 and 1; with front 1 and 3
    // children, the capacity doubles to 8.
    if(parent->child_front + parent->child_cnt == parent->child_cap) {
        lv_obj_t** base = children_alloc(parent);
        /* With at least as many free slots in front as children, they move back to the start
         * instead: the removals that made the room pay for the move. */
        if(parent->child_front == 0 || parent->child_front < parent->child_cnt) {
            parent->child_cap = parent->child_cap == 0 ? 4 : parent->child_cap * 2;
            base = static_cast<lv_obj_t**>(lv_realloc(base, parent->child_cap * sizeof(lv_obj_t*)));
        }
        // Source and target can overlap, hence memmove.
        std::memmove(base, base + parent->child_front, parent->child_cnt * sizeof(lv_obj_t*));
        parent->children = base;
        parent->child_front = 0;
    }
    parent->children[parent->child_cnt++] = obj;
    obj->parent = parent;
}

void delete_core(lv_obj_t* obj) {
    // Set before the handlers run: a handler that calls lv_obj_delete on this object returns at
    // once, and one that deletes a child causes no child events here.
    obj->is_deleting = 1;
    /* Owners free what they attached to the object here; the object is still whole. */
    lv_obj_send_event(obj, LV_EVENT_DELETE, nullptr);
    while(obj->child_cnt > 0) delete_core(obj->children[0]);

    // Animations and timers that hold obj must go before its memory does, or they would run on a
    // freed object. This also cancels a pending lv_obj_delete_async, whose timer has obj as user
    // data.
    lv_anim_delete(obj, nullptr);
    lv_timer_delete_by_user_data(obj);
    lvgfx::group_obj_deleted(obj);
    lvgfx::event_mark_deleted(obj);
    call_destructors(obj);
    lvgfx::obj_styles_free(obj);
    lvgfx::event_list_free(lvgfx::EventList{obj->event_dsc, obj->event_cnt});
    lv_free(children_alloc(obj));
    obj->children = nullptr;
    obj->child_cnt = 0;
    obj->child_front = 0;

    // The parent link lasts until here, so the display can be looked up from obj during the
    // teardown. A root is taken off its display instead.
    if(obj->parent != nullptr)
        unlink_from_parent(obj);
    else if(obj->display != nullptr)
        lvgfx::display_remove_screen(obj->display, obj);
    lv_free(obj);
}

void async_delete_cb(lv_timer_t* t) { lv_obj_delete(static_cast<lv_obj_t*>(lv_timer_get_user_data(t))); }

} // namespace

namespace lvgfx {

// Allocates and links the object, but runs neither theme nor constructors; obj_init_raw has to
// follow. root_disp counts only without a parent, and null then means the default display.
lv_obj_t* obj_create_raw(const lv_obj_class_t* class_p, lv_obj_t* parent, lv_display_t* root_disp, bool is_layer) {
    auto* obj = static_cast<lv_obj_t*>(lv_malloc_zeroed(instance_size(class_p)));
    obj->class_p = class_p;
    obj->flags = kDefaultFlags;
    obj->scrollbar_mode = LV_SCROLLBAR_MODE_AUTO;
    obj->scroll_dir = LV_DIR_ALL;
    obj->layout_inv = 1;
    if(parent == nullptr) {
        lv_display_t* disp = root_disp != nullptr ? root_disp : lv_display_get_default();
        LV_ASSERT_MSG(disp != nullptr, "graphics: a screen needs a display");
        obj->display = disp;
        // Areas include both ends: a display 320 wide gives x from 0 to 319.
        lv_area_set(&obj->coords, 0, 0, lv_display_get_horizontal_resolution(disp) - 1,
                    lv_display_get_vertical_resolution(disp) - 1);
        if(!is_layer) display_add_screen(disp, obj);
    } else {
        obj->flags |= kChildFlags;
        link_to_parent(obj, parent);
        // An empty area at the parent's corner: x2 is one less than x1, for example 10 to 9.
        lv_area_set(&obj->coords, parent->coords.x1, parent->coords.y1, parent->coords.x1 - 1, parent->coords.y1 - 1);
    }
    layout_mark_screen_dirty(obj);
    return obj;
}

void obj_init_raw(lv_obj_t* obj) {
    lv_display_t* disp = lv_obj_get_display(obj);
    // While refreshing is off, the theme and the constructors can add styles without a refresh for
    // each; the lv_obj_refresh_style below covers them together. The two switch calls must stay
    // paired.
    style_refresh_enable(false);
    theme_apply_new(obj);
    call_constructors(obj->class_p, obj);
    style_refresh_enable(true);
    display_notify_obj_created(disp, obj);
    lv_obj_refresh_style(obj, LV_PART_ANY, LV_STYLE_PROP_ANY);
    lv_obj_refresh_self_size(obj);
    lv_obj_mark_layout_as_dirty(obj);
}

// Skips the layer check, the redraw and the parent events of lv_obj_delete, so it also takes a
// display layer.
void obj_delete_root(lv_obj_t* obj) {
    if(obj->is_deleting) return;
    delete_core(obj);
}

// Compares addresses depth first and never reads obj. The root counts as part of its own tree.
bool obj_is_in_tree(const lv_obj_t* root, const lv_obj_t* obj) {
    if(root == obj) return true;
    for(uint32_t i = 0; i < root->child_cnt; i++)
        if(obj_is_in_tree(root->children[i], obj)) return true;
    return false;
}

} // namespace lvgfx

extern "C" {

lv_obj_t* lv_obj_class_create_obj(const lv_obj_class_t* class_p, lv_obj_t* parent) {
    LV_ASSERT_NULL(class_p);
    return lvgfx::obj_create_raw(class_p, parent, nullptr, false);
}

void lv_obj_class_init_obj(lv_obj_t* obj) {
    LV_ASSERT_NULL(obj);
    lvgfx::obj_init_raw(obj);
    lv_obj_t* parent = obj->parent;
    if(parent != nullptr) {
        // Any other result means a handler deleted the parent, and obj with it, so neither may be
        // touched afterwards.
        if(lv_obj_send_event(parent, LV_EVENT_CHILD_CHANGED, obj) != LV_RESULT_OK) return;
        if(lv_obj_send_event(parent, LV_EVENT_CHILD_CREATED, obj) != LV_RESULT_OK) return;
    }
    lv_obj_invalidate(obj);
}

lv_obj_t* lv_obj_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_obj_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

void lv_obj_delete(lv_obj_t* obj) {
    LV_ASSERT_NULL(obj);
    if(obj->is_deleting) return;
    lv_display_t* disp = lv_obj_get_display(obj);
    LV_ASSERT_MSG(obj->parent != nullptr || obj == lv_display_get_screen_active(disp) ||
                      (obj != lv_display_get_layer_top(disp) && obj != lv_display_get_layer_sys(disp) &&
                       obj != lv_display_get_layer_bottom(disp)),
                  "graphics: display layers are deleted with their display");
    // The parent and the area to redraw are taken while obj still exists.
    lv_obj_t* parent = obj->parent;
    lv_obj_invalidate(obj);
    delete_core(obj);
    // A parent in its own teardown gets no events. Otherwise they carry null, as the child is
    // already freed.
    if(parent != nullptr && !parent->is_deleting) {
        lv_obj_mark_layout_as_dirty(parent);
        if(lv_obj_send_event(parent, LV_EVENT_CHILD_CHANGED, nullptr) != LV_RESULT_OK) return;
        lv_obj_send_event(parent, LV_EVENT_CHILD_DELETED, nullptr);
    }
}

// Deletes from a one-shot timer, so a handler of obj can finish before obj goes.
void lv_obj_delete_async(lv_obj_t* obj) {
    lv_timer_t* t = lv_timer_create(async_delete_cb, 0, obj);
    lv_timer_set_repeat_count(t, 1);
}

void lv_obj_clean(lv_obj_t* obj) {
    LV_ASSERT_NULL(obj);
    lv_obj_invalidate(obj);
    while(obj->child_cnt > 0) lv_obj_delete(obj->children[0]);
}

// Searches the trees of the displays without reading obj, so the pointer may be stale. The cost
// grows with the number of objects.
bool lv_obj_is_valid(const lv_obj_t* obj) {
    if(obj == nullptr) return false;
    bool found = false;
    lvgfx::display_for_each_root([&](lv_obj_t* root) {
        if(!found && lvgfx::obj_is_in_tree(root, obj)) found = true;
    });
    return found;
}

lv_obj_t* lv_obj_get_parent(const lv_obj_t* obj) { return obj->parent; }

lv_obj_t* lv_obj_get_child(const lv_obj_t* obj, int32_t idx) {
    // Negative indexes count from the end: with 3 children, -1 gives 2, while -4 gives -1 and so
    // null. The 64-bit sum avoids mixing signed and unsigned.
    int64_t i = idx < 0 ? static_cast<int64_t>(obj->child_cnt) + idx : idx;
    if(i < 0 || i >= obj->child_cnt) return nullptr;
    return obj->children[i];
}

uint32_t lv_obj_get_child_count(const lv_obj_t* obj) { return obj->child_cnt; }

int32_t lv_obj_get_index(const lv_obj_t* obj) {
    if(obj->parent == nullptr) return -1;
    for(uint32_t i = 0; i < obj->parent->child_cnt; i++)
        if(obj->parent->children[i] == obj) return static_cast<int32_t>(i);
    return -1;
}

void lv_obj_move_to_index(lv_obj_t* obj, int32_t idx) {
    lv_obj_t* parent = obj->parent;
    if(parent == nullptr) return;
    int32_t cnt = static_cast<int32_t>(parent->child_cnt);
    if(idx < 0) idx += cnt;
    if(idx < 0 || idx >= cnt) return;
    int32_t old = lv_obj_get_index(obj);
    if(old == idx) return;
    // Shifts only the children between the two places: moving index 0 to 2 in A B C D gives B C A
    // D.
    if(old < idx)
        for(int32_t i = old; i < idx; i++) parent->children[i] = parent->children[i + 1];
    else
        for(int32_t i = old; i > idx; i--) parent->children[i] = parent->children[i - 1];
    parent->children[idx] = obj;
    lv_obj_mark_layout_as_dirty(parent);
    lv_obj_invalidate(parent);
    lv_obj_send_event(parent, LV_EVENT_CHILD_CHANGED, obj);
}

void lv_obj_move_foreground(lv_obj_t* obj) { lv_obj_move_to_index(obj, -1); }

void lv_obj_move_background(lv_obj_t* obj) { lv_obj_move_to_index(obj, 0); }

void lv_obj_set_parent(lv_obj_t* obj, lv_obj_t* parent) {
    LV_ASSERT_NULL(obj);
    LV_ASSERT_NULL(parent);
    LV_ASSERT_MSG(obj->parent != nullptr, "graphics: a screen has no parent to change");
    LV_ASSERT_MSG(!lvgfx::obj_is_in_tree(obj, parent), "graphics: an object cannot become its own descendant");
    if(obj->parent == parent) return;
    lv_obj_t* old = obj->parent;
    lv_obj_invalidate(obj);
    // Between these two calls obj has no parent and would pass for a screen, so no display lookup
    // may come between them.
    unlink_from_parent(obj);
    link_to_parent(obj, parent);
    lv_obj_mark_layout_as_dirty(old);
    lv_obj_mark_layout_as_dirty(obj);
    // Inherited properties now come from the new parent.
    lv_obj_refresh_style(obj, LV_PART_ANY, LV_STYLE_PROP_ANY);
    lv_obj_send_event(old, LV_EVENT_CHILD_CHANGED, obj);
    lv_obj_send_event(parent, LV_EVENT_CHILD_CHANGED, obj);
    lv_obj_invalidate(obj);
}

lv_obj_t* lv_obj_get_screen(const lv_obj_t* obj) {
    while(obj->parent != nullptr) obj = obj->parent;
    return const_cast<lv_obj_t*>(obj);
}

// obj_create_raw sets the display on roots only, so the lookup climbs there first and stays right
// after a move to another tree.
lv_display_t* lv_obj_get_display(const lv_obj_t* obj) { return lv_obj_get_screen(obj)->display; }

const lv_obj_class_t* lv_obj_get_class(const lv_obj_t* obj) { return obj->class_p; }

bool lv_obj_check_type(const lv_obj_t* obj, const lv_obj_class_t* class_p) { return obj->class_p == class_p; }

bool lv_obj_has_class(const lv_obj_t* obj, const lv_obj_class_t* class_p) {
    for(const lv_obj_class_t* c = obj->class_p; c != nullptr; c = c->base_class)
        if(c == class_p) return true;
    return false;
}

void lv_obj_set_user_data(lv_obj_t* obj, void* user_data) { obj->user_data = user_data; }

void* lv_obj_get_user_data(const lv_obj_t* obj) { return obj->user_data; }

} // extern "C"
