/*
 * The front display service (thread "FrontDisplaySrv", record "front_display"): owns the 72 x 16
 * LED matrix. It keeps the last front frame it was given and sends it to the LED driver chain
 * whenever the chain is idle (at most one transfer runs; the newest frame wins), applies the
 * brightness that brightness control sets, fades the matrix out and in on request (blanking),
 * and turns the matrix off and on when its power-enable line is pulled low or released.
 *
 * Front frame: 72 x 16 pixels, row-major from the top left, 3 bytes per pixel in the order blue,
 * green, red (FRONT_DISPLAY_FRAME_SIZE = 3456 bytes).
 */
#pragma once

#include <cstdint>

#include "front_display_encoding.h"

#define FRONT_DISPLAY_RECORD "front_display"

/* 0..100; values above 100 act as 100. */
typedef struct {
    uint8_t val;
} FrontDisplayBrightness;

typedef struct FrontDisplaySrv FrontDisplaySrv;

/* Service entry; never returns. */
int32_t front_display_srv(void* context);

/* Hands over a front frame and waits until the service has copied it (or dropped it while
 * blanked); the caller may reuse its buffer when the call returns. pre: display and frame not
 * NULL. Not from the service's own thread. */
void front_display_draw(FrontDisplaySrv* display, const uint8_t* frame);
/* Posted without waiting for the service (a full queue waits for room). */
void front_display_set_brightness(FrontDisplaySrv* display, FrontDisplayBrightness brightness);
/* Fades the matrix out (true) or back in (false); frames drawn while blanked are dropped. */
void front_display_set_blanked(FrontDisplaySrv* display, bool blanked);
