/* Over a paused timer: a blurred, dimmed snapshot of the display, a blinking pause sign with
 * "PAUSED", and a mask animation. Hidden at first. */
#pragma once

#include "widget.h"

typedef struct PauseOverlay PauseOverlay;

PauseOverlay* pause_overlay_alloc(Widget* parent);
void pause_overlay_free(PauseOverlay* overlay);
Widget* pause_overlay_get_base(PauseOverlay* overlay);
void pause_overlay_show(PauseOverlay* overlay, bool show);
