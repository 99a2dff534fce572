/*
 * Focus groups.
 */
#include "graphics/group.h"

#include "core/core_i.h"
#include "graphics/log.h"
#include "misc/lv_allocator_i.h"

// Keeps ordered lists of objects, each with at most one focused object, and moves that focus.
// focus_index changes the index and sends DEFOCUSED, then FOCUSED, then calls focus_cb; focus_step
// chooses the index for next and previous. An object points back to its group through group_p, so
// the list and that pointer have to change together. The groups themselves are linked from the
// static head, which lets group_deinit_all delete them one by one.
struct lv_group_t {
    lvgfx::Vector<lv_obj_t*> objs;
    // An index into objs, or -1 for none; removing an entry has to correct it.
    int32_t focused = -1;
    bool wrap = true;
    bool frozen = false;
    bool editing = false;
    lv_group_focus_cb_t focus_cb = nullptr;
    void* user_data = nullptr;
    lv_group_t* next_group = nullptr;
};

namespace {

lv_group_t* groups = nullptr;
lv_group_t* default_group = nullptr;

int32_t index_of(const lv_group_t* g, const lv_obj_t* obj) {
    for(size_t i = 0; i < g->objs.size(); i++)
        if(g->objs[i] == obj) return static_cast<int32_t>(i);
    return -1;
}

bool focusable(const lv_obj_t* obj) {
    if(lv_obj_has_state(obj, LV_STATE_DISABLED)) return false;
    // A hidden ancestor rules the object out too, while only the object's own disabled state
    // counts.
    for(const lv_obj_t* o = obj; o != nullptr; o = o->parent)
        if(lv_obj_has_flag(o, LV_OBJ_FLAG_HIDDEN)) return false;
    return true;
}

bool ancestor_deleting(const lv_obj_t* obj) {
    for(const lv_obj_t* o = obj; o != nullptr; o = o->parent)
        if(o->is_deleting) return true;
    return false;
}

void focus_index(lv_group_t* g, int32_t index) {
    if(g->frozen) return;
    lv_obj_t* old = g->focused >= 0 ? g->objs[g->focused] : nullptr;
    lv_obj_t* next = index >= 0 ? g->objs[index] : nullptr;
    if(old == next) return;
    // Set before the events go out, so a handler that asks for the focused object gets the new
    // one.
    g->focused = index;
    if(old != nullptr && !old->is_deleting) lv_obj_send_event(old, LV_EVENT_DEFOCUSED, nullptr);
    /* A DEFOCUSED handler may have changed the group. */
    if(index_of(g, next) < 0) return;
    if(next != nullptr) lv_obj_send_event(next, LV_EVENT_FOCUSED, nullptr);
    if(g->focus_cb != nullptr) g->focus_cb(g);
}

/* Steps from the focused object in dir (+1 / -1) to the next focusable one. */
void focus_step(lv_group_t* g, int dir) {
    int32_t n = static_cast<int32_t>(g->objs.size());
    if(n == 0) return;
    int32_t i = g->focused;
    // At most one full round, so a group with nothing focusable ends the loop. With 3 objects and
    // the focus at 2, a step of +1 gives 3, which wraps to 0 or, without wrap, leaves the focus
    // alone. From -1 the search starts at the first or the last object, depending on dir.
    for(int32_t tries = 0; tries < n; tries++) {
        if(i < 0)
            i = dir > 0 ? 0 : n - 1;
        else
            i += dir;
        if(i >= n || i < 0) {
            if(!g->wrap) return;
            i = i >= n ? 0 : n - 1;
        }
        if(focusable(g->objs[i])) {
            focus_index(g, i);
            return;
        }
    }
}

void remove_from_group(lv_obj_t* obj, bool refocus) {
    lv_group_t* g = obj->group_p;
    if(g == nullptr) return;
    int32_t i = index_of(g, obj);
    obj->group_p = nullptr;
    if(i < 0) return;
    bool was_focused = g->focused == i;
    g->objs.erase(g->objs.begin() + i);
    // Keeps the same object focused: removing index 1 while index 3 has the focus makes it 2.
    if(g->focused > i) g->focused--;
    if(!was_focused) return;
    // With no focused index, focus_index finds no old object and sends no second DEFOCUSED. The
    // freeze is lifted because it would block the move.
    g->focused = -1;
    g->frozen = false;
    if(!obj->is_deleting) lv_obj_send_event(obj, LV_EVENT_DEFOCUSED, nullptr);
    if(refocus && !g->objs.empty()) {
        /* The focus moves to the object that took the removed one's place, or the last one. */
        int32_t next = i < static_cast<int32_t>(g->objs.size()) ? i : static_cast<int32_t>(g->objs.size()) - 1;
        // With A, B, C, removing a focused B focuses C at index 1; removing a focused C focuses B.
        focus_index(g, next);
    }
}

} // namespace

