/* The settings app "Sound settings" (app id "sound_settings"): the speaker volume with a slider in
 * steps of 5 %, a short sound at each step. The audio service keeps the volume as a fraction
 * 0.0..1.0; the app shows and sets it in whole percent. */
#pragma once

#include <cstdint>

#include "audio.h"
#include "mivo/core/string.h"

#define SOUND_SETTINGS_APP_NAME "Sound settings"
#define SOUND_SETTINGS_APP_ID "sound_settings"
#define SOUND_SETTINGS_STEP_SOUND "/ext/apps_assets/shared/sounds/volume_change.snd"

typedef struct {
    Audio* audio;
} VolumeModel;

/* percent / 100. */
float volume_from_model(uint8_t percent);
/* The fraction as percent, rounded up to the next multiple of 5 (0.42 and 0.45 give 45, 0.46
 * gives 50); fractions outside 0..1 are taken as their limit. */
uint8_t volume_to_model(float fraction);

/* Opens and closes "audio". */
void volume_model_init(VolumeModel* model);
void volume_model_deinit(VolumeModel* model);
/* pre: percent <= 100. */
void volume_model_set(VolumeModel* model, uint8_t percent);
uint8_t volume_model_get(VolumeModel* model);
/* "45%". */
void volume_model_format(VolumeModel* model, MivoString* out);

/* With a SettingsAppDescriptor: fills its menu line and returns. NULL: runs the app. Always 0. */
int32_t sound_settings_entry(void* arg);
