/* Playback on the audio thread: the buffer's halves refilled from the file as they play. */
#include <cstring>

#include "audio_i.h"
#include "mivo/core/log.h"
#include "mivo_hal_sai.h"

namespace {

constexpr size_t kHalfBytes = AUDIO_HALF_SAMPLES * sizeof(int16_t);

void sai_stop(Audio* audio) {
    if(!audio->sai_running) return;
    MIVO_LOG_T(AUDIO_TAG, "sai stop");
    mivo_hal_sai_stop();
    audio->sai_running = false;
}

void close_file(Audio* audio) {
    if(storage_file_is_open(audio->file)) storage_file_close(audio->file);
}

AudioEnd other(AudioEnd half) {
    return half == AudioEndPing ? AudioEndPong : AudioEndPing;
}

/* Refills the whole buffer (`half` None) or one half from the file. Notes where the sound ends
 * once its last samples are in; false when the buffer holds none of the sound any more. */
bool refill(Audio* audio, AudioEnd half) {
    size_t first = half == AudioEndPong ? AUDIO_HALF_SAMPLES : 0;
    size_t samples = half == AudioEndNone ? AUDIO_BUFFER_SAMPLES : AUDIO_HALF_SAMPLES;
    int16_t* at = audio->buffer + first;
    size_t bytes = 0;
    if(!audio_snd_faded_out(&audio->fade)) bytes = storage_file_read(audio->file, at, samples * sizeof(int16_t));
    audio->fade.volume = audio->volume;
    size_t taken = audio_snd_render(&audio->fade, reinterpret_cast<uint8_t*>(at), bytes, at, samples);
    bool ended = bytes < samples * sizeof(int16_t) || audio_snd_faded_out(&audio->fade);
    if(!ended) return true;
    if(half == AudioEndNone) {
        if(taken == 0) return false;
        audio->end = taken <= AUDIO_HALF_SAMPLES ? AudioEndPing : AudioEndPong;
    } else {
        /* Nothing of the sound in this half: its end is in the other one, playing now. */
        audio->end = taken > 0 ? half : other(half);
    }
    return true;
}

/* The sound has played to its end (or faded out): the next one starts. */
void finish(Audio* audio) {
    if(audio->fade.direction == AudioFadeDirectionOut) MIVO_LOG_D(AUDIO_TAG, "fade out finished");
    sai_stop(audio);
    close_file(audio);
    audio_start_queued_file(audio);
}

} // namespace

void audio_amplifier_on(Audio* audio) {
    (void)audio;
    mivo_hal_sai_enable_amplifier();
}

void audio_amplifier_off(Audio* audio) {
    (void)audio;
    mivo_hal_sai_disable_amplifier();
}

bool audio_start_queued_file(Audio* audio) {
    MIVO_LOG_D(AUDIO_TAG, "loading queued file");
    sai_stop(audio);
    audio->fade.timer = 0;
    audio->fade.direction = AudioFadeDirectionIn;
    audio->end = AudioEndNone;
    bool started = false;
    if(!mivo_string_empty(audio->queued_file)) {
        const char* path = mivo_string_get_cstr(audio->queued_file);
        close_file(audio);
        if(!storage_file_open(audio->file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
            MIVO_LOG_E(AUDIO_TAG, "Failed to open file: %s", path);
            close_file(audio);
        } else if(!refill(audio, AudioEndNone)) {
            MIVO_LOG_E(AUDIO_TAG, "Failed to load file data: %s", path);
            close_file(audio);
        } else {
            MIVO_LOG_T(AUDIO_TAG, "sai start");
            mivo_hal_sai_start();
            audio->sai_running = true;
            started = true;
        }
        mivo_string_reset(audio->queued_file);
    }
    if(!started && audio->enable_holders == 0) audio_amplifier_off(audio);
    return started;
}

void audio_on_halves_played(Audio* audio, uint32_t events) {
    /* A half reported after the stop belongs to the sound that has ended. */
    if(!audio->sai_running) return;
    bool ping = events & AudioCustomEventPing;
    bool pong = events & AudioCustomEventPong;
    if(!ping && !pong) return;
    bool both = ping && pong;
    if(both) MIVO_LOG_W(AUDIO_TAG, "Possible SAI underrun");
    AudioEnd half = both ? AudioEndNone : (ping ? AudioEndPing : AudioEndPong);
    if(audio->end != AudioEndNone) {
        if(both || half == audio->end) {
            finish(audio);
        } else {
            /* The last samples play now; what follows them is silence. */
            std::memset(audio->buffer + (half == AudioEndPong ? AUDIO_HALF_SAMPLES : 0), 0, kHalfBytes);
        }
        return;
    }
    if(!refill(audio, half)) finish(audio);
}
