/*
 * The back display service: takes 8-bit grey frames (160 x 80, row-major from the top-left, 0
 * black, 255 white), reduces them to the panel's 4-bit grey and writes them to the OLED
 * controller in step with its tearing pulse, so a frame is never written while the panel reads
 * it. It also applies the panel contrast and puts the panel to sleep while any holder asks.
 *
 * Every function may be called from any thread; none waits for the panel. A frame drawn twice
 * between two tearing pulses replaces the first: only the newest reaches the panel.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#define BACK_DISPLAY_RECORD "back_display"

#define BACK_DISPLAY_WIDTH 160
#define BACK_DISPLAY_HEIGHT 80
/* One grey byte per pixel. */
#define BACK_DISPLAY_FRAME_SIZE (BACK_DISPLAY_WIDTH * BACK_DISPLAY_HEIGHT)

typedef struct BackDisplaySrv BackDisplaySrv;

/* The panel contrast value. */
typedef struct {
    uint8_t val;
} BackDisplayContrast;

/* Service entry (thread "BackDisplaySrv"); never returns. */
int32_t back_display_srv(void* context);

/* Packs `frame` and takes it for the next tearing pulse. pre: display and frame not NULL; the
 * frame holds BACK_DISPLAY_FRAME_SIZE bytes. */
void back_display_draw(BackDisplaySrv* display, const uint8_t* frame);
void back_display_set_contrast(BackDisplaySrv* display, BackDisplayContrast contrast);
/* true adds a sleep holder, false removes one; the panel sleeps while any holder is left. Every
 * true is paired with one false; a false without a holder left is ignored (and logged). */
void back_display_sleep_mode(BackDisplaySrv* display, bool sleep);
uint32_t back_display_get_width(BackDisplaySrv* display);
uint32_t back_display_get_height(BackDisplaySrv* display);
