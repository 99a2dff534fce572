/*
 * Snap image: a still copy of the display the widget is on, taken on request, optionally
 * blurred and dimmed (the effects need an RGB888 display, i.e. the front). Every call needs the
 * GUI lock; a NULL snap image stops the system.
 */
#pragma once

#include <cstdint>

#include "widget.h"

typedef struct SnapImage SnapImage;

typedef enum : uint8_t {
    SnapImageEffectBlur = 0,
    SnapImageEffectDim = 1,
    SnapImageEffectMax = 2,
} SnapImageEffect;

SnapImage* snap_image_alloc(Widget* parent);
void snap_image_free(SnapImage* snap_image);
Widget* snap_image_get_base(SnapImage* snap_image);

/* Blur: one 3 x 3 box-filter pass per 127 of strength (none below 127). Dim: the strength is how
 * far each pixel goes towards black. 0 switches an effect off. */
void snap_image_set_effect(SnapImage* snap_image, SnapImageEffect effect, uint8_t strength);
/* Copies the display's current frame, applies blur, then dim, and shows the result. */
void snap_image_capture_display(SnapImage* snap_image);
