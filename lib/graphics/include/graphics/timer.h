/*
 * Timers. They run inside lv_timer_handler, on the thread that calls it and with the general
 * lock held, in creation order; a timer is due when its period has passed since it last ran.
 * Creating, deleting or changing timers from inside a timer callback is safe.
 */
#pragma once

#include "graphics/types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*lv_timer_cb_t)(lv_timer_t* timer);

/* Returned by lv_timer_handler when no timer will become due. */
#define LV_NO_TIMER_READY 0xFFFFFFFFu
/* Repeat count of a timer that runs until deleted. */
#define LV_TIMER_REPEAT_INFINITE (-1)

lv_timer_t* lv_timer_create(lv_timer_cb_t timer_xcb, uint32_t period, void* user_data);
/* A timer without callback, period 500 ms. */
lv_timer_t* lv_timer_create_basic(void);
void lv_timer_delete(lv_timer_t* timer);
void lv_timer_pause(lv_timer_t* timer);
/* Resumes; the period counts from the last run, so an overdue timer runs at the next handler. */
void lv_timer_resume(lv_timer_t* timer);
void lv_timer_set_cb(lv_timer_t* timer, lv_timer_cb_t timer_cb);
void lv_timer_set_period(lv_timer_t* timer, uint32_t period);
/* Makes the timer due at the next handler run. */
void lv_timer_ready(lv_timer_t* timer);
/* Runs left before the timer deletes itself (or pauses, when auto delete is off); -1 for ever. */
void lv_timer_set_repeat_count(lv_timer_t* timer, int32_t repeat_count);
void lv_timer_set_auto_delete(lv_timer_t* timer, bool auto_delete);
/* Restarts the period from now. */
void lv_timer_reset(lv_timer_t* timer);
void lv_timer_set_user_data(lv_timer_t* timer, void* user_data);
void* lv_timer_get_user_data(lv_timer_t* timer);
uint32_t lv_timer_get_period(const lv_timer_t* timer);
bool lv_timer_get_paused(const lv_timer_t* timer);
/* Iteration: NULL gives the first timer; NULL at the end. */
lv_timer_t* lv_timer_get_next(lv_timer_t* timer);
/* Deletes every timer whose user data is user_data (used when an object is deleted). */
void lv_timer_delete_by_user_data(void* user_data);

/* Runs every due timer once; returns the ms until the next one is due, or LV_NO_TIMER_READY.
 * Takes the general lock itself. A handler called from inside a timer returns at once. */
uint32_t lv_timer_handler(void);
/* Runs lv_timer_handler only when the time it last returned has passed: cheap to call often. */
void lv_timer_periodic_handler(void);
/* Stops (false) or restarts the handler; a disabled handler runs nothing. */
void lv_timer_enable(bool enable);
/* Share of the last second the handler did not spend in timers, percent. */
uint32_t lv_timer_get_idle(void);

#ifdef __cplusplus
}
#endif
