/* Rendering ".snd" bytes from the card with any fade state: whatever the file holds, no more
 * samples are taken than it has or than there is room for, none is louder than in the file,
 * the rest of the buffer is silence, and the fade's timer stays within its range. */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "audio_snd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr size_t kHead = 11;
    if(size < kHead) return 0;
    AudioFade fade{};
    std::memcpy(&fade.timer, data, 4);
    fade.direction = (data[4] & 1) ? AudioFadeDirectionOut : AudioFadeDirectionIn;
    std::memcpy(&fade.volume, data + 5, 4);
    const size_t capacity = (size_t(data[9]) << 8 | data[10]) % 4097;
    const uint8_t* bytes = data + kHead;
    const size_t length = size - kHead;

    std::vector<int16_t> out(capacity + 1, int16_t(0x5A5A));
    size_t taken = audio_snd_render(&fade, bytes, length, out.data(), capacity);
    if(taken > capacity || taken > length / 2) abort();
    if(fade.timer < 0 || fade.timer > AUDIO_FADE_FULL) abort();
    for(size_t i = 0; i < taken; i++) {
        int16_t in = int16_t(uint16_t(bytes[2 * i]) | uint16_t(bytes[2 * i + 1]) << 8);
        if(std::abs(int(out[i])) > std::abs(int(in))) abort();
    }
    for(size_t i = taken; i < capacity; i++) {
        if(out[i] != 0) abort();
    }
    if(out[capacity] != int16_t(0x5A5A)) abort();

    /* In place, as the service renders its buffer. */
    std::vector<uint8_t> copy(bytes, bytes + std::min(length, capacity * 2));
    std::vector<int16_t> in_place((copy.size() + 1) / 2 + 1);
    if(!copy.empty()) std::memcpy(in_place.data(), copy.data(), copy.size());
    AudioFade again{};
    std::memcpy(&again.timer, data, 4);
    again.direction = (data[4] & 1) ? AudioFadeDirectionOut : AudioFadeDirectionIn;
    std::memcpy(&again.volume, data + 5, 4);
    size_t taken_in_place = audio_snd_render(&again, reinterpret_cast<uint8_t*>(in_place.data()), copy.size(),
        in_place.data(), copy.size() / 2);
    if(taken_in_place > taken) abort();
    if(taken_in_place > 0 && std::memcmp(in_place.data(), out.data(), taken_in_place * 2) != 0) abort();
    return 0;
}
