/* The loop of a display test app, on the app's thread: Ok and Start step to the next pattern, the
 * encoder (Up, Down) to the previous or next colour, a long Start calls the app's handler where it
 * has one, and Back ends the loop. The app redraws at the start, after every step and every 16 ms
 * (so that animated and random patterns move). Keys come from the Main layer of the GUI. */
#pragma once

#include <cstdint>

#include "gui.h"

typedef struct {
    const char* tag; /* log tag */
    uint32_t pattern_count;
    uint32_t color_count;
    /* App thread: draws `pattern` in `color` (indices); takes the GUI lock itself. */
    void (*redraw)(uint32_t pattern, uint32_t color, void* context);
    /* App thread, on a long Start, before the redraw; NULL: the key is not taken. */
    void (*long_start)(void* context);
} DisplayTestLoopConfig;

/* Runs until Back, with the input callback on `gui`'s Main layer meanwhile. */
void display_test_loop_run(Gui* gui, const DisplayTestLoopConfig* config, void* context);
