#include "fake_audio_service.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "audio.h"
#include "mivo/core/check.h"
#include "mivo/core/record.h"

struct Audio {
    MivoPubSub* pubsub;
    std::atomic<float> volume;
};

namespace {

Audio fake = {nullptr, {1.0f}};
std::mutex calls_lock;
std::vector<std::string> made_calls;

void note(const std::string& call) {
    std::lock_guard<std::mutex> guard(calls_lock);
    made_calls.push_back(call);
}

} // namespace

namespace fake_audio_service {

void create(void) {
    fake.pubsub = mivo_pubsub_alloc();
    fake.volume = 1.0f;
    {
        std::lock_guard<std::mutex> guard(calls_lock);
        made_calls.clear();
    }
    mivo_record_create(RECORD_AUDIO, &fake);
}

void set_volume(float volume) {
    fake.volume = volume;
    AudioEvent event = {AudioEventVolumeUpdate};
    mivo_pubsub_publish(fake.pubsub, &event);
}

std::vector<std::string> calls(void) {
    std::lock_guard<std::mutex> guard(calls_lock);
    return made_calls;
}

void clear_calls(void) {
    std::lock_guard<std::mutex> guard(calls_lock);
    made_calls.clear();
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
    return true;
}

float audio_get_volume(Audio* audio) {
    mivo_check(audio == &fake);
    return audio->volume;
}

MivoPubSub* audio_get_pubsub(Audio* audio) {
    mivo_check(audio == &fake);
    return audio->pubsub;
}
