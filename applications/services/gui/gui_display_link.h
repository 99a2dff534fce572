/* What the GUI needs of the two display services, by their own names: it hands each finished
 * frame to the service of its display. A firmware without those services links
 * gui_displays_pending.cpp, whose stand-ins are never reached (the records never appear, so the
 * GUI waits for them); the services, or a test's fakes, bring the real definitions. */
#pragma once

#include <cstdint>

#define FRONT_DISPLAY_RECORD "front_display"
#define BACK_DISPLAY_RECORD "back_display"

typedef struct FrontDisplaySrv FrontDisplaySrv;
typedef struct BackDisplaySrv BackDisplaySrv;

/* Returns once the service has copied the frame (3456 bytes, RGB888). */
void front_display_draw(FrontDisplaySrv* display, const uint8_t* frame);
/* Takes an 8-bit grey frame of width x height bytes. */
void back_display_draw(BackDisplaySrv* display, const uint8_t* frame);
uint32_t back_display_get_width(BackDisplaySrv* display);
uint32_t back_display_get_height(BackDisplaySrv* display);
