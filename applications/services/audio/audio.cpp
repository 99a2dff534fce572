/* The audio service thread: its record, its loop and the messages it serves. */
#include <cmath>
#include <cstdlib>

#include "audio_i.h"
#include "mivo/core/check.h"
#include "mivo/core/log.h"
#include "mivo/core/record.h"
#include "mivo_hal_sai.h"
#include "toolbox/json_config/json_config.h"

namespace {

/* A volume file written by hand (or by an older firmware) may hold anything: the service only
 * ever plays at 0..1. */
float load_volume() {
    const float fallback = 1.0f;
    float volume = fallback;
    json_config_read_single_number(AUDIO_VOLUME_PATH, AUDIO_VOLUME_KEY, &volume, &fallback);
    // Must come before the clamp: fmax drops a NaN operand, so NaN would end as 0 and mute the
    // output instead of giving full volume. Finite values are clamped, 1.5 to 1 and -0.2 to 0.
    if(!std::isfinite(volume)) return fallback;
    return std::fmin(std::fmax(volume, 0.0f), 1.0f);
}

bool playing(const Audio* audio) {
    return audio->sai_running;
}

bool handle_play_file(Audio* audio, const char* path) {
    // The count is shared by all users, so this catches a play request only when nobody at all
    // holds the audio enabled.
    if(audio->enable_holders == 0) mivo_crash("Call audio_enable() before audio_play_file()");
    // There is one slot: a newer request overwrites a file still waiting, in each of the three
    // cases below.
    mivo_string_set_str(audio->queued_file, path);
    if(playing(audio)) {
        /* The queued file follows once this one has faded out. */
        audio->fade.direction = AudioFadeDirectionOut;
        // True means queued here; the new file has not been started yet.
        return true;
    }
    // The amplifier is still settling. The file stays in the slot and on_holdoff starts it.
    if(audio->play_holdoff_running) return true;
    return audio_start_queued_file(audio);
}

void handle_enable(Audio* audio) {
    audio->enable_holders++;
    // Only the step from 0 to 1 powers the amplifier; later users share it and start no new
    // holdoff.
    if(audio->enable_holders != 1) return;
    /* A sound started by an earlier user still plays: the amplifier is on and settled, and
     * powering it on again would restart it in the middle of the sound. */
    if(playing(audio)) return;
    audio_amplifier_on(audio);
    audio->play_holdoff_running = true;
    mivo_event_loop_timer_start(audio->holdoff_timer, AUDIO_HOLDOFF_MS);
}

void handle_disable(Audio* audio) {
    if(audio->enable_holders == 0) {
        /* Counting below zero would wrap and keep the amplifier on for good. */
        MIVO_LOG_E(AUDIO_TAG, "audio_disable() without audio_enable()");
        return;
    }
    audio->enable_holders--;
    // The last user may leave while a sound plays or the holdoff runs. With enable, play, disable
    // in quick succession the count is 0 but the amplifier stays on, so the requested sound is not
    // cut off.
    if(audio->enable_holders == 0 && !playing(audio) && !audio->play_holdoff_running) {
        audio_amplifier_off(audio);
    }
}

void handle_set_volume(Audio* audio, float volume) {
    // Set before publishing, so the new value is in place when subscribers are told. They run on
    // this thread and must not make a blocking audio call: the thread that would answer it is the
    // one waiting.
    audio->volume = volume;
    json_config_write_single_number(AUDIO_VOLUME_PATH, AUDIO_VOLUME_KEY, volume);
    AudioEvent event = {AudioEventVolumeUpdate};
    mivo_pubsub_publish(audio->pubsub, &event);
}

void handle_message(Audio* audio, AudioMessage& message) {
    bool result = true;
    switch(message.type) {
    case AudioMessageTypePlayFile: result = handle_play_file(audio, message.file_name); break;
    case AudioMessageTypeStop:
        if(playing(audio)) audio->fade.direction = AudioFadeDirectionOut;
        // Clearing the slot keeps a queued file from following the fade. During the holdoff
        // nothing plays yet, so this alone cancels the waiting file.
        mivo_string_reset(audio->queued_file);
        break;
    case AudioMessageTypeSetVolume: handle_set_volume(audio, message.volume); break;
    case AudioMessageTypeGetVolume:
        mivo_assert(message.volume_out != nullptr);
        *message.volume_out = audio->volume;
        break;
    case AudioMessageTypeEnable: handle_enable(audio); break;
    case AudioMessageTypeDisable: handle_disable(audio); break;
    default: mivo_crash("Invalid message type");
    }
    // The result goes out before the unlock because it points into the waiting caller's stack,
    // which may be gone once that caller runs on. Messages nobody waits for leave both pointers
    // null.
    if(message.result) *message.result = result;
    if(message.api_lock) mivo_api_lock_unlock(message.api_lock);
}

void on_message(MivoEventLoopObject queue, void* context) {
    AudioMessage message;
    if(mivo_message_queue_get(static_cast<MivoMessageQueue*>(queue), &message, 0) != MivoStatusOk) return;
    handle_message(static_cast<Audio*>(context), message);
}

void on_custom_event(uint32_t events, void* context) {
    // Runs on the loop's thread like the message handlers, so refilling the buffer and changing
    // the fade or the queued file never overlap.
    audio_on_halves_played(static_cast<Audio*>(context), events);
}

void on_holdoff(void* context) {
    auto* audio = static_cast<Audio*>(context);
    MIVO_LOG_T(AUDIO_TAG, "holdoff fired");
    // Cleared before the start, so later play requests go straight to starting a file instead of
    // waiting for a timer that has already fired.
    audio->play_holdoff_running = false;
    audio_start_queued_file(audio);
}

/* Interrupt context: only tells the thread which half to refill. */
void on_sai(MivoHalSaiEvent event, void* context) {
    auto* audio = static_cast<Audio*>(context);
    // Half transfer means the first half has been played and can be refilled while the second
    // plays; the other event means the reverse.
    mivo_event_loop_set_custom_event(audio->event_loop, event == MivoHalSaiEventHalfTransfer ? AudioCustomEventPing
                                                                                            : AudioCustomEventPong);
}

void post(Audio* audio, AudioMessage& message) {
    mivo_check(mivo_message_queue_put(audio->queue, &message, MivoWaitForever) == MivoStatusOk);
}

void post_and_wait(Audio* audio, AudioMessage& message) {
    // The lock is created locked and before posting, so the service can unlock it even before the
    // caller begins to wait. Waiting also frees it, so each call needs a new one.
    message.api_lock = mivo_api_lock_alloc_locked();
    post(audio, message);
    mivo_api_lock_wait_unlock_and_free(message.api_lock);
}

} // namespace

