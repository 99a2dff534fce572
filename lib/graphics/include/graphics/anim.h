/*
 * Animations: a value moves from start to end over a duration along a path, and a callback
 * applies each value. Animations run from one library timer (the animation timer, every tick
 * the handler runs), so their values follow the tick exactly.
 *
 * Timeline of one run: delay (act_time < 0), forward (duration), then, with playback, a playback
 * delay and the way back (playback duration); then repeats (each after repeat delay) until the
 * repeat count is used up; then completed_cb, and the animation is deleted.
 *
 * The linear path interpolates exactly: start + (end - start) * t / duration, truncated. The eased
 * paths are cubic Beziers (ease in 0.42,0 1,1; ease out 0,0 0.58,1; ease in-out 0.42,0 0.58,1) in
 * 1/1024 steps; custom Bezier paths may leave 0..1 (overshoot) and the value then goes past the
 * end value. The time left at the end of a run carries into the next: values depend only on the
 * time since the start, not on how often the animation timer ran.
 */
#pragma once

#include "graphics/types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LV_ANIM_REPEAT_INFINITE 0xFFFFFFFFu
#define LV_ANIM_PLAYTIME_INFINITE 0xFFFFFFFFu
#define LV_BEZIER_VAL_SHIFT 10
#define LV_BEZIER_VAL_MAX (1 << LV_BEZIER_VAL_SHIFT)
#define LV_BEZIER_VAL_FLOAT(f) ((int32_t)((f) * LV_BEZIER_VAL_MAX))

typedef int32_t (*lv_anim_path_cb_t)(const lv_anim_t* a);
typedef void (*lv_anim_exec_xcb_t)(void* var, int32_t value);
typedef void (*lv_anim_custom_exec_cb_t)(lv_anim_t* a, int32_t value);
typedef void (*lv_anim_completed_cb_t)(lv_anim_t* a);
typedef void (*lv_anim_start_cb_t)(lv_anim_t* a);
typedef void (*lv_anim_deleted_cb_t)(lv_anim_t* a);
typedef int32_t (*lv_anim_get_value_cb_t)(lv_anim_t* a);

/* Control points of a cubic-Bezier path, in 1/LV_BEZIER_VAL_MAX; (0,0) and (1,1) are implied. */
typedef struct {
    int16_t x1;
    int16_t y1;
    int16_t x2;
    int16_t y2;
} lv_anim_bezier3_para_t;

/* Filled with lv_anim_init and the setters, then copied by lv_anim_start. */
struct lv_anim_t {
    void* var;
    lv_anim_exec_xcb_t exec_cb;
    lv_anim_custom_exec_cb_t custom_exec_cb;
    lv_anim_start_cb_t start_cb;
    lv_anim_completed_cb_t completed_cb;
    lv_anim_deleted_cb_t deleted_cb;
    lv_anim_get_value_cb_t get_value_cb;
    void* user_data;
    lv_anim_path_cb_t path_cb;
    int32_t start_value;
    int32_t current_value;
    int32_t end_value;
    int32_t duration;          /* ms of one forward run */
    int32_t act_time;          /* ms into the current run; negative while waiting */
    uint32_t playback_delay;
    uint32_t playback_duration;
    uint32_t repeat_delay;
    uint32_t repeat_cnt;       /* runs in all (1: once); LV_ANIM_REPEAT_INFINITE */
    union {
        lv_anim_bezier3_para_t bezier3;
    } parameter;
    uint32_t last_timer_run;
    uint8_t playback_now : 1;  /* running the way back */
    uint8_t run_round : 1;     /* flips every animation-timer pass: each runs once a pass */
    uint8_t start_cb_called : 1;
    uint8_t early_apply : 1;   /* apply the start value at once, even with a delay */
};

