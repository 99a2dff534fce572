/*
 * Event dispatch. Events in flight form a stack (lv_event_t.prev); deleting an object flags every
 * event on the stack aimed at it, so the dispatch stops and reports LV_RESULT_INVALID instead of
 * touching freed memory. Callbacks removed while their list is walked are only marked, and the
 * list is compacted when nothing walks it any more.
 */
#include "core/core_i.h"
#include "graphics/log.h"
#include "graphics/mem.h"

// Stores callbacks in per-owner arrays and carries an event through the objects that should see
// it. lv_obj_send_event puts the event on the stack headed by event_head, send_core gives it to
// one object, and a loop repeats that for the parents while the event bubbles. The event_list
// functions take an EventList, a pair of references into the owner, so what they write changes the
// owner directly. Each push must be matched by a pop in reverse order, as event_pop does not check
// that its event is on top.
struct lv_event_dsc_t : lvgfx::EventDsc {};

namespace {

lv_event_t* event_head = nullptr;

/* Whether some event in flight is walking the callbacks of owner. */
bool owner_busy(void* owner) {
    // Only current_target counts: once an event has bubbled from a child to its parent, the
    // child's list is no longer being walked for it.
    for(lv_event_t* e = event_head; e != nullptr; e = e->prev)
        if(e->current_target == owner) return true;
    return false;
}

lv_obj_t* obj_of(lv_event_t* e) { return static_cast<lv_obj_t*>(e->current_target); }

} // namespace

namespace lvgfx {

lv_event_t* event_current() { return event_head; }

void event_push(lv_event_t* e) {
    e->prev = event_head;
    event_head = e;
}

void event_pop(lv_event_t* e) { event_head = e->prev; }

void event_mark_deleted(void* target) {
    // The whole stack is searched, as an outer event may aim at the same object as the inner one.
    // Both targets are compared: an event sent to a child and now running on its parent ends when
    // either is deleted.
    for(lv_event_t* e = event_head; e != nullptr; e = e->prev)
        if(e->current_target == target || e->original_target == target) e->deleted = 1;
}

lv_event_dsc_t* event_list_add(EventList list, lv_event_cb_t cb, lv_event_code_t filter, void* user_data) {
    // Each entry has its own allocation, so the handle returned here and an entry whose callback
    // is running stay valid when the realloc below moves the pointer array.
    auto* dsc = static_cast<lv_event_dsc_t*>(lv_malloc_zeroed(sizeof(lv_event_dsc_t)));
    dsc->cb = cb;
    dsc->user_data = user_data;
    dsc->filter = filter;
    list.dsc = static_cast<lv_event_dsc_t**>(lv_realloc(list.dsc, (list.cnt + 1) * sizeof(lv_event_dsc_t*)));
    list.dsc[list.cnt++] = dsc;
    return dsc;
}

void event_list_compact(EventList list, void* owner) {
    if(owner_busy(owner)) return;
    // Kept entries slide down in order: with A, B (removed), C, A stays at 0, C moves to 1 and the
    // count becomes 2.
    uint32_t w = 0;
    for(uint32_t r = 0; r < list.cnt; r++) {
        if(list.dsc[r]->removed)
            lv_free(list.dsc[r]);
        else
            list.dsc[w++] = list.dsc[r];
    }
    list.cnt = w;
    if(w == 0) {
        lv_free(list.dsc);
        list.dsc = nullptr;
    }
}

bool event_list_remove_at(EventList list, void* owner, uint32_t index) {
    uint32_t live = 0;
    for(uint32_t i = 0; i < list.cnt; i++) {
        if(list.dsc[i]->removed) continue;
        // The index counts entries not marked as removed, as in lv_obj_get_event_dsc: with A, B
        // (removed), C, index 1 means C.
        if(live++ == index) {
            list.dsc[i]->removed = true;
            event_list_compact(list, owner);
            return true;
        }
    }
    return false;
}

uint32_t event_list_remove_matching(EventList list, void* owner, lv_event_cb_t cb, bool match_user_data, void* user_data,
                                    bool first_only) {
    uint32_t n = 0;
    for(uint32_t i = 0; i < list.cnt; i++) {
        lv_event_dsc_t* d = list.dsc[i];
        // A null cb matches every callback. User data needs its own switch because null is a value
        // one can ask for.
        if(d->removed || (cb != nullptr && d->cb != cb) || (match_user_data && d->user_data != user_data)) continue;
        d->removed = true;
        n++;
        if(first_only) break;
    }
    if(n > 0) event_list_compact(list, owner);
    return n;
}

// Frees at once, without asking whether the owner is busy. A walk in progress must therefore have
// had its event flagged as deleted, which makes event_list_run return before it reads the list
// again.
void event_list_free(EventList list) {
    for(uint32_t i = 0; i < list.cnt; i++) lv_free(list.dsc[i]);
    lv_free(list.dsc);
    list.dsc = nullptr;
    list.cnt = 0;
}

bool event_list_run(EventList list, void* owner, lv_event_t* e, bool preprocess) {
    /* Callbacks added during the walk are not run for this event. */
    uint32_t cnt = list.cnt;
    for(uint32_t i = 0; i < cnt && i < list.cnt; i++) {
        // Read through the owner's reference on each turn, because a callback may add another one
        // and move the array.
        lv_event_dsc_t* d = list.dsc[i];
        if(d->removed) continue;
        bool is_pre = (d->filter & LV_EVENT_PREPROCESS) != 0;
        if(is_pre != preprocess) continue;
        uint32_t code = d->filter & ~static_cast<uint32_t>(LV_EVENT_PREPROCESS);
        if(code != LV_EVENT_ALL && code != static_cast<uint32_t>(e->code)) continue;
        e->user_data = d->user_data;
        d->cb(e);
        // Tested before anything else, since list refers to fields inside the owner, which may be
        // gone. A stop leaves the owner alive, so it still returns true.
        if(e->deleted) return false;
        if(e->stop_processing) break;
    }
    (void)owner;
    return true;
}

} // namespace lvgfx

