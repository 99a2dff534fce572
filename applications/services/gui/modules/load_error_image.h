/* The picture shown where an image cannot be loaded: 9 x 9, a magenta square outline with a
 * diagonal cross inside, on a transparent ground (one-bit indexed, in memory). */
#pragma once

#include "graphics/image_dsc.h"

extern const lv_image_dsc_t I_load_error_9x9;
