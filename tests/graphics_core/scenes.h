/*
 * Composite scenes like the device's screens: nested flex containers, about twenty objects,
 * gradients, borders, radius and clipping, blending. Used by the reference-picture test, the
 * PNG tool and the graphics benchmark.
 */
#pragma once

#include "graphics/graphics.h"

namespace scenes {

/* Builds the scene on the display's active screen; returns a small object that a "dirty area"
 * redraw can change (toggle_small changes its colour). */
lv_obj_t* build_front(lv_display_t* disp);
lv_obj_t* build_back(lv_display_t* disp);
void toggle_small(lv_obj_t* small);

} // namespace scenes
