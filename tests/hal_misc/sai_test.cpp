/*
 * Tests audio output through the SAI, from the driver's buffer to a simulated sink, together with
 * the amplifier's power-on by pulses. A test initialises the driver, sets a buffer, starts
 * playback and advances simulated time; the sink then tells how many samples were played and
 * which. Half and complete events go through count_event into an Events object. The expected
 * counts all follow from the sample rate of about 44643 Hz multiplied by the time advanced.
 */
#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "board/audio_sink.h"
#include "board/gpio.h"
#include "board/ns4168.h"
#include "board/sai.h"
#include "heap_leak_check.h"
#include "misc_fixture.h"
#include "mivo_hal_sai.h"

namespace {

struct Events {
    std::atomic<int> half{0};
    std::atomic<int> complete{0};
};

void count_event(MivoHalSaiEvent event, void* context) {
    auto* events = static_cast<Events*>(context);
    if(event == MivoHalSaiEventHalfTransfer) events->half++;
    if(event == MivoHalSaiEventTransferComplete) events->complete++;
}

class SaiTest : public HalTest {
protected:
    void SetUp() override {
        /* The driver makes its amplifier driver at its first start and keeps it, as on the
         * device. */
        mivo_test::LastingSetUp set_up;
        HalTest::SetUp();
        // The inner ASSERT returns from the lambda alone, so the outer one is needed to stop the
        // set-up when the run itself fails.
        ASSERT_TRUE(mivo_test::run([] { ASSERT_TRUE(mivo_hal_sai_init()); }));
    }
};

// The fixture has already initialised the driver, so this second init is there to have its log
// captured. The reported error is relative to 44100 Hz: (44642.86 - 44100) / 44100 is 1.23%.
TEST_F(SaiTest, InitSelectsDivider14ForAbout44kHz) {
    mivo_test::LogCapture log;
    ASSERT_TRUE(mivo_test::run([] { EXPECT_TRUE(mivo_hal_sai_init()); }));
    EXPECT_EQ((sim_sai_read(SimSaiACR1) & SimSaiCr1MckdivMask) >> SimSaiCr1MckdivShift, 14u);
    EXPECT_NE(log.text().find("mckdiv: 14, real_freq: 44642"), std::string::npos) << log.text();
    EXPECT_NE(log.text().find("error: 1.23%"), std::string::npos);
    EXPECT_NE(log.text().find("mivo_hal_sai_init done"), std::string::npos);
    /* The amplifier stays off until playback. */
    EXPECT_FALSE(sim_ns4168_state().on);
}

TEST_F(SaiTest, CircularBufferPlaysOverAndOverWithHalfAndCompleteEvents) {
    std::vector<int16_t> buffer(1024);
    // A ramp gives each position its own value, so a skipped, repeated or shifted sample shows up
    // in the comparison. It ends at 1023 * 3 - 1000 = 2069, well inside 16 bits.
    for(size_t i = 0; i < buffer.size(); i++) buffer[i] = int16_t(i * 3 - 1000);
    Events events;
    ASSERT_TRUE(mivo_test::run([&] {
        ASSERT_TRUE(mivo_hal_sai_init());
        mivo_hal_sai_set_buffer(buffer.data(), uint32_t(buffer.size()));
        mivo_hal_sai_set_callback(count_event, &events);
        mivo_hal_sai_start();
    }));
    EXPECT_NEAR(sim_audio_sink_rate(), 44642.86, 0.01);
    /* 100 ms is 4464 samples: four full passes of the buffer, short of the fifth half. */
    mivo_test::advance(100);
    EXPECT_EQ(events.complete, 4);
    EXPECT_EQ(events.half, 4);
    // 104 ms is about 4642 samples. Four passes take 4096 and the fifth half is reached at 4096 +
    // 512 = 4608, so the half event has arrived but the fifth complete has not.
    mivo_test::advance(4);
    EXPECT_EQ(events.half, 5);
    std::vector<int16_t> heard(sim_audio_sink_available());
    heard.resize(sim_audio_sink_take(heard.data(), heard.size()));
    ASSERT_GE(heard.size(), 4400u);
    // The index wraps at the buffer's length, so this also checks the seam between two passes,
    // where a circular transfer could lose or repeat a sample.
    for(size_t i = 0; i < heard.size(); i++) ASSERT_EQ(heard[i], buffer[i % buffer.size()]) << i;

    ASSERT_TRUE(mivo_test::run([] { mivo_hal_sai_stop(); }));
    uint64_t total = sim_audio_sink_total();
    mivo_test::advance(50);
    EXPECT_EQ(sim_audio_sink_total(), total);
    EXPECT_EQ(events.complete, 4);
    EXPECT_EQ(events.half, 5);

    /* Started again, it plays again. */
    ASSERT_TRUE(mivo_test::run([] { mivo_hal_sai_start(); }));
    // 30 ms is about 1339 samples, enough to finish one pass of 1024 but not two.
    mivo_test::advance(30);
    EXPECT_EQ(events.complete, 5);
}

TEST_F(SaiTest, SinkWritesWhatItPlaysToAWavFile) {
    std::vector<int16_t> buffer(512);
    for(size_t i = 0; i < buffer.size(); i++) buffer[i] = int16_t(i * 50 - 12000);
    const std::string path = board.dir() + "/speaker.wav";
    sim_audio_sink_set_wav(path.c_str());
    ASSERT_TRUE(mivo_test::run([&] {
        ASSERT_TRUE(mivo_hal_sai_init());
        mivo_hal_sai_set_buffer(buffer.data(), uint32_t(buffer.size()));
        mivo_hal_sai_start();
    }));
    mivo_test::advance(30);
    ASSERT_TRUE(mivo_test::run([] { mivo_hal_sai_stop(); }));
    // The file is detached from the sink once playback has stopped, so its contents are settled
    // before they are read back.
    sim_audio_sink_set_wav(nullptr);

    std::ifstream file(path, std::ios::binary);
    std::string wav((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_GE(wav.size(), 44u);
    // Header fields are little-endian in the file and are copied straight into a native integer,
    // so this works on a little-endian host. memcpy avoids an unaligned read.
    auto u32 = [&](size_t at) {
        uint32_t v;
        std::memcpy(&v, wav.data() + at, 4);
        return v;
    };
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(u32(24), 44643u); /* the rate */
    EXPECT_EQ(wav.substr(36, 4), "data");
    // The data size is in bytes and a sample takes two. The RIFF size checked below leaves out its
    // own first 8 bytes, so it is 44 - 8 = 36 plus the data.
    uint32_t samples = u32(40) / 2;
    EXPECT_EQ(samples, sim_audio_sink_total());
    EXPECT_EQ(wav.size(), 44u + samples * 2);
    EXPECT_EQ(u32(4), 36u + samples * 2);
    ASSERT_GT(samples, 1000u);
    for(size_t i = 0; i < samples; i++) {
        int16_t sample;
        std::memcpy(&sample, wav.data() + 44 + 2 * i, 2);
        ASSERT_EQ(sample, buffer[i % buffer.size()]) << i;
    }
}

TEST_F(SaiTest, AmplifierPowersOnWithTheHighPassPulses) {
    ASSERT_TRUE(mivo_test::run([] {
        ASSERT_TRUE(mivo_hal_sai_init());
        mivo_hal_sai_enable_amplifier();
    }));
    SimNs4168State amp = sim_ns4168_state();
    EXPECT_TRUE(amp.on);
    // The filter setting doubles as the number of pulses the amplifier must count. Exactly one
    // train is expected, since a second would mean the mode was sent twice.
    EXPECT_EQ(amp.pulses, uint32_t(Ns4168Hpf_65Hz));
    EXPECT_EQ(amp.trains, 1u);
    /* The pins are the SAI's again afterwards. */
    EXPECT_EQ(sim_gpio_mode(GpioPortA, 8), uint32_t(SimGpioModeAlternate));
    ASSERT_TRUE(mivo_test::run([] { mivo_hal_sai_disable_amplifier(); }));
    EXPECT_FALSE(sim_ns4168_state().on);
}

TEST_F(SaiTest, AmplifierStartLeavesInterruptsOnWhileItLatches) {
    ASSERT_TRUE(mivo_test::run([] { ASSERT_TRUE(mivo_hal_sai_init()); }));
    mivo_test::Job job = mivo_test::spawn([] { mivo_hal_sai_enable_amplifier(); });
    /* The pulse train is over and the amplifier latches its mode: the start waits on the
     * clock, and an interrupt meanwhile runs at once. */
    EXPECT_FALSE(job.done());
    bool handled_while_starting = false;
    // The flag is taken inside the interrupt, so it is true only if the interrupt ran before the
    // start had finished. Checking after the fact could not tell that apart from an interrupt held
    // back until the end.
    mivo_test::run_in_isr([&] { handled_while_starting = !job.done(); });
    EXPECT_TRUE(handled_while_starting);
    ASSERT_TRUE(job.wait());
    EXPECT_EQ(sim_ns4168_state().pulses, uint32_t(Ns4168Hpf_65Hz));
    EXPECT_EQ(sim_ns4168_state().trains, 1u);
}

// Drives the amplifier driver directly, without the SAI layer, because that layer powers on with
// the 65 Hz setting.
TEST_F(SaiTest, SinglePulseSelectsTheLowestCorner) {
    ASSERT_TRUE(mivo_test::run([] {
        NS4168* amp = ns4168_alloc(&gpio_audio_en);
        ns4168_init(amp);
        ns4168_power_on(amp, Ns4168Hpf_28Hz);
        ns4168_free(amp);
    }));
    EXPECT_EQ(sim_ns4168_state().pulses, 1u);
}

using SaiDeathTest = HalTest;

TEST_F(SaiDeathTest, StartingTwiceAndEmptyBuffers) {
    // Static so that the lambdas can use it without a capture. These tests use the plain HalTest
    // fixture, so the SAI is initialised inside the child process.
    static int16_t buffer[64];
    EXPECT_EXIT(mivo_test::run([] {
        mivo_hal_sai_init();
        mivo_hal_sai_set_buffer(buffer, 64);
        mivo_hal_sai_start();
        mivo_hal_sai_start();
    }), ::testing::ExitedWithCode(4), "mivo_check failed");
    EXPECT_EXIT(mivo_test::run([] { mivo_hal_sai_set_buffer(buffer, 0); }), ::testing::ExitedWithCode(4),
        "mivo_check failed");
}

} // namespace
