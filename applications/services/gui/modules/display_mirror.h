/*
 * Display mirror: the front display shown twice as large (144 x 32) on the back display, redrawn
 * after the front's refreshes at most every 33 ms. Every call needs the GUI lock; a NULL mirror
 * stops the system.
 */
#pragma once

#include "widget.h"

typedef struct DisplayMirror DisplayMirror;

#define DISPLAY_MIRROR_REFRESH_PERIOD_MS 33u

DisplayMirror* display_mirror_alloc(Widget* parent);
void display_mirror_free(DisplayMirror* display_mirror);
Widget* display_mirror_get_base(DisplayMirror* display_mirror);
