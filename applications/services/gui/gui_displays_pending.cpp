/* Stand-ins for the display services in a firmware that has none yet: their records never
 * appear, so the GUI waits for them and never calls these. Weak, so that the services' own
 * definitions win wherever both are linked. */
#include "gui_display_link.h"
#include "mivo/core/check.h"

__attribute__((weak)) void front_display_draw(FrontDisplaySrv* display, const uint8_t* frame) {
    (void)display;
    (void)frame;
    mivo_crash("record front_display without the front display service");
}

__attribute__((weak)) void back_display_draw(BackDisplaySrv* display, const uint8_t* frame) {
    (void)display;
    (void)frame;
    mivo_crash("record back_display without the back display service");
}

__attribute__((weak)) uint32_t back_display_get_width(BackDisplaySrv* display) {
    (void)display;
    mivo_crash("record back_display without the back display service");
}

__attribute__((weak)) uint32_t back_display_get_height(BackDisplaySrv* display) {
    (void)display;
    mivo_crash("record back_display without the back display service");
}
