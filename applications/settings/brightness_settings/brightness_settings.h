/* The settings app "Brightness settings" (app id "brightness_settings"): the brightness mode
 * (manual or automatic) and the manual level in steps of 5 %, applied at once by the brightness
 * control service, which keeps them. */
#pragma once

#include <cstdint>

#include "brightness_control.h"
#include "mivo/core/string.h"

#define BRIGHTNESS_SETTINGS_APP_NAME "Brightness settings"
#define BRIGHTNESS_SETTINGS_APP_ID "brightness_settings"

typedef enum : uint8_t {
    BrightnessModeManual = 0,
    BrightnessModeAuto = 1,
} BrightnessMode;

typedef struct BrightnessModel BrightnessModel;

/* Opens "brightness_control". */
BrightnessModel* brightness_model_alloc(void);
void brightness_model_free(BrightnessModel* model);
BrightnessMode brightness_model_get_mode(BrightnessModel* model);
/* The manual setting, 0..100. */
uint8_t brightness_model_get(BrightnessModel* model);
void brightness_model_set(BrightnessModel* model, uint8_t value);
void brightness_model_set_auto_mode(BrightnessModel* model);
/* "Auto", or the manual level with a percent sign. */
void brightness_model_format(BrightnessModel* model, MivoString* out);

/* With a SettingsAppDescriptor: fills its menu line and returns. NULL: runs the app. Always 0. */
int32_t brightness_settings_entry(void* arg);
