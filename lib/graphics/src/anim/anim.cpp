/*
 * Animations. They run from one timer (period LV_DEF_REFR_PERIOD, paused while none runs). Each
 * animation keeps the tick it last advanced at, so its value depends only on the time since it
 * started, not on how often the timer ran. Time left over at the end of a run carries into the
 * next one (playback, repeat), so repeating timelines do not drift.
 *
 * Deleting an animation while the timer walks the list only marks it; the walk frees it.
 */
#include "graphics/anim.h"

#include "core/core_i.h"
#include "graphics/init.h"
#include "graphics/log.h"
#include "graphics/mem.h"
#include "graphics/timer.h"

#include <cmath>
#include <cstring>

namespace {

// Each started animation lives in one heap node on the list at head. lv_anim_start copies the
// caller's settings into a node; anim_timer_cb then hands each live node its elapsed ms, advance
// turns that time into a value through the path callback, and run_ended sets up the next run or
// marks the node deleted. While walking is set, remove_node only marks nodes, so the walk can
// still follow their next links. Code that adds or removes nodes calls update_timer_state
// afterwards, because the timer has to run exactly while live nodes exist.
struct AnimNode {
    lv_anim_t anim; /* first: the public pointer is the node */
    AnimNode* next;
    bool deleted;
    // Value of pass_counter when the node was last advanced or was created; an equal value makes
    // the walk skip it.
    uint32_t pass;
};

AnimNode* head = nullptr;
lv_timer_t* anim_timer = nullptr;
bool walking = false;
uint32_t pass_counter = 0;


// p points at the link rather than the node, so removing the head needs no special case. A node
// that is not in the list is left alone.
void unlink_and_free(AnimNode* n) {
    for(AnimNode** p = &head; *p != nullptr; p = &(*p)->next) {
        if(*p == n) {
            *p = n->next;
            lv_free(n);
            return;
        }
    }
}

// Frees the marked nodes without calling deleted_cb, which was already called when they were
// marked. p stays put after a removal, so neighbouring marked nodes are caught too.
void sweep() {
    AnimNode** p = &head;
    while(*p != nullptr) {
        AnimNode* n = *p;
        if(n->deleted) {
            *p = n->next;
            lv_free(n);
        } else {
            p = &n->next;
        }
    }
}

void update_timer_state() {
    if(anim_timer == nullptr) return;
    bool any = false;
    for(AnimNode* n = head; n != nullptr; n = n->next)
        if(!n->deleted) any = true;
    if(any) {
        // Only a paused timer is restarted: resetting a running one would put off the animations
        // already under way each time another starts.
        if(lv_timer_get_paused(anim_timer)) {
            lv_timer_resume(anim_timer);
            // Resuming keeps the old last run, which may be long past; the reset makes the first
            // pass come a full period from now.
            lv_timer_reset(anim_timer);
        }
    } else {
        lv_timer_pause(anim_timer);
    }
}

/* Marks n deleted, tells its owner, and frees it unless the timer is walking the list. */
void remove_node(AnimNode* n) {
    if(n->deleted) return;
    // Set before the callback, so a deleted_cb that deletes the same animation again returns at
    // the check above and is not called twice. The node is freed only after the callback has used
    // it.
    n->deleted = true;
    if(n->anim.deleted_cb != nullptr) n->anim.deleted_cb(&n->anim);
    if(!walking) unlink_and_free(n);
}

void apply_value(lv_anim_t* a, int32_t v) {
    // An unchanged value is not sent again, so slow animations do not call their setters on each
    // pass. lv_anim_init sets current_value to INT32_MIN so that an ordinary first value counts as
    // a change.
    if(v == a->current_value) return;
    a->current_value = v;
    if(a->exec_cb != nullptr) a->exec_cb(a->var, v);
    if(a->custom_exec_cb != nullptr) a->custom_exec_cb(a, v);
}

int32_t path_value(const lv_anim_t* a) {
    lv_anim_path_cb_t path = a->path_cb != nullptr ? a->path_cb : lv_anim_path_linear;
    return path(a);
}

/* The end of a forward or backward run: sets up the next run or finishes; true when finished. */
bool run_ended(AnimNode* n, int32_t leftover) {
    lv_anim_t* a = &n->anim;
    // A forward run and its playback count as one repeat, so the count drops at the end of the
    // forward run only. With a count of 1 and a playback it reaches 0 here, yet the animation
    // finishes only when the backward run ends.
    if(!a->playback_now && a->repeat_cnt > 0 && a->repeat_cnt != LV_ANIM_REPEAT_INFINITE) a->repeat_cnt--;
    if(a->repeat_cnt == 0 && (a->playback_duration == 0 || a->playback_now)) {
        n->deleted = true;
        if(a->completed_cb != nullptr) a->completed_cb(a);
        if(a->deleted_cb != nullptr) a->deleted_cb(a);
        return true;
    }
    // A negative act_time is a wait: advance applies nothing until it climbs back to 0.
    a->act_time = -static_cast<int32_t>(a->repeat_delay);
    if(a->playback_duration != 0) {
        if(!a->playback_now) a->act_time = -static_cast<int32_t>(a->playback_delay);
        a->playback_now = !a->playback_now;
        // Playback is an ordinary run with its ends and durations exchanged, so the path functions
        // need no notion of direction. The next exchange restores the forward run.
        int32_t tmp = a->start_value;
        a->start_value = a->end_value;
        a->end_value = tmp;
        uint32_t d = static_cast<uint32_t>(a->duration);
        a->duration = static_cast<int32_t>(a->playback_duration);
        a->playback_duration = d;
    }
    // If a 500 ms run is seen at 520, the 20 ms left over go to the next run: it begins at 20, or
    // at -80 after a 100 ms delay.
    a->act_time += leftover;
    return false;
}

/* Moves the animation on by elapsed ms, through as many run ends as fall inside. */
void advance(AnimNode* n, uint32_t elapsed) {
    lv_anim_t* a = &n->anim;
    a->act_time += static_cast<int32_t>(elapsed);
    /* A cycle of zero length would end again and again: one step a pass is enough. */
    for(int guard = 0; guard < 64 && !n->deleted; guard++) {
        if(a->act_time < 0) return;
        if(!a->start_cb_called) {
            a->start_cb_called = 1;
            if(a->get_value_cb != nullptr) {
                // Makes the range relative to the value found now: 0..100 with a current value of
                // 40 becomes 40..140. If lv_anim_start has already shifted it, only a change since
                // then is added.
                int32_t shift = a->get_value_cb(a) - a->start_value;
                a->start_value += shift;
                a->end_value += shift;
            }
            if(a->start_cb != nullptr) a->start_cb(a);
            if(n->deleted) return;
        }
        int32_t over = a->act_time - a->duration;
        int32_t saved = a->act_time;
        // A late pass must land exactly on the end value, so the path callback gets the duration,
        // not the overshot time.
        if(over > 0) a->act_time = a->duration;
        apply_value(a, path_value(a));
        a->act_time = saved;
        if(n->deleted || over < 0) return;
        // Kept because run_ended may exchange the durations; the check below needs both the run
        // that ended and the one that follows.
        int32_t ended_duration = a->duration;
        if(run_ended(n, over)) return;
        if(ended_duration == 0 && a->duration == 0 && a->act_time >= 0) return;
    }
}

void anim_timer_cb(lv_timer_t*) {
    pass_counter++;
    bool outer = !walking;
    walking = true;
    for(AnimNode* n = head; n != nullptr; n = n->next) {
        if(n->deleted || n->pass == pass_counter) continue;
        n->pass = pass_counter;
        uint32_t now = lv_tick_get();
        // Unsigned subtraction stays right when the tick wraps: from 0xFFFFFFF0 to 0x10 gives 32
        // ms.
        uint32_t elapsed = now - n->anim.last_timer_run;
        n->anim.last_timer_run = now;
        advance(n, elapsed);
    }
    // Only the outermost pass sweeps; a nested one would free nodes that the outer loop still
    // stands on.
    if(outer) {
        walking = false;
        sweep();
    }
    update_timer_state();
}

int32_t bezier_path(const lv_anim_t* a, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    int32_t t = lv_map(a->act_time, 0, a->duration, 0, LV_BEZIER_VAL_MAX);
    int32_t step = lv_cubic_bezier(t, x1, y1, x2, y2);
    // Widened to 64 bits because the curve step times a large value range overflows 32 bits. The
    // step may exceed the full scale, which is how overshoot passes the end value.
    int64_t v = static_cast<int64_t>(step) * (static_cast<int64_t>(a->end_value) - a->start_value);
    return static_cast<int32_t>((v >> LV_BEZIER_VAL_SHIFT) + a->start_value);
}

} // namespace

