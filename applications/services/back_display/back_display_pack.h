/* The back frame in the panel's own format: two pixels per byte, the left pixel of each pair in
 * the low nibble and the right one in the high nibble, each the top four bits of its grey. */
#pragma once

#include <cstdint>

#include "back_display.h"

#define BACK_DISPLAY_PANEL_BUFFER_SIZE (BACK_DISPLAY_FRAME_SIZE / 2)

/* pre: frame holds BACK_DISPLAY_FRAME_SIZE bytes, panel BACK_DISPLAY_PANEL_BUFFER_SIZE. */
void back_display_pack_frame(const uint8_t* frame, uint8_t* panel);
