/*
 * Both displays on the panel, as the hardware shows them: the front matrix in the colours its
 * LEDs emit, the back panel in its grey levels with contrast and sleep applied, taken from the
 * board's models (never from the firmware's frames).
 *
 *   GET /api/display/front.png   72 x 16 RGB, one PNG pixel per LED pixel
 *   GET /api/display/back.png    160 x 80 grey 0..255: each pixel's light (grey level and
 *                                contrast) encoded to sRGB like the front's
 *   WebSocket /ws/displays       binary messages pushed on every change (and one of each on
 *                                connect): byte 0 'F' then 72 x 16 x 3 bytes RGB, or byte 0 'B'
 *                                then 160 x 80 bytes of grey as in back.png.
 */
#pragma once

#include <cstdint>
#include <string>

struct mg_context;

namespace panel {

/* The PNG files of the captures. */
std::string display_front_png();
std::string display_back_png();

/* Installs the capture handlers and the WebSocket; before the general "/api/" handler. */
void displays_attach(mg_context* context);
void displays_detach();

} // namespace panel