namespace lvgfx {

void anim_init() {
    head = nullptr;
    anim_timer = lv_timer_create(anim_timer_cb, LV_DEF_REFR_PERIOD, nullptr);
    lv_timer_pause(anim_timer);
}

void anim_deinit() {
    // Must come before the timer is deleted, since it ends by pausing anim_timer.
    lv_anim_delete_all();
    if(anim_timer != nullptr) lv_timer_delete(anim_timer);
    anim_timer = nullptr;
}

} // namespace lvgfx

extern "C" {

void lv_anim_init(lv_anim_t* a) {
    std::memset(a, 0, sizeof(*a));
    a->duration = 500;
    a->start_value = 0;
    a->end_value = 100;
    a->current_value = INT32_MIN;
    a->repeat_cnt = 1;
    a->path_cb = lv_anim_path_linear;
    a->early_apply = 1;
}

lv_anim_t* lv_anim_start(const lv_anim_t* a) {
    LV_ASSERT_NULL(a);
    /* One animation per var and callback: the new one replaces the old. */
    if(a->exec_cb != nullptr) lv_anim_delete(a->var, a->exec_cb);
    auto* n = static_cast<AnimNode*>(lv_malloc_zeroed(sizeof(AnimNode)));
    // The settings are copied, so the caller's record may be a local variable. The pointer
    // returned refers to the copy and is valid only until the animation is removed.
    n->anim = *a;
    n->pass = pass_counter; /* not advanced by a pass already under way */
    lv_anim_t* na = &n->anim;
    na->last_timer_run = lv_tick_get();
    na->start_cb_called = 0;
    na->playback_now = 0;
    AnimNode** tail = &head;
    while(*tail != nullptr) tail = &(*tail)->next;
    *tail = n;
    if(na->early_apply) {
        if(na->get_value_cb != nullptr) {
            int32_t shift = na->get_value_cb(na) - na->start_value;
            na->start_value += shift;
            na->end_value += shift;
        }
        // Sends the start value at once, even when a start delay is still to pass.
        apply_value(na, na->start_value);
    }
    update_timer_state();
    return n->deleted ? nullptr : na;
}

// A null var or a null exec_cb matches anything, so passing null for both removes all animations.
bool lv_anim_delete(void* var, lv_anim_exec_xcb_t exec_cb) {
    bool deleted = false;
    AnimNode* n = head;
    while(n != nullptr) {
        // Read first, because remove_node frees the node when no walk is under way.
        AnimNode* next = n->next;
        if(!n->deleted && (var == nullptr || n->anim.var == var) && (exec_cb == nullptr || n->anim.exec_cb == exec_cb)) {
            remove_node(n);
            deleted = true;
        }
        n = next;
    }
    if(deleted) update_timer_state();
    return deleted;
}

// Only the var of a is used for matching, so a need not be a started animation.
bool lv_anim_custom_delete(lv_anim_t* a, lv_anim_custom_exec_cb_t exec_cb) {
    bool deleted = false;
    AnimNode* n = head;
    while(n != nullptr) {
        AnimNode* next = n->next;
        if(!n->deleted && (a == nullptr || n->anim.var == a->var) &&
           (exec_cb == nullptr || n->anim.custom_exec_cb == exec_cb)) {
            remove_node(n);
            deleted = true;
        }
        n = next;
    }
    if(deleted) update_timer_state();
    return deleted;
}

void lv_anim_delete_all(void) {
    while(head != nullptr) {
        AnimNode* n = head;
        // Unlinked before its callback runs; an animation started by that callback joins the list
        // and is removed by this same loop.
        head = n->next;
        if(!n->deleted && n->anim.deleted_cb != nullptr) n->anim.deleted_cb(&n->anim);
        lv_free(n);
    }
    update_timer_state();
}

// Unlike in lv_anim_delete, a null var here matches only animations whose var is null.
lv_anim_t* lv_anim_get(void* var, lv_anim_exec_xcb_t exec_cb) {
    for(AnimNode* n = head; n != nullptr; n = n->next)
        if(!n->deleted && n->anim.var == var && (exec_cb == nullptr || n->anim.exec_cb == exec_cb)) return &n->anim;
    return nullptr;
}

// Counts animations still waiting out a delay as well.
uint16_t lv_anim_count_running(void) {
    uint16_t cnt = 0;
    for(AnimNode* n = head; n != nullptr; n = n->next)
        if(!n->deleted) cnt++;
    return cnt;
}

uint32_t lv_anim_get_playtime(const lv_anim_t* a) {
    if(a->repeat_cnt == LV_ANIM_REPEAT_INFINITE) return LV_ANIM_PLAYTIME_INFINITE;
    uint32_t one = static_cast<uint32_t>(a->duration);
    if(a->playback_duration != 0) one += a->playback_delay + a->playback_duration;
    uint32_t repeats = a->repeat_cnt == 0 ? 1 : a->repeat_cnt;
    // The repeat delay falls only between cycles: 500 ms forward, 100 delay, 300 back, 3 repeats
    // and a repeat delay of 200 give 900 * 3 + 200 * 2 = 3100 ms. The start delay is not included.
    return one * repeats + a->repeat_delay * (repeats - 1);
}

uint32_t lv_anim_speed_to_time(uint32_t speed, int32_t start, int32_t end) {
    if(speed == 0) return 0;
    uint64_t dist = static_cast<uint64_t>(LV_ABS(static_cast<int64_t>(end) - start));
    // Speed is in units per second: 300 units at speed 200 take 1500 ms. A result of 0 is raised
    // to 1, also when start equals end.
    uint32_t t = static_cast<uint32_t>(dist * 1000u / speed);
    return t == 0 ? 1 : t;
}

lv_timer_t* lv_anim_get_timer(void) { return anim_timer; }

int32_t lv_anim_path_linear(const lv_anim_t* a) {
    // Also keeps a zero duration away from the division below.
    if(a->duration <= 0 || a->act_time >= a->duration) return a->end_value;
    if(a->act_time <= 0) return a->start_value;
    int64_t diff = static_cast<int64_t>(a->end_value) - a->start_value;
    return static_cast<int32_t>(a->start_value + diff * a->act_time / a->duration);
}

int32_t lv_anim_path_ease_in(const lv_anim_t* a) { return bezier_path(a, 430, 0, 1024, 1024); }
int32_t lv_anim_path_ease_out(const lv_anim_t* a) { return bezier_path(a, 0, 0, 594, 1024); }
int32_t lv_anim_path_ease_in_out(const lv_anim_t* a) { return bezier_path(a, 430, 0, 594, 1024); }
int32_t lv_anim_path_overshoot(const lv_anim_t* a) { return bezier_path(a, 341, 0, 683, 1331); }

int32_t lv_anim_path_bounce(const lv_anim_t* a) {
    /* Falls to the end value, then two bounces of a third and a ninth of the distance. */
    int32_t t = lv_map(a->act_time, 0, a->duration, 0, LV_ANIM_RESOLUTION);
    int32_t diff = a->end_value - a->start_value;
    int32_t dist;
    if(t < 512) {
        dist = lv_cubic_bezier(t * 2, 430, 0, 1024, 1024);
        return a->start_value + static_cast<int32_t>(static_cast<int64_t>(dist) * diff / 1024);
    }
    // Rescales either bounce to 0..1024. From 0 to 900, t = 672 gives seg 512, the top of the
    // first bounce: up is 1024, height 300 and the value 600. At both ends of a bounce up is 0,
    // which gives the end value.
    int32_t seg = t < 832 ? (t - 512) * 1024 / 320 : (t - 832) * 1024 / 192;
    int32_t height = t < 832 ? diff / 3 : diff / 9;
    /* Up and down: a parabola over the segment. */
    int64_t s = seg;
    int32_t up = static_cast<int32_t>(4 * s * (1024 - s) / 1024);
    return a->end_value - static_cast<int32_t>(static_cast<int64_t>(up) * height / 1024);
}

int32_t lv_anim_path_step(const lv_anim_t* a) { return a->act_time >= a->duration ? a->end_value : a->start_value; }

// The parameters use the scale where 1024 is 1.0; x1 and x2 must lie in 0..1024 for the search in
// lv_cubic_bezier to hold.
int32_t lv_anim_path_custom_bezier3(const lv_anim_t* a) {
    const lv_anim_bezier3_para_t& p = a->parameter.bezier3;
    return bezier_path(a, p.x1, p.y1, p.x2, p.y2);
}

int32_t lv_cubic_bezier(int32_t x, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    if(x <= 0) return 0;
    if(x >= LV_BEZIER_VAL_MAX) return LV_BEZIER_VAL_MAX;
    const double fx = x / 1024.0, cx1 = x1 / 1024.0, cx2 = x2 / 1024.0, cy1 = y1 / 1024.0, cy2 = y2 / 1024.0;
    // One coordinate of a cubic curve whose end points are fixed at 0 and 1; it serves for x in
    // the search and for y in the result.
    auto bez = [](double t, double p1, double p2) {
        double u = 1.0 - t;
        return 3.0 * u * u * t * p1 + 3.0 * u * t * t * p2 + t * t * t;
    };
    /* x(t) rises monotonically for control x in 0..1: bisection finds t. */
    double lo = 0.0, hi = 1.0, t = fx;
    // Forty halvings narrow t far below the 1/1024 step of the result.
    for(int i = 0; i < 40; i++) {
        t = (lo + hi) / 2.0;
        if(bez(t, cx1, cx2) < fx)
            lo = t;
        else
            hi = t;
    }
    return static_cast<int32_t>(std::lround(bez(t, cy1, cy2) * 1024.0));
}

int32_t lv_map(int32_t x, int32_t min_in, int32_t max_in, int32_t min_out, int32_t max_out) {
    // The input range may run downwards, so both directions are clamped. Equal ends always return
    // in these checks, so delta_in is never 0. For example, 5 in 10..0 mapped to 0..100 gives -5 *
    // 100 / -10 = 50.
    if(max_in >= min_in && x >= max_in) return max_out;
    if(max_in >= min_in && x <= min_in) return min_out;
    if(max_in <= min_in && x <= max_in) return max_out;
    if(max_in <= min_in && x >= min_in) return min_out;
    int64_t delta_in = static_cast<int64_t>(max_in) - min_in;
    int64_t delta_out = static_cast<int64_t>(max_out) - min_out;
    return static_cast<int32_t>((static_cast<int64_t>(x) - min_in) * delta_out / delta_in + min_out);
}

} // extern "C"
