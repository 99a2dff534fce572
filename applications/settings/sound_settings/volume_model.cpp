/* The volume as the audio service keeps it (a fraction) and as the app shows it (percent). */
#include <cmath>

#include "mivo/core/check.h"
#include "mivo/core/record.h"
#include "sound_settings.h"

float volume_from_model(uint8_t percent) {
    return float(percent) / 100.0f;
}

uint8_t volume_to_model(float fraction) {
    // The test is written as a negated "greater than" because any comparison with NaN is false.
    if(!(fraction > 0.0f)) return 0; /* also NaN */
    if(fraction > 1.0f) fraction = 1.0f;
    // Rounding to the nearest whole percent first absorbs float error: 0.55f times 100 is slightly
    // above 55, and a plain ceiling would turn it into 60.
    const long p = std::lround(double(fraction) * 100.0);
    // 40 gives 44 / 5 * 5 = 40, 41 gives 45, and 100 stays 100.
    return uint8_t((p + 4) / 5 * 5);
}

void volume_model_init(VolumeModel* model) {
    model->audio = static_cast<Audio*>(mivo_record_open(RECORD_AUDIO));
}

void volume_model_deinit(VolumeModel* model) {
    mivo_record_close(RECORD_AUDIO);
    model->audio = nullptr;
}

void volume_model_set(VolumeModel* model, uint8_t percent) {
    mivo_check(percent <= 100);
    audio_set_volume(model->audio, volume_from_model(percent));
}

uint8_t volume_model_get(VolumeModel* model) {
    return volume_to_model(audio_get_volume(model->audio));
}

void volume_model_format(VolumeModel* model, MivoString* out) {
    mivo_string_printf(out, "%hhu%%", volume_model_get(model));
}
