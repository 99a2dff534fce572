/*
 * The brightness control service: turns the ambient light level (automatic mode) or the user's
 * percentage (manual mode) into one level 0..10 and drives the front matrix, the back panel's
 * contrast and the status lights from it, each through its own table. Screens that must be
 * readable whatever the setting override single outputs.
 *
 * Every request is posted without waiting for its result (a full queue waits for room); the
 * mode and the manual percentage are kept in the service's settings file.
 */
#pragma once

#include <cstdint>

#include "mivo/core/state.h"

#define BRIGHTNESS_CONTROL_RECORD "brightness_control"

typedef enum : uint8_t {
    BrightnessControlModuleFrontDisplay = 0,
    BrightnessControlModuleBackDisplay = 1,
    BrightnessControlModuleStatusLights = 2,
    BrightnessControlModuleCount = 3,
} BrightnessControlModule;

typedef enum : uint8_t {
    BrightnessControlBrightnessModeAuto = 0,
    BrightnessControlBrightnessModeManual = 1,
} BrightnessControlBrightnessMode;

/* The value of the service's MivoState. */
typedef struct {
    BrightnessControlBrightnessMode mode;
    uint8_t effective_brightness; /* the common level x 10 */
    uint8_t brightness_setting;   /* the manual percentage */
} BrightnessControlState;

typedef struct BrightnessControl BrightnessControl;

/* Service entry (thread "BrightnessControl"); never returns. */
int32_t brightness_control_srv(void* context);

void brightness_control_set_auto_brightness(BrightnessControl* control);
/* Clamped to 0..100. */
void brightness_control_set_manual_brightness(BrightnessControl* control, int percentage);
/* Fixes `module` at the percentage (clamped to 0..100) div 10 until reset. pre: a known module. */
void brightness_control_set_brightness_override(BrightnessControl* control, BrightnessControlModule module,
    int percentage);
void brightness_control_reset_brightness_override(BrightnessControl* control, BrightnessControlModule module);
/* A MivoState of BrightnessControlState. */
MivoState* brightness_control_get_state(BrightnessControl* control);
