#include "fake_audio_service.h"

#include <atomic>

#include "audio.h"
#include "mivo/core/check.h"
#include "mivo/core/record.h"

struct Audio {
    MivoPubSub* pubsub;
    std::atomic<float> volume;
};

namespace {

Audio fake = {nullptr, {1.0f}};

} // namespace

namespace fake_audio_service {

void create(void) {
    fake.pubsub = mivo_pubsub_alloc();
    fake.volume = 1.0f;
    mivo_record_create(RECORD_AUDIO, &fake);
}

void set_volume(float volume) {
    fake.volume = volume;
    AudioEvent event = {AudioEventVolumeUpdate};
    mivo_pubsub_publish(fake.pubsub, &event);
}

} // namespace fake_audio_service

float audio_get_volume(Audio* audio) {
    mivo_check(audio == &fake);
    return audio->volume;
}

MivoPubSub* audio_get_pubsub(Audio* audio) {
    mivo_check(audio == &fake);
    return audio->pubsub;
}
