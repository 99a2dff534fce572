/*
 * Applies fade and volume to raw samples in one pass. The volume is clamped once per call and the
 * gain worked out afresh for each sample, so a timer of 2205 with volume 0.5 scales by 0.25. The
 * fade's position lives in the caller's AudioFade, which lets the next buffer go on where this one
 * stopped.
 */
#include "audio_snd.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

float clamped_volume(float volume) {
    /* !(volume > 0) also catches not-a-number. */
    if(!(volume > 0.0f)) return 0.0f;
    return std::min(volume, 1.0f);
}

int16_t scaled(int16_t sample, float gain) {
    float value = std::round(float(sample) * gain);
    /* The gain is at most 1, so this holds; the clamp keeps a rounding slip from wrapping. */
    return int16_t(std::clamp(value, -32768.0f, 32767.0f));
}

} // namespace

bool audio_snd_faded_out(const AudioFade* fade) {
    return fade->direction == AudioFadeDirectionOut && fade->timer <= 0;
}

size_t audio_snd_render(AudioFade* fade, const uint8_t* bytes, size_t size, int16_t* out, size_t capacity) {
    const float volume = clamped_volume(fade->volume);
    // A timer set out of range by the caller would otherwise give a gain above 1 or below 0.
    fade->timer = std::clamp<int32_t>(fade->timer, 0, AUDIO_FADE_FULL);
    const size_t available = std::min(size / 2, capacity);
    size_t taken = 0;
    for(; taken < available && !audio_snd_faded_out(fade); taken++) {
        const uint8_t* at = bytes + taken * 2;
        // Joined low byte first: 0x34 then 0x12 gives 0x1234.
        int16_t sample = int16_t(uint16_t(at[0]) | uint16_t(at[1]) << 8);
        float gain = float(fade->timer) / float(AUDIO_FADE_FULL) * volume;
        int16_t value = scaled(sample, gain);
        std::memcpy(out + taken, &value, sizeof(value));
        if(fade->direction == AudioFadeDirectionIn) {
            fade->timer = std::min(fade->timer + AUDIO_FADE_IN_STEP, AUDIO_FADE_FULL);
        } else {
            fade->timer = std::max(fade->timer - AUDIO_FADE_OUT_STEP, 0);
        }
    }
    std::fill(out + taken, out + capacity, int16_t(0));
    return taken;
}
