/*
 * Timers, in creation order. The handler runs each due timer once per pass; when a callback
 * creates or deletes timers the pass starts again from the head, skipping the ones that already
 * ran in it, so no list pointer outlives a callback.
 */
#include "graphics/timer.h"

#include "core/core_i.h"
#include "graphics/init.h"
#include "graphics/log.h"
#include "graphics/mem.h"
#include "graphics/os.h"

struct lv_timer_t {
    lv_timer_t* next;
    lv_timer_cb_t cb;
    void* user_data;
    uint32_t period;
    uint32_t last_run;
    int32_t repeat_count;
    uint32_t pass; /* handler pass it last ran in */
    bool paused;
    bool auto_delete;
};

namespace {

lv_timer_t* head = nullptr;
bool list_changed = false;
bool handler_running = false;
bool handler_enabled = true;
uint32_t pass_counter = 0;

/* Periodic handler: the tick after which the next timer is due. */
uint32_t periodic_last = 0;
uint32_t periodic_wait = 0;

/* Idle statistics over one-second windows. */
uint32_t idle_window_start = 0;
uint32_t busy_time = 0;
uint32_t idle_last = 100;

void wake_periodic() { periodic_wait = 0; }

uint32_t time_remaining(const lv_timer_t* t) {
    uint32_t elapsed = lv_tick_elaps(t->last_run);
    return elapsed >= t->period ? 0 : t->period - elapsed;
}

bool in_list(const lv_timer_t* t) {
    for(const lv_timer_t* p = head; p != nullptr; p = p->next)
        if(p == t) return true;
    return false;
}

/* Runs the timer when due; true when it ran. list_changed tells the caller whether the
 * callback (or the end of the repeats) created or deleted timers. */
bool exec(lv_timer_t* t) {
    if(t->paused || t->pass == pass_counter) return false;
    if(time_remaining(t) != 0) return false;
    t->pass = pass_counter;
    t->last_run = lv_tick_get();
    if(t->repeat_count > 0) t->repeat_count--;
    bool last = t->repeat_count == 0;
    list_changed = false;
    if(t->cb != nullptr) t->cb(t);
    /* The callback may have deleted the timer. */
    if(last && (!list_changed || in_list(t)) && t->repeat_count == 0) {
        if(t->auto_delete)
            lv_timer_delete(t);
        else
            t->paused = true;
    }
    return true;
}

} // namespace

namespace lvgfx {

void timer_init() {
    head = nullptr;
    handler_enabled = true;
    periodic_wait = 0;
    idle_window_start = lv_tick_get();
    busy_time = 0;
    idle_last = 100;
}

void timer_deinit() {
    while(head != nullptr) lv_timer_delete(head);
}

} // namespace lvgfx

extern "C" {

lv_timer_t* lv_timer_create(lv_timer_cb_t timer_xcb, uint32_t period, void* user_data) {
    auto* t = static_cast<lv_timer_t*>(lv_malloc_zeroed(sizeof(lv_timer_t)));
    t->cb = timer_xcb;
    t->period = period;
    t->user_data = user_data;
    t->last_run = lv_tick_get();
    t->repeat_count = LV_TIMER_REPEAT_INFINITE;
    t->auto_delete = true;
    t->pass = pass_counter;
    lv_timer_t** tail = &head;
    while(*tail != nullptr) tail = &(*tail)->next;
    *tail = t;
    list_changed = true;
    wake_periodic();
    return t;
}

lv_timer_t* lv_timer_create_basic(void) { return lv_timer_create(nullptr, 500, nullptr); }

void lv_timer_delete(lv_timer_t* timer) {
    LV_ASSERT_NULL(timer);
    for(lv_timer_t** p = &head; *p != nullptr; p = &(*p)->next) {
        if(*p == timer) {
            *p = timer->next;
            lv_free(timer);
            list_changed = true;
            return;
        }
    }
    LV_ASSERT_MSG(false, "lv_timer_delete: not a timer");
}

void lv_timer_delete_by_user_data(void* user_data) {
    if(user_data == nullptr) return;
    lv_timer_t** p = &head;
    while(*p != nullptr) {
        lv_timer_t* t = *p;
        if(t->user_data == user_data) {
            *p = t->next;
            lv_free(t);
            list_changed = true;
        } else {
            p = &t->next;
        }
    }
}

void lv_timer_pause(lv_timer_t* timer) { timer->paused = true; }

void lv_timer_resume(lv_timer_t* timer) {
    timer->paused = false;
    wake_periodic();
}

void lv_timer_set_cb(lv_timer_t* timer, lv_timer_cb_t timer_cb) { timer->cb = timer_cb; }

void lv_timer_set_period(lv_timer_t* timer, uint32_t period) {
    timer->period = period;
    wake_periodic();
}

void lv_timer_ready(lv_timer_t* timer) {
    timer->last_run = lv_tick_get() - timer->period - 1;
    /* With period 0 the subtraction lands one tick in the past as well: due either way. */
    wake_periodic();
}

void lv_timer_set_repeat_count(lv_timer_t* timer, int32_t repeat_count) { timer->repeat_count = repeat_count; }

void lv_timer_set_auto_delete(lv_timer_t* timer, bool auto_delete) { timer->auto_delete = auto_delete; }

void lv_timer_reset(lv_timer_t* timer) {
    timer->last_run = lv_tick_get();
    wake_periodic();
}

void lv_timer_set_user_data(lv_timer_t* timer, void* user_data) { timer->user_data = user_data; }

void* lv_timer_get_user_data(lv_timer_t* timer) { return timer->user_data; }

uint32_t lv_timer_get_period(const lv_timer_t* timer) { return timer->period; }

bool lv_timer_get_paused(const lv_timer_t* timer) { return timer->paused; }

lv_timer_t* lv_timer_get_next(lv_timer_t* timer) { return timer == nullptr ? head : timer->next; }

uint32_t lv_timer_handler(void) {
    if(!handler_enabled || handler_running) return 1;
    lv_lock();
    handler_running = true;
    uint32_t start = lv_tick_get();
    pass_counter++;

    bool restart;
    do {
        restart = false;
        for(lv_timer_t* t = head; t != nullptr;) {
            lv_timer_t* next = t->next;
            bool ran = exec(t);
            if(ran && list_changed) {
                restart = true;
                break;
            }
            t = next;
        }
    } while(restart);

    uint32_t wait = LV_NO_TIMER_READY;
    for(lv_timer_t* t = head; t != nullptr; t = t->next) {
        if(t->paused) continue;
        wait = LV_MIN(wait, time_remaining(t));
    }

    busy_time += lv_tick_elaps(start);
    uint32_t window = lv_tick_elaps(idle_window_start);
    if(window >= 1000) {
        idle_last = busy_time >= window ? 0 : 100 - busy_time * 100 / window;
        idle_window_start = lv_tick_get();
        busy_time = 0;
    }

    handler_running = false;
    lv_unlock();
    return wait;
}

void lv_timer_periodic_handler(void) {
    if(lv_tick_elaps(periodic_last) < periodic_wait) return;
    uint32_t wait = lv_timer_handler();
    periodic_last = lv_tick_get();
    periodic_wait = wait;
}

void lv_timer_enable(bool enable) {
    handler_enabled = enable;
    wake_periodic();
}

uint32_t lv_timer_get_idle(void) { return idle_last; }

} // extern "C"
