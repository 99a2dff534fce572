/*
 * The requests this service makes of the three outputs' services, which it reaches by their
 * records. The front display service's own header is not included here: only its request type
 * and this one call are needed, declared as that service declares them.
 */
#pragma once

#include <cstdint>

#include "back_display.h"
#include "status_lights.h"

#define BRIGHTNESS_CONTROL_FRONT_DISPLAY_RECORD "front_display"

typedef struct FrontDisplaySrv FrontDisplaySrv;
typedef struct {
    uint8_t val;
} FrontDisplayBrightness;

void front_display_set_brightness(FrontDisplaySrv* display, FrontDisplayBrightness brightness);
