/* The tone description tool's renderer: lengths, pitch, level, edges and refusals. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "sndgen.h"

namespace {

// A function that returns a value cannot use ASSERT, so a failed render is reported and the test
// carries on with whatever samples there are. Check the size before indexing them.
std::vector<int16_t> render_ok(const std::string& text) {
    std::vector<int16_t> samples;
    std::string error;
    EXPECT_TRUE(sndgen::render(text, &samples, &error)) << error;
    return samples;
}

// Looks at neighbouring pairs within [from, to); zero counts as positive. `to` must not exceed the
// number of samples.
size_t sign_changes(const std::vector<int16_t>& samples, size_t from, size_t to) {
    size_t changes = 0;
    for(size_t i = from + 1; i < to; i++) changes += (samples[i - 1] < 0) != (samples[i] < 0);
    return changes;
}

TEST(SndgenTest, ToneHasItsLengthPitchAndLevelAndSoftEdges) {
    std::vector<int16_t> s = render_ok("# a beep\ntone 1000 100 0.5\n\nsilence 10 # a pause\n");
    // 100 ms gives 4464 samples, or 44.64 per ms; the 10 ms pause is 446.4, cut to 446.
    ASSERT_EQ(s.size(), 4464u + 446u);
    /* 100 cycles: two sign changes each. */
    EXPECT_NEAR(double(sign_changes(s, 0, 4464)), 200.0, 2.0);
    int peak = 0;
    for(size_t i = 0; i < 4464; i++) peak = std::max(peak, std::abs(int(s[i])));
    // Half of full scale. The tolerance is there because a 1000 Hz cycle spans about 44.64
    // samples, which need not land exactly on the crest.
    EXPECT_NEAR(peak, 16384, 30);
    EXPECT_EQ(s[0], 0);
    // An unfaded sine at this level moves by up to about 2300 per sample near its zero crossing,
    // so a last sample below 200 shows the soft edge.
    EXPECT_LT(std::abs(int(s[4463])), 200);
    for(size_t i = 4464; i < s.size(); i++) ASSERT_EQ(s[i], 0) << i;
}

TEST(SndgenTest, SquareAndSweep) {
    std::vector<int16_t> square = render_ok("tone 500 20 1 square");
    // Sample 400 lies near the middle of about 892, clear of both edges. One cycle is about 89.3
    // samples, so it falls 4.48 cycles in, still in the positive half.
    EXPECT_EQ(square[400], 32767);
    std::vector<int16_t> sweep = render_ok("sweep 200 4000 100 0.3");
    /* The pitch rises: the second half crosses zero far more often than the first. */
    EXPECT_GT(sign_changes(sweep, 2232, 4464), 2 * sign_changes(sweep, 0, 2232));
}

TEST(SndgenTest, RefusesWhatItCannotRender) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"", "no step"},
        {"# only a comment\n", "no step"},
        {"beep 440 10 1", "line 1: unknown step \"beep\""},
        {"silence 5\ntone 440 10", "line 2: tone <hz> <ms> <level>"},
        {"tone 440 10 1 triangle", "sine or square"},
        {"tone 440 10 1.5", "levels are 0 to 1"},
        {"tone 5 10 1", "frequencies are 20 to 20000 Hz"},
        {"sweep 100 30000 10 1", "frequencies are 20 to 20000 Hz"},
        {"tone 440 0 1", "durations are 1 to 10000 ms"},
        {"tone 440 nan 1", "tone <hz> <ms> <level>"},
        {"silence 10 20", "unexpected \"20\""},
        {"silence 10000\nsilence 10000\nsilence 10000\nsilence 10000\nsilence 10000\nsilence 10000\nsilence 1",
            "line 7: a sound is at most 60 s"},
    };
    for(const auto& c : cases) {
        std::vector<int16_t> samples;
        std::string error;
        EXPECT_FALSE(sndgen::render(c.text, &samples, &error)) << c.text;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.text << " -> " << error;
    }
}

// -2 is 0xFFFE, so its low byte FE comes first.
TEST(SndgenTest, SndBytesAreLittleEndian) {
    EXPECT_EQ(sndgen::snd_bytes({0x1234, -2}), std::string("\x34\x12\xfe\xff", 4));
}

} // namespace