int32_t audio_srv(void* context) {
    (void)context;
    // Zeroed memory is the starting state: no enable holders, no holdoff and no output running.
    auto* audio = static_cast<Audio*>(calloc(1, sizeof(Audio)));
    mivo_check(audio != nullptr);
    audio->event_loop = mivo_event_loop_alloc();
    audio->queue = mivo_message_queue_alloc(AUDIO_QUEUE_SIZE, sizeof(AudioMessage));
    audio->storage = static_cast<Storage*>(mivo_record_open(RECORD_STORAGE));
    audio->file = storage_file_alloc(audio->storage);
    audio->volume = load_volume();
    audio->end = AudioEndNone;
    mivo_event_loop_subscribe_message_queue(audio->event_loop, audio->queue, MivoEventLoopEventIn, on_message, audio);
    mivo_event_loop_set_custom_event_callback(audio->event_loop, on_custom_event, audio);
    mivo_hal_sai_set_buffer(audio->buffer, AUDIO_BUFFER_SAMPLES);
    mivo_hal_sai_set_callback(on_sai, audio);
    audio->pubsub = mivo_pubsub_alloc();
    audio->queued_file = mivo_string_alloc();
    audio->holdoff_timer =
        mivo_event_loop_timer_alloc(audio->event_loop, on_holdoff, MivoEventLoopTimerTypeOnce, audio);
    // Published last, once the queue, pubsub, string and timer exist, because clients use the
    // instance as soon as they can open the record.
    mivo_record_create(RECORD_AUDIO, audio);
    mivo_event_loop_run(audio->event_loop);
    mivo_crash("AudioSrv returned");
}

void audio_enable(Audio* audio) {
    mivo_check(audio != nullptr);
    AudioMessage message = {};
    message.type = AudioMessageTypeEnable;
    post_and_wait(audio, message);
}

void audio_disable(Audio* audio) {
    mivo_check(audio != nullptr);
    AudioMessage message = {};
    message.type = AudioMessageTypeDisable;
    post_and_wait(audio, message);
}

bool audio_play_file(Audio* audio, const char* path) {
    mivo_check(audio != nullptr && path != nullptr);
    bool result = false;
    AudioMessage message = {};
    message.type = AudioMessageTypePlayFile;
    // Pointing at a local and passing on the caller's path both work only because this call waits
    // until the service has handled the message.
    message.result = &result;
    message.file_name = path;
    post_and_wait(audio, message);
    return result;
}

void audio_stop(Audio* audio) {
    mivo_check(audio != nullptr);
    AudioMessage message = {};
    message.type = AudioMessageTypeStop;
    post(audio, message);
}

void audio_set_volume(Audio* audio, float volume) {
    mivo_check(audio != nullptr);
    mivo_check(volume >= 0.0f && volume <= 1.0f);
    AudioMessage message = {};
    message.type = AudioMessageTypeSetVolume;
    // Rounds to the nearest hundredth: 0.456 becomes 45.6, then 46, then 0.46. The range check
    // comes first and also rejects NaN, since its comparisons are false.
    message.volume = std::round(volume * 100.0f) / 100.0f;
    post(audio, message);
}

float audio_get_volume(Audio* audio) {
    mivo_check(audio != nullptr);
    float volume = 0.0f;
    AudioMessage message = {};
    message.type = AudioMessageTypeGetVolume;
    message.volume_out = &volume;
    // Asking through the queue keeps the order of requests: a thread that sets 0.3 and then reads
    // gets 0.3 unless another request changes it in between.
    post_and_wait(audio, message);
    return volume;
}

MivoPubSub* audio_get_pubsub(Audio* audio) {
    mivo_check(audio != nullptr);
    // Read without a message: the channel is set before the record is published.
    return audio->pubsub;
}
