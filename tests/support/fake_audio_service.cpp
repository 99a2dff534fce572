/*
 * Stands in for the audio service with one static object, which create() publishes under the
 * record name. The user-facing functions check that they were handed that object and write what
 * was asked into a locked list, which the test reads back. Volume takes another path: it is stored
 * and announced on the event channel, and leaves no entry in the list. create() has to run before
 * a volume change, since it allocates that channel.
 */
#include "fake_audio_service.h"

#include <atomic>
#include <mutex>

#include "audio.h"
#include "mivo/core/check.h"
#include "mivo/core/record.h"

struct Audio {
    MivoPubSub* pubsub;
    std::atomic<float> volume;
};

namespace {

Audio fake = {nullptr, {1.0f}};
std::mutex lock;
std::vector<std::string> noted;
std::atomic<bool> play_result{true};

void note(const std::string& call) {
    std::lock_guard guard(lock);
    noted.push_back(call);
}

} // namespace

namespace fake_audio_service {

void create(void) {
    fake.pubsub = mivo_pubsub_alloc();
    fake.volume = 1.0f;
    mivo_record_create(RECORD_AUDIO, &fake);
}

void set_volume(float volume) {
    fake.volume = volume;
    // Only the event type is filled in, so the volume is stored first: a subscriber that reads it
    // back on this event gets the new value.
    AudioEvent event = {AudioEventVolumeUpdate};
    mivo_pubsub_publish(fake.pubsub, &event);
}

float volume(void) {
    return fake.volume;
}

std::vector<std::string> calls(void) {
    std::lock_guard guard(lock);
    return noted;
}

void clear_calls(void) {
    std::lock_guard guard(lock);
    noted.clear();
}

void set_play_result(bool played) {
    play_result = played;
}

} // namespace fake_audio_service

void audio_enable(Audio* audio) {
    mivo_check(audio == &fake);
    note("enable");
}

void audio_disable(Audio* audio) {
    mivo_check(audio == &fake);
    note("disable");
}

bool audio_play_file(Audio* audio, const char* path) {
    mivo_check(audio == &fake && path != nullptr);
    note(std::string("play ") + path);
    return play_result;
}

void audio_stop(Audio* audio) {
    mivo_check(audio == &fake);
    note("stop");
}

void audio_set_volume(Audio* audio, float volume) {
    // Both ends are allowed; NaN fails the comparisons and stops here too.
    mivo_check(audio == &fake && volume >= 0.0f && volume <= 1.0f);
    fake_audio_service::set_volume(volume);
}

float audio_get_volume(Audio* audio) {
    mivo_check(audio == &fake);
    return audio->volume;
}

MivoPubSub* audio_get_pubsub(Audio* audio) {
    mivo_check(audio == &fake);
    return audio->pubsub;
}