namespace lvgfx {

void group_obj_deleted(lv_obj_t* obj) {
    if(obj->group_p == nullptr) return;
    // While a whole branch is being deleted the focus is not passed on, since the next object
    // could be about to go as well.
    remove_from_group(obj, !ancestor_deleting(obj->parent));
}

void group_deinit_all() {
    while(groups != nullptr) lv_group_delete(groups);
}

} // namespace lvgfx

extern "C" {

lv_group_t* lv_group_create(void) {
    auto* g = lvgfx::make<lv_group_t>();
    g->next_group = groups;
    groups = g;
    return g;
}

void lv_group_delete(lv_group_t* group) {
    LV_ASSERT_NULL(group);
    // The objects stay behind without a group, so their back pointers are cleared before it is
    // freed. No focus events are sent.
    for(lv_obj_t* obj : group->objs) obj->group_p = nullptr;
    for(lv_group_t** p = &groups; *p != nullptr; p = &(*p)->next_group) {
        if(*p == group) {
            *p = group->next_group;
            break;
        }
    }
    if(default_group == group) default_group = nullptr;
    lvgfx::destroy(group);
}

void lv_group_set_default(lv_group_t* group) { default_group = group; }

lv_group_t* lv_group_get_default(void) { return default_group; }

void lv_group_add_obj(lv_group_t* group, lv_obj_t* obj) {
    LV_ASSERT_NULL(group);
    LV_ASSERT_NULL(obj);
    // Adding an object again keeps its place. One that comes from another group leaves it first,
    // and that group moves its focus on if needed.
    if(obj->group_p == group) return;
    if(obj->group_p != nullptr) remove_from_group(obj, true);
    obj->group_p = group;
    group->objs.push_back(obj);
    if(group->focused < 0 && group->objs.size() == 1) focus_index(group, 0);
}

void lv_group_remove_obj(lv_obj_t* obj) {
    LV_ASSERT_NULL(obj);
    remove_from_group(obj, true);
}

void lv_group_remove_all_objs(lv_group_t* group) {
    for(lv_obj_t* obj : group->objs) obj->group_p = nullptr;
    group->objs.clear();
    group->focused = -1;
}

void lv_group_focus_obj(lv_obj_t* obj) {
    if(obj == nullptr || obj->group_p == nullptr) return;
    lv_group_t* g = obj->group_p;
    int32_t i = index_of(g, obj);
    if(i >= 0) focus_index(g, i);
}

void lv_group_focus_next(lv_group_t* group) { focus_step(group, +1); }

void lv_group_focus_prev(lv_group_t* group) { focus_step(group, -1); }

void lv_group_set_wrap(lv_group_t* group, bool en) { group->wrap = en; }

bool lv_group_get_wrap(lv_group_t* group) { return group->wrap; }

void lv_group_focus_freeze(lv_group_t* group, bool en) { group->frozen = en; }

void lv_group_set_focus_cb(lv_group_t* group, lv_group_focus_cb_t focus_cb) { group->focus_cb = focus_cb; }

void lv_group_set_editing(lv_group_t* group, bool edit) {
    if(group->editing == edit) return;
    group->editing = edit;
    lv_obj_t* f = lv_group_get_focused(group);
    // Only the focused object is changed here; one that gets the focus later takes the state on in
    // the base class's FOCUSED handling.
    if(f != nullptr) lv_obj_set_state(f, LV_STATE_EDITED, edit);
}

bool lv_group_get_editing(const lv_group_t* group) { return group->editing; }

lv_obj_t* lv_group_get_focused(const lv_group_t* group) {
    if(group == nullptr || group->focused < 0) return nullptr;
    return group->objs[group->focused];
}

uint32_t lv_group_get_obj_count(lv_group_t* group) { return static_cast<uint32_t>(group->objs.size()); }

lv_obj_t* lv_group_get_obj_by_index(lv_group_t* group, uint32_t index) {
    return index < group->objs.size() ? group->objs[index] : nullptr;
}

int32_t lv_group_get_focused_index(const lv_group_t* group) { return group->focused; }

lv_group_t* lv_obj_get_group(const lv_obj_t* obj) { return obj->group_p; }

void lv_group_set_user_data(lv_group_t* group, void* user_data) { group->user_data = user_data; }

void* lv_group_get_user_data(const lv_group_t* group) { return group->user_data; }

} // extern "C"
