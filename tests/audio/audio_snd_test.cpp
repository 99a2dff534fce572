/* Rendering ".snd" bytes into output samples: the fade ramps, the volume and the rounding. */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "audio_snd.h"

namespace {

// Writes each sample low byte first. Going through uint16_t keeps the shift on a non-negative
// value, so -2 (0xFFFE) becomes FE FF.
std::vector<uint8_t> bytes_of(const std::vector<int16_t>& samples) {
    std::vector<uint8_t> bytes;
    for(int16_t s : samples) {
        bytes.push_back(uint8_t(uint16_t(s) & 0xFF));
        bytes.push_back(uint8_t(uint16_t(s) >> 8));
    }
    return bytes;
}

struct Rendered {
    std::vector<int16_t> out;
    size_t taken;
    AudioFade fade;
};

// The output starts filled with 0x5A5A, so a sample the renderer never writes shows up as garbage
// instead of passing for silence. The fade is taken by value and its copy in the result is the one
// that advances; a test can inspect it or hand it to a second render.
Rendered render(AudioFade fade, const std::vector<int16_t>& samples, size_t capacity) {
    std::vector<uint8_t> bytes = bytes_of(samples);
    Rendered r{std::vector<int16_t>(capacity, int16_t(0x5A5A)), 0, fade};
    r.taken = audio_snd_render(&r.fade, bytes.data(), bytes.size(), r.out.data(), capacity);
    return r;
}

// The points fit a timer that rises by 100 per sample towards 4410: sample 1 is 10000 * 100 / 4410
// = 226.8, sample 44 is 10000 * 4400 / 4410 = 9977.3. Sample 45 would be at 4500 and is held at
// full level.
TEST(AudioSndTest, FadeInReachesFullLevelAfter45Samples) {
    Rendered r = render({0, AudioFadeDirectionIn, 1.0f}, std::vector<int16_t>(60, 10000), 60);
    ASSERT_EQ(r.taken, 60u);
    const struct {
        size_t index;
        int16_t value;
    } points[] = {{0, 0}, {1, 227}, {2, 454}, {22, 4989}, {44, 9977}, {45, 10000}, {59, 10000}};
    for(const auto& p : points) EXPECT_EQ(r.out[p.index], p.value) << p.index;
    EXPECT_EQ(r.fade.timer, AUDIO_FADE_FULL);
}

// Fading out moves the timer by 10 per sample, so 4410 lasts 441 samples. The count taken stops
// there although 600 were offered.
TEST(AudioSndTest, FadeOutTakes441SamplesAndThenEndsTheSound) {
    Rendered r = render({AUDIO_FADE_FULL, AudioFadeDirectionOut, 1.0f}, std::vector<int16_t>(600, -20000), 600);
    EXPECT_EQ(r.taken, 441u);
    EXPECT_EQ(r.out[0], -20000);
    EXPECT_EQ(r.out[1], -19955); /* -20000 * 4400 / 4410 = -19954.6 */
    EXPECT_EQ(r.out[440], -45);   /* -20000 * 10 / 4410 = -45.35 */
    // The buffer held 0x5A5A before, so these zeros were written by the renderer.
    for(size_t i = 441; i < 600; i++) ASSERT_EQ(r.out[i], 0) << i;
    EXPECT_TRUE(audio_snd_faded_out(&r.fade));
    /* Faded out, it takes nothing more. */
    Rendered again = render(r.fade, {1000, 1000}, 4);
    EXPECT_EQ(again.taken, 0u);
    EXPECT_EQ(again.out, std::vector<int16_t>(4, 0));
}

TEST(AudioSndTest, VolumeScalesAndRoundsHalvesAwayFromZero) {
    const struct {
        float volume;
        int16_t in;
        int16_t out;
    } cases[] = {
        {0.5f, 3, 2},       /* 1.5 */
        {0.5f, -3, -2},     /* -1.5 */
        {0.5f, 32767, 16384},
        {0.5f, -32768, -16384},
        {0.25f, 10, 3},     /* 2.5 */
        {1.0f, -32768, -32768},
        {1.7f, 12345, 12345}, /* above 1 plays as 1 */
        {0.0f, 12345, 0},
        {-0.5f, 12345, 0},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.volume << " " << c.in);
        // The timer is already full, so the ramp adds nothing and only the volume changes the
        // sample.
        Rendered r = render({AUDIO_FADE_FULL, AudioFadeDirectionIn, c.volume}, {c.in}, 1);
        EXPECT_EQ(r.out[0], c.out);
    }
}

// Five bytes hold two whole samples. The return value counts samples, not bytes, and the odd byte
// is not among them.
TEST(AudioSndTest, ShortOrOddInputLeavesTheRestSilent) {
    std::vector<uint8_t> bytes = bytes_of({1000, -1000});
    bytes.push_back(0x7F); /* half a sample */
    std::vector<int16_t> out(5, 0x5A5A);
    AudioFade fade{AUDIO_FADE_FULL, AudioFadeDirectionIn, 1.0f};
    EXPECT_EQ(audio_snd_render(&fade, bytes.data(), bytes.size(), out.data(), out.size()), 2u);
    EXPECT_EQ(out, (std::vector<int16_t>{1000, -1000, 0, 0, 0}));
    /* More bytes than room: only `capacity` samples are taken. */
    out.assign(1, 0);
    EXPECT_EQ(audio_snd_render(&fade, bytes.data(), bytes.size(), out.data(), 1), 1u);
    EXPECT_EQ(out[0], 1000);
}

// Input and output are the same memory, so each sample has to be read before its slot is
// overwritten. Filling an int16_t buffer by memcpy keeps it aligned for the output side.
TEST(AudioSndTest, RendersInPlace) {
    std::vector<uint8_t> bytes = bytes_of({1000, 2000, -3000, 4000});
    std::vector<int16_t> buffer(4);
    std::memcpy(buffer.data(), bytes.data(), bytes.size());
    AudioFade fade{AUDIO_FADE_FULL, AudioFadeDirectionIn, 0.5f};
    EXPECT_EQ(audio_snd_render(&fade, reinterpret_cast<uint8_t*>(buffer.data()), bytes.size(), buffer.data(), 4), 4u);
    EXPECT_EQ(buffer, (std::vector<int16_t>{500, 1000, -1500, 2000}));
}

} // namespace