void lv_anim_init(lv_anim_t* a);
static inline void lv_anim_set_var(lv_anim_t* a, void* var) { a->var = var; }
static inline void lv_anim_set_exec_cb(lv_anim_t* a, lv_anim_exec_xcb_t exec_cb) { a->exec_cb = exec_cb; }
static inline void lv_anim_set_custom_exec_cb(lv_anim_t* a, lv_anim_custom_exec_cb_t cb) { a->custom_exec_cb = cb; }
static inline void lv_anim_set_duration(lv_anim_t* a, uint32_t ms) { a->duration = (int32_t)ms; }
static inline void lv_anim_set_time(lv_anim_t* a, uint32_t ms) { a->duration = (int32_t)ms; }
static inline void lv_anim_set_delay(lv_anim_t* a, uint32_t ms) { a->act_time = -(int32_t)ms; }
static inline void lv_anim_set_values(lv_anim_t* a, int32_t start, int32_t end) {
    a->start_value = start;
    a->current_value = INT32_MIN; /* nothing applied yet */
    a->end_value = end;
}
static inline void lv_anim_set_path_cb(lv_anim_t* a, lv_anim_path_cb_t path_cb) { a->path_cb = path_cb; }
static inline void lv_anim_set_start_cb(lv_anim_t* a, lv_anim_start_cb_t cb) { a->start_cb = cb; }
static inline void lv_anim_set_completed_cb(lv_anim_t* a, lv_anim_completed_cb_t cb) { a->completed_cb = cb; }
static inline void lv_anim_set_deleted_cb(lv_anim_t* a, lv_anim_deleted_cb_t cb) { a->deleted_cb = cb; }
static inline void lv_anim_set_get_value_cb(lv_anim_t* a, lv_anim_get_value_cb_t cb) { a->get_value_cb = cb; }
static inline void lv_anim_set_playback_duration(lv_anim_t* a, uint32_t ms) { a->playback_duration = ms; }
static inline void lv_anim_set_playback_time(lv_anim_t* a, uint32_t ms) { a->playback_duration = ms; }
static inline void lv_anim_set_playback_delay(lv_anim_t* a, uint32_t ms) { a->playback_delay = ms; }
static inline void lv_anim_set_repeat_count(lv_anim_t* a, uint32_t cnt) { a->repeat_cnt = cnt; }
static inline void lv_anim_set_repeat_delay(lv_anim_t* a, uint32_t ms) { a->repeat_delay = ms; }
static inline void lv_anim_set_early_apply(lv_anim_t* a, bool en) { a->early_apply = en ? 1 : 0; }
static inline void lv_anim_set_user_data(lv_anim_t* a, void* user_data) { a->user_data = user_data; }
static inline void* lv_anim_get_user_data(const lv_anim_t* a) { return a->user_data; }
static inline void lv_anim_set_bezier3_param(lv_anim_t* a, int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
    a->parameter.bezier3.x1 = x1;
    a->parameter.bezier3.y1 = y1;
    a->parameter.bezier3.x2 = x2;
    a->parameter.bezier3.y2 = y2;
}
static inline uint32_t lv_anim_get_delay(const lv_anim_t* a) { return a->act_time < 0 ? (uint32_t)-a->act_time : 0; }
static inline void* lv_anim_get_var(const lv_anim_t* a) { return a->var; }

/* Copies the animation into the running list and returns the running copy. An animation of the
 * same var and exec callback that is already running is deleted first. */
lv_anim_t* lv_anim_start(const lv_anim_t* a);
/* Deletes the running animations of var (NULL: of any var) with exec_cb (NULL: any callback);
 * true when one was deleted. deleted_cb runs; completed_cb does not. */
bool lv_anim_delete(void* var, lv_anim_exec_xcb_t exec_cb);
/* Same, matching the custom exec callback. */
bool lv_anim_custom_delete(lv_anim_t* a, lv_anim_custom_exec_cb_t exec_cb);
void lv_anim_delete_all(void);
lv_anim_t* lv_anim_get(void* var, lv_anim_exec_xcb_t exec_cb);
uint16_t lv_anim_count_running(void);
/* ms of a whole run: delay excluded, playback included; LV_ANIM_PLAYTIME_INFINITE when repeating
 * for ever. */
uint32_t lv_anim_get_playtime(const lv_anim_t* a);
/* ms to move from start to end at speed units per second (at least 1 when they differ). */
uint32_t lv_anim_speed_to_time(uint32_t speed, int32_t start, int32_t end);
/* The animation timer (runs every handler pass while animations run). */
lv_timer_t* lv_anim_get_timer(void);

/* Paths. */
int32_t lv_anim_path_linear(const lv_anim_t* a);
int32_t lv_anim_path_ease_in(const lv_anim_t* a);
int32_t lv_anim_path_ease_out(const lv_anim_t* a);
int32_t lv_anim_path_ease_in_out(const lv_anim_t* a);
int32_t lv_anim_path_overshoot(const lv_anim_t* a);
int32_t lv_anim_path_bounce(const lv_anim_t* a);
/* The end value at the end of the run, the start value before. */
int32_t lv_anim_path_step(const lv_anim_t* a);
/* Cubic Bezier through the animation's bezier3 parameter. */
int32_t lv_anim_path_custom_bezier3(const lv_anim_t* a);

/* y of the cubic Bezier (0,0), (x1,y1), (x2,y2), (1,1) at x, all in 1/LV_BEZIER_VAL_MAX. */
int32_t lv_cubic_bezier(int32_t x, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
/* Maps x from [min_in, max_in] onto [min_out, max_out]; x is clamped to the input range. */
int32_t lv_map(int32_t x, int32_t min_in, int32_t max_in, int32_t min_out, int32_t max_out);

#ifdef __cplusplus
}
#endif
