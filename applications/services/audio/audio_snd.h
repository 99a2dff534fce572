/*
 * Turning the bytes of a ".snd" file into the samples the output plays: signed 16-bit
 * little-endian samples, each scaled by the fade's gain and the volume.
 *
 * gain = (timer / AUDIO_FADE_FULL) * min(volume, 1); sample = round(sample * gain), halves away
 * from zero. After each sample the timer moves by +AUDIO_FADE_IN_STEP while fading in and by
 * -AUDIO_FADE_OUT_STEP while fading out, kept within 0..AUDIO_FADE_FULL: a sound reaches full
 * level within 45 samples and fades out over 441.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#define AUDIO_FADE_FULL 4410
#define AUDIO_FADE_IN_STEP 100
#define AUDIO_FADE_OUT_STEP 10

typedef enum : uint8_t {
    AudioFadeDirectionIn = 0,
    AudioFadeDirectionOut = 1,
} AudioFadeDirection;

typedef struct {
    int32_t timer; /* the gain's numerator, 0..AUDIO_FADE_FULL */
    AudioFadeDirection direction;
    float volume;  /* 0..1; more counts as 1, less (or not a number) as 0 */
} AudioFade;

/* Renders the samples in `bytes` (`size` bytes; a trailing odd byte is no whole sample and is
 * dropped) into `out`, at most `capacity` of them, and fills the rest of `out` with silence.
 * A fade-out whose timer has reached 0 takes no more samples: the sound has ended. Returns the
 * samples taken from `bytes`. `out` may be `bytes` itself (each sample is read before its slot
 * is written). */
size_t audio_snd_render(AudioFade* fade, const uint8_t* bytes, size_t size, int16_t* out, size_t capacity);

/* The fade has faded the sound out completely. */
bool audio_snd_faded_out(const AudioFade* fade);
