/* The audio service on the simulated SAI output: what the speaker gets, and when the amplifier
 * is powered. */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "audio_fixture.h"
#include "audio_snd.h"
#include "board/audio_sink.h"
#include "board/ns4168.h"
#include "command_run.h"
#include "mivo/core/record.h"

namespace audio_test {
namespace {

using mivo_test::advance;
using mivo_test::advance_until;

/* The samples from the first one of the sound on (the output starts with the sound). */
size_t first_sound(const std::vector<int16_t>& samples) {
    for(size_t i = 0; i < samples.size(); i++) {
        if(samples[i] != 0) return i;
    }
    return samples.size();
}

/* A constant `level` faded in from `at` on: 0 at `at`, full 45 samples later. */
int16_t faded_in(int16_t level, size_t index, float volume = 1.0f) {
    float gain = float(std::min<size_t>(index * AUDIO_FADE_IN_STEP, AUDIO_FADE_FULL)) / AUDIO_FADE_FULL * volume;
    return int16_t(std::round(float(level) * gain));
}

int16_t faded_out(int16_t level, size_t index) {
    int32_t timer = std::max<int32_t>(AUDIO_FADE_FULL - int32_t(index) * AUDIO_FADE_OUT_STEP, 0);
    return int16_t(std::round(float(level) * float(timer) / AUDIO_FADE_FULL));
}

class AudioServiceTest : public AudioTest {
protected:
    /* Plays `path` as the shell command does: enable, play, disable. */
    bool play_once(const std::string& path) {
        enable();
        bool result = play(path);
        disable();
        return result;
    }
};

TEST_F(AudioServiceTest, PlaysEverySampleOfTheFileWithTheFadeIn) {
    /* Lengths whose last samples fall in either half, at a half's end, and inside the first
     * fill of the buffer. */
    for(size_t length : {5000u, 7000u, 6144u, 8192u, 1000u}) {
        SCOPED_TRACE(length);
        sim_audio_sink_reset();
        std::vector<int16_t> sound(length);
        for(size_t i = 0; i < length; i++) sound[i] = int16_t(8000 + int(i % 97));
        put_snd("/ext/s.snd", sound);
        if(!audio) start_audio();
        ASSERT_TRUE(play_once("/ext/s.snd"));
        ASSERT_TRUE(wait_silent());
        std::vector<int16_t> samples = heard();
        /* The first sample has gain 0: the sound starts at the output's first sample. */
        ASSERT_GE(samples.size(), length);
        EXPECT_EQ(samples[0], 0);
        for(size_t i = 0; i < length; i++) ASSERT_EQ(samples[i], faded_in(sound[i], i)) << i;
        for(size_t i = length; i < samples.size(); i++) ASSERT_EQ(samples[i], 0) << i;
    }
}

TEST_F(AudioServiceTest, StopFadesOutOver441SamplesAndPlaysTheWholeFade) {
    put_snd("/ext/long.snd", constant(40000, 12000));
    start_audio();
    enable();
    ASSERT_TRUE(play("/ext/long.snd"));
    advance(AUDIO_HOLDOFF_MS + 120);
    run([this] { audio_stop(audio); });
    ASSERT_TRUE(advance_until([] { return sim_audio_sink_rate() == 0; }, 1000));
    std::vector<int16_t> samples = heard();
    size_t start = first_sound(samples);
    /* Full level up to the fade, then 441 samples down to silence. */
    size_t fade = start + 45;
    while(fade < samples.size() && samples[fade] == 12000) fade++;
    fade--; /* the fade's first sample is still at full level */
    ASSERT_LT(fade + 441, samples.size());
    for(size_t i = 0; i < 441; i++) ASSERT_EQ(samples[fade + i], faded_out(12000, i)) << i;
    for(size_t i = fade + 441; i < samples.size(); i++) ASSERT_EQ(samples[i], 0) << i;
    EXPECT_TRUE(logged("fade out finished"));
    /* Held by a user, the amplifier stays on after the sound. */
    EXPECT_TRUE(amplifier_on());
    disable();
    EXPECT_FALSE(amplifier_on());
}

TEST_F(AudioServiceTest, ASecondPlayFadesTheFirstOutThenStartsTheSecond) {
    put_snd("/ext/a.snd", constant(40000, 10000));
    put_snd("/ext/b.snd", constant(3000, -6000));
    put_snd("/ext/c.snd", constant(3000, 3000));
    start_audio();
    enable();
    ASSERT_TRUE(play("/ext/a.snd"));
    advance(AUDIO_HOLDOFF_MS + 60);
    /* The newer request replaces the queued one. */
    ASSERT_TRUE(play("/ext/c.snd"));
    ASSERT_TRUE(play("/ext/b.snd"));
    disable();
    ASSERT_TRUE(wait_silent());
    std::vector<int16_t> samples = heard();
    size_t fade = first_sound(samples) + 45;
    while(fade < samples.size() && samples[fade] == 10000) fade++;
    ASSERT_LT(fade, samples.size());
    fade--;
    for(size_t i = 0; i < 441; i++) ASSERT_EQ(samples[fade + i], faded_out(10000, i)) << i;
    size_t second = fade + 441;
    while(second < samples.size() && samples[second] == 0) second++;
    ASSERT_LT(second + 3000, samples.size() + 1);
    /* b from its first sample (gain 0, so the first audible one is the next). */
    for(size_t i = 1; i < 3000; i++) ASSERT_EQ(samples[second - 1 + i], faded_in(-6000, i)) << i;
    for(size_t i = second + 2999; i < samples.size(); i++) ASSERT_EQ(samples[i], 0) << i;
    EXPECT_EQ(audio_log().find("Failed"), std::string::npos);
}

TEST_F(AudioServiceTest, APlayWithin100msOfTheFirstEnableStartsWhenTheHoldOffEnds) {
    put_snd("/ext/s.snd", constant(2000, 5000));
    start_audio();
    enable();
    EXPECT_TRUE(amplifier_on());
    ASSERT_TRUE(play("/ext/s.snd"));
    disable();
    /* The amplifier start itself takes a few ticks of the hold-off. */
    advance(AUDIO_HOLDOFF_MS - 20);
    EXPECT_EQ(sim_audio_sink_total(), 0u);
    EXPECT_TRUE(amplifier_on());
    ASSERT_TRUE(advance_until([] { return sim_audio_sink_total() > 0; }, 30));
    EXPECT_TRUE(logged("holdoff fired"));
    ASSERT_TRUE(wait_silent());
    EXPECT_EQ(heard()[45], 5000);
}

/* Each step of a sequence and the amplifier's state after it. */
enum class Step { Enable, Disable, Play, Finish };
struct HolderCase {
    const char* name;
    std::vector<std::pair<Step, bool>> steps;
};

TEST_F(AudioServiceTest, AmplifierFollowsTheHoldersAndPlayback) {
    const HolderCase cases[] = {
        {"two enables, one disable", {{Step::Enable, true}, {Step::Enable, true}, {Step::Disable, true},
                                         {Step::Finish, true}, {Step::Disable, false}}},
        {"the last disable during playback", {{Step::Enable, true}, {Step::Play, true}, {Step::Disable, true},
                                                 {Step::Finish, false}}},
        {"a disable during the hold-off", {{Step::Enable, true}, {Step::Disable, true}, {Step::Finish, false}}},
        {"playback ends while held", {{Step::Enable, true}, {Step::Play, true}, {Step::Finish, true},
                                         {Step::Disable, false}}},
        /* Counting below zero would make the next enable no first one. */
        {"an unpaired disable", {{Step::Disable, false}, {Step::Enable, true}, {Step::Play, true},
                                    {Step::Finish, true}, {Step::Disable, false}}},
    };
    put_snd("/ext/s.snd", constant(3000, 4000));
    start_audio();
    for(const HolderCase& c : cases) {
        SCOPED_TRACE(c.name);
        for(size_t i = 0; i < c.steps.size(); i++) {
            SCOPED_TRACE(i);
            switch(c.steps[i].first) {
            case Step::Enable: enable(); break;
            case Step::Disable: disable(); break;
            case Step::Play: ASSERT_TRUE(play("/ext/s.snd")); break;
            case Step::Finish:
                advance(AUDIO_HOLDOFF_MS);
                ASSERT_TRUE(advance_until([] { return sim_audio_sink_rate() == 0; }, 2000));
                advance(1);
                break;
            }
            EXPECT_EQ(amplifier_on(), c.steps[i].second);
        }
    }
    EXPECT_TRUE(logged("audio_disable() without audio_enable()"));
}

TEST_F(AudioServiceTest, AnEnableWhileAnEarlierSoundPlaysLeavesTheAmplifierAlone) {
    put_snd("/ext/s.snd", constant(20000, 6000));
    start_audio();
    enable();
    ASSERT_TRUE(play("/ext/s.snd"));
    disable();
    advance(AUDIO_HOLDOFF_MS + 50);
    ASSERT_GT(sim_audio_sink_rate(), 0);
    /* A new first user while the sound plays. */
    enable();
    EXPECT_EQ(sim_ns4168_state().trains, 1u);
    ASSERT_TRUE(advance_until([] { return sim_audio_sink_rate() == 0; }, 2000));
    std::vector<int16_t> samples = heard();
    ASSERT_GE(samples.size(), 20000u);
    for(size_t i = 45; i < 20000; i++) ASSERT_EQ(samples[i], 6000) << i;
    /* Held, the amplifier stays on after the sound, until the user lets go. */
    EXPECT_TRUE(amplifier_on());
    disable();
    EXPECT_FALSE(amplifier_on());
}

TEST_F(AudioServiceTest, VolumeIsRoundedStoredPublishedAndPlayedAt) {
    put_snd("/ext/s.snd", constant(2000, 10000));
    start_audio();
    int updates = 0;
    MivoPubSubSubscription* subscription = nullptr;
    run([&] {
        subscription = mivo_pubsub_subscribe(audio_get_pubsub(audio), [](const void* message, void* context) {
            if(static_cast<const AudioEvent*>(message)->type == AudioEventVolumeUpdate) ++*static_cast<int*>(context);
        }, &updates);
        EXPECT_FLOAT_EQ(audio_get_volume(audio), 1.0f);
        audio_set_volume(audio, 0.456f);
        EXPECT_FLOAT_EQ(audio_get_volume(audio), 0.46f);
    });
    EXPECT_EQ(updates, 1);
    ASSERT_TRUE(play_once("/ext/s.snd"));
    ASSERT_TRUE(wait_silent());
    EXPECT_EQ(heard()[100], faded_in(10000, 100, 0.46f));
    EXPECT_EQ(heard()[100], 4600);

    /* It survives a restart of the service. */
    run([&] { mivo_pubsub_unsubscribe(audio_get_pubsub(audio), subscription); });
    restart_audio();
    run([this] { EXPECT_FLOAT_EQ(audio_get_volume(audio), 0.46f); });
    EXPECT_NE(host_file("/ext/apps_data/audio/audio.json").find("0.46"), std::string::npos)
        << host_file("/ext/apps_data/audio/audio.json");
}

TEST_F(AudioServiceTest, VolumeFromTheFileIsKeptWithin0To1) {
    const struct {
        const char* file;
        float volume;
    } cases[] = {
        {"{\"volume\": 0.25}", 0.25f},
        {"{\"volume\": 1.7}", 1.0f},
        {"{\"volume\": -0.3}", 0.0f},
        {"{\"volume\": \"loud\"}", 1.0f},
        {"{}", 1.0f},
        {"not json", 1.0f},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.file);
        put_host_file("/ext/apps_data/audio/audio.json", c.file);
        if(audio) {
            restart_audio();
        } else {
            start_audio();
        }
        float volume = -1;
        run([&] { volume = audio_get_volume(audio); });
        EXPECT_FLOAT_EQ(volume, c.volume);
    }
}

TEST_F(AudioServiceTest, AMissingOrEmptyFilePlaysNothing) {
    put_host_file("/ext/empty.snd", "");
    put_snd("/ext/s.snd", constant(1000, 2000));
    start_audio();
    enable();
    advance(AUDIO_HOLDOFF_MS + 5);
    EXPECT_FALSE(play("/ext/empty.snd"));
    EXPECT_TRUE(logged("Failed to load file data: /ext/empty.snd"));
    EXPECT_FALSE(play("/ext/none.snd"));
    EXPECT_TRUE(logged("Failed to open file: /ext/none.snd"));
    advance(200);
    EXPECT_EQ(sim_audio_sink_total(), 0u);
    /* The file is closed again: the next sound plays. */
    EXPECT_TRUE(play("/ext/s.snd"));
    disable();
    ASSERT_TRUE(wait_silent());
    EXPECT_EQ(heard()[500], 2000);
}

/* The shell command, run as a shell runs it. */
std::string command(const std::string& args) {
    std::string out;
    EXPECT_TRUE(mivo_test::run([&] {
        mivo_test::CommandRun cmd(audio_cli_command, args);
        out = cmd.read();
        for(int i = 0; i < 100 && !cmd.finished(); i++) out += cmd.read();
        EXPECT_TRUE(cmd.finished()) << args;
    }));
    return out;
}

TEST_F(AudioServiceTest, CommandStartsAndStopsSounds) {
    put_snd("/ext/s.snd", constant(30000, 7000));
    put_host_file("/ext/empty.snd", "");
    start_audio();
    const std::string usage = "Usage:\r\naudio start <path>\r\naudio stop\r\n";
    const struct {
        const char* args;
        std::string out;
    } cases[] = {
        {"", ""},
        {"start", ""},
        {"start /ext/none.snd", "File /ext/none.snd does not exist\r\n"},
        /* A path with blanks is quoted, as for "display show". */
        {"start \"/ext/my sounds/none.snd\"", "File /ext/my sounds/none.snd does not exist\r\n"},
        {"start /ext/empty.snd", ""},
        {"play /ext/s.snd", "Invalid command play\r\n" + usage},
    };
    for(const auto& c : cases) EXPECT_EQ(command(c.args), c.out) << c.args;
    /* The empty file waited for the hold-off and then failed; the log says so. */
    advance(AUDIO_HOLDOFF_MS + 10);
    EXPECT_TRUE(logged("Failed to load file data: /ext/empty.snd"));
    ASSERT_TRUE(wait_silent());

    EXPECT_EQ(command("start /ext/s.snd"), "");
    ASSERT_TRUE(advance_until([] { return sim_audio_sink_total() > 4000; }, 1000));
    EXPECT_EQ(command("stop"), "");
    ASSERT_TRUE(wait_silent(1000));
    std::vector<int16_t> samples = heard();
    /* Stopped long before the file's end, through the fade. */
    EXPECT_LT(samples.size(), 30000u);
    EXPECT_EQ(samples.back(), 0);
}

using AudioServiceDeathTest = AudioServiceTest;

TEST_F(AudioServiceDeathTest, ProgrammingErrorsCrash) {
    start_audio();
    MIVO_EXPECT_CRASH(run([this] { audio_play_file(audio, "/ext/s.snd"); }),
        "Call audio_enable\\(\\) before audio_play_file\\(\\)");
    MIVO_EXPECT_CRASH(run([this] { audio_set_volume(audio, 1.2f); }), "mivo_check failed");
}

} // namespace
} // namespace audio_test
