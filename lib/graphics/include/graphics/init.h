/*
 * Start and end of the library, and its time base.
 *
 * Time comes only from the tick callback (milliseconds). Tests inject a callback that returns a
 * value they step, so timers, animations and refreshes run deterministically.
 */
#pragma once

#include "graphics/types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t (*lv_tick_get_cb_t)(void);
typedef void (*lv_delay_cb_t)(uint32_t ms);

/* Starts the library: the general lock, the render thread, the timer and animation engines and
 * the default theme. Set the memory and OS hooks first. */
void lv_init(void);
/* Deletes every display, timer, animation and group and frees all the library's memory. */
void lv_deinit(void);
bool lv_is_initialized(void);

void lv_tick_set_cb(lv_tick_get_cb_t cb);
/* Milliseconds from the tick callback (0 without one). */
uint32_t lv_tick_get(void);
/* Milliseconds since prev_tick, correct across the 32-bit wrap. */
uint32_t lv_tick_elaps(uint32_t prev_tick);
/* Also advances the tick by ms when no tick callback is set. */
void lv_tick_inc(uint32_t ms);

void lv_delay_set_cb(lv_delay_cb_t cb);
/* Waits through the delay callback; without one it returns at once (and advances the tick when
 * there is no tick callback either). */
void lv_delay_ms(uint32_t ms);

#ifdef __cplusplus
}
#endif
