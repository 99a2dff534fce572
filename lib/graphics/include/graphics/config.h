/*
 * Build-time settings of the graphics library. Each one can be overridden on the compiler's
 * command line; impossible combinations stop the build.
 */
#pragma once

/* Period of every display's refresh timer, in ticks (1 tick = 1 ms). */
#ifndef LV_DEF_REFR_PERIOD
#define LV_DEF_REFR_PERIOD 16
#endif

/* Areas a display remembers as dirty before it gives up and redraws the whole screen. */
#ifndef LV_INV_BUF_SIZE
#define LV_INV_BUF_SIZE 32
#endif

/* Drive letter used for paths that carry none ("/ext/x" is read as "C:/ext/x"). */
#ifndef LV_FS_DEFAULT_DRIVE_LETTER
#define LV_FS_DEFAULT_DRIVE_LETTER 'C'
#endif

/* The render thread: it waits for draw tasks; rendering itself runs on the caller's thread. */
#ifndef LV_DRAW_THREAD_NAME
#define LV_DRAW_THREAD_NAME "swdraw"
#endif
#ifndef LV_DRAW_THREAD_STACK_SIZE
#define LV_DRAW_THREAD_STACK_SIZE 4096
#endif

/* Resolution of animation paths: a path maps 0..LV_ANIM_RESOLUTION to 0..LV_ANIM_RESOLUTION. */
#ifndef LV_ANIM_RESOLUTION
#define LV_ANIM_RESOLUTION 1024
#endif

/* Default duration of an animated scroll, in ms. */
#ifndef LV_SCROLL_ANIM_TIME_MIN
#define LV_SCROLL_ANIM_TIME_MIN 200
#endif
#ifndef LV_SCROLL_ANIM_TIME_MAX
#define LV_SCROLL_ANIM_TIME_MAX 400
#endif

/* Shortest scroll bar, in pixels. */
#ifndef LV_SCROLLBAR_MIN_SIZE
#define LV_SCROLLBAR_MIN_SIZE 8
#endif

#if LV_DEF_REFR_PERIOD < 1
#error "LV_DEF_REFR_PERIOD must be at least one tick"
#endif
#if LV_INV_BUF_SIZE < 1
#error "LV_INV_BUF_SIZE must be at least 1"
#endif
