/*
 * Text measurement and the text and image draw calls, for widgets written outside the library
 * (the widget headers themselves are included by graphics.h one by one).
 */
#pragma once

#include "graphics/draw_image.h"
#include "graphics/draw_label.h"
#include "graphics/text.h"