using lvgfx::EventList;

namespace {

EventList obj_list(lv_obj_t* obj) { return EventList{obj->event_dsc, obj->event_cnt}; }

/* One object's share of an event: preprocess callbacks, the class chain, the other callbacks. */
lv_result_t send_core(lv_event_t* e) {
    lv_obj_t* obj = obj_of(e);
    if(!lvgfx::event_list_run(obj_list(obj), obj, e, true)) return LV_RESULT_INVALID;
    // A preprocess callback that stops processing keeps the class handler and the ordinary
    // callbacks from running; that is no failure, so the result stays OK.
    if(!e->stop_processing) {
        if(lv_obj_event_base(nullptr, e) != LV_RESULT_OK) return LV_RESULT_INVALID;
        if(!e->stop_processing && !lvgfx::event_list_run(obj_list(obj), obj, e, false)) return LV_RESULT_INVALID;
    }
    return LV_RESULT_OK;
}

} // namespace

extern "C" {

lv_event_code_t lv_event_get_code(lv_event_t* e) {
    return static_cast<lv_event_code_t>(e->code & ~static_cast<uint32_t>(LV_EVENT_PREPROCESS));
}
void* lv_event_get_target(lv_event_t* e) { return e->original_target; }
void* lv_event_get_current_target(lv_event_t* e) { return e->current_target; }
lv_obj_t* lv_event_get_target_obj(lv_event_t* e) { return static_cast<lv_obj_t*>(e->original_target); }
lv_obj_t* lv_event_get_current_target_obj(lv_event_t* e) { return static_cast<lv_obj_t*>(e->current_target); }
void* lv_event_get_user_data(lv_event_t* e) { return e->user_data; }
void* lv_event_get_param(lv_event_t* e) { return e->param; }
// Ends the current object's share only: the flag is cleared before a parent gets the event,
// whereas stop_bubbling stays set.
void lv_event_stop_processing(lv_event_t* e) { e->stop_processing = 1; }
void lv_event_stop_bubbling(lv_event_t* e) { e->stop_bubbling = 1; }

lv_layer_t* lv_event_get_layer(lv_event_t* e) {
    switch(lv_event_get_code(e)) {
        case LV_EVENT_DRAW_MAIN_BEGIN:
        case LV_EVENT_DRAW_MAIN:
        case LV_EVENT_DRAW_MAIN_END:
        case LV_EVENT_DRAW_POST_BEGIN:
        case LV_EVENT_DRAW_POST:
        case LV_EVENT_DRAW_POST_END: return static_cast<lv_layer_t*>(e->param);
        default: return nullptr;
    }
}

lv_anim_t* lv_event_get_scroll_anim(lv_event_t* e) {
    return lv_event_get_code(e) == LV_EVENT_SCROLL_BEGIN ? static_cast<lv_anim_t*>(e->param) : nullptr;
}

lv_point_t* lv_event_get_self_size_info(lv_event_t* e) {
    return lv_event_get_code(e) == LV_EVENT_GET_SELF_SIZE ? static_cast<lv_point_t*>(e->param) : nullptr;
}

lv_event_dsc_t* lv_obj_add_event_cb(lv_obj_t* obj, lv_event_cb_t event_cb, lv_event_code_t filter, void* user_data) {
    LV_ASSERT_NULL(obj);
    LV_ASSERT_NULL(event_cb);
    return lvgfx::event_list_add(obj_list(obj), event_cb, filter, user_data);
}

uint32_t lv_obj_get_event_count(lv_obj_t* obj) {
    uint32_t n = 0;
    for(uint32_t i = 0; i < obj->event_cnt; i++)
        if(!obj->event_dsc[i]->removed) n++;
    return n;
}

lv_event_dsc_t* lv_obj_get_event_dsc(lv_obj_t* obj, uint32_t index) {
    uint32_t live = 0;
    for(uint32_t i = 0; i < obj->event_cnt; i++) {
        if(obj->event_dsc[i]->removed) continue;
        if(live++ == index) return obj->event_dsc[i];
    }
    return nullptr;
}

bool lv_obj_remove_event(lv_obj_t* obj, uint32_t index) { return lvgfx::event_list_remove_at(obj_list(obj), obj, index); }

bool lv_obj_remove_event_cb(lv_obj_t* obj, lv_event_cb_t event_cb) {
    return lvgfx::event_list_remove_matching(obj_list(obj), obj, event_cb, false, nullptr, true) > 0;
}

bool lv_obj_remove_event_dsc(lv_obj_t* obj, lv_event_dsc_t* dsc) {
    for(uint32_t i = 0; i < obj->event_cnt; i++) {
        // dsc is dereferenced only after it has been found in this object's list, so an unknown
        // handle just gives false.
        if(obj->event_dsc[i] == dsc && !dsc->removed) {
            dsc->removed = true;
            lvgfx::event_list_compact(obj_list(obj), obj);
            return true;
        }
    }
    return false;
}

uint32_t lv_obj_remove_event_cb_with_user_data(lv_obj_t* obj, lv_event_cb_t event_cb, void* user_data) {
    return lvgfx::event_list_remove_matching(obj_list(obj), obj, event_cb, true, user_data, false);
}

lv_event_cb_t lv_event_dsc_get_cb(lv_event_dsc_t* dsc) { return dsc->cb; }
void* lv_event_dsc_get_user_data(lv_event_dsc_t* dsc) { return dsc->user_data; }

lv_result_t lv_obj_send_event(lv_obj_t* obj, lv_event_code_t event_code, void* param) {
    LV_ASSERT_NULL(obj);
    lv_event_t e{};
    e.current_target = obj;
    e.original_target = obj;
    e.code = event_code;
    e.param = param;
    lvgfx::event_push(&e);
    lv_result_t res = send_core(&e);
    /* Bubbling: the parents see the event too, with the same original target. */
    while(res == LV_RESULT_OK && !e.stop_bubbling && lv_obj_has_flag(obj_of(&e), LV_OBJ_FLAG_EVENT_BUBBLE) &&
          obj_of(&e)->parent != nullptr) {
        // The bubble flag is tested on the current object at each step: if a button has it and its
        // panel does not, both get the event and the panel's parent does not.
        e.current_target = obj_of(&e)->parent;
        e.stop_processing = 0;
        res = send_core(&e);
    }
    // Must come before the compaction, which would otherwise find this event and take obj for
    // busy. After a deletion obj may be freed, so the next line returns without touching it.
    lvgfx::event_pop(&e);
    if(e.deleted) return LV_RESULT_INVALID;
    lvgfx::event_list_compact(obj_list(obj), obj);
    return res;
}

lv_result_t lv_obj_event_base(const lv_obj_class_t* class_p, lv_event_t* e) {
    // Null starts at the object's own class; a class handler passes its own class to hand the
    // event to the nearest ancestor with a handler. A chain without one counts as success.
    const lv_obj_class_t* base = class_p != nullptr ? class_p->base_class : obj_of(e)->class_p;
    while(base != nullptr && base->event_cb == nullptr) base = base->base_class;
    if(base == nullptr) return LV_RESULT_OK;
    base->event_cb(base, e);
    return e->deleted ? LV_RESULT_INVALID : LV_RESULT_OK;
}

} // extern "C"
