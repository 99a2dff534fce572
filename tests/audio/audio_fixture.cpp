/*
 * Runs the audio service on the simulated board and reads back what its sink captured. SetUp()
 * brings up the storage fixture and then the hardware layer, so a test can put its sound files on
 * the card before start_audio() opens the record. The calls after that share the `audio` handle,
 * which is null until then.
 */
#include "audio_fixture.h"

#include "board/audio_sink.h"
#include "heap_leak_check.h"
#include "board/ns4168.h"
#include "mivo/core/record.h"
#include "mivo/core/thread.h"
#include "mivo_hal_dma.h"
#include "mivo_hal_gpio.h"
#include "mivo_hal_interrupt.h"
#include "mivo_hal_sai.h"

namespace audio_test {

std::vector<int16_t> constant(size_t count, int16_t value) {
    return std::vector<int16_t>(count, value);
}

// Raw samples without a header, low byte first: 8000 (0x1F40) becomes 0x40, 0x1F.
std::string snd_bytes(const std::vector<int16_t>& samples) {
    std::string bytes;
    for(int16_t sample : samples) {
        bytes.push_back(char(uint16_t(sample) & 0xFF));
        bytes.push_back(char(uint16_t(sample) >> 8));
    }
    return bytes;
}

void AudioTest::SetUp() {
    storage_test::StorageTest::SetUp();
    mivo_hal_interrupt_init_early();
    mivo_hal_dma_init_early();
    mivo_hal_resources_init_early();
    /* The hardware layer's start-up objects live for the rest of the boot. */
    mivo_test::LastingSetUp set_up;
    run([] { ASSERT_TRUE(mivo_hal_sai_init()); });
}

void AudioTest::TearDown() {
    log_.reset();
    storage_test::StorageTest::TearDown();
}

// An existing log capture is kept, so after a restart the log still holds the earlier service's
// lines.
void AudioTest::start_audio() {
    if(!log_) log_ = std::make_unique<mivo_test::LogCapture>();
    /* The service never ends, as on the device. */
    mivo_test::LastingSetUp set_up;
    run([] {
        /* The service tells its steps at Debug and Trace. */
        mivo_log_set_level(MivoLogLevelTrace);
        MivoThread* thread = mivo_thread_alloc_ex("AudioSrv", 2048, audio_srv, nullptr);
        mivo_thread_set_appid(thread, "audio");
        mivo_thread_start(thread);
    });
    run([this] { audio = static_cast<Audio*>(mivo_record_open(RECORD_AUDIO)); });
    ASSERT_NE(audio, nullptr);
}

// The fixture's own handle is closed before the record is destroyed. Clearing `audio` lets the
// null check in start_audio() prove that a new handle was opened.
void AudioTest::restart_audio() {
    run([] {
        mivo_record_close(RECORD_AUDIO);
        ASSERT_TRUE(mivo_record_destroy(RECORD_AUDIO));
    });
    audio = nullptr;
    start_audio();
}

void AudioTest::enable() {
    run([this] { audio_enable(audio); });
}

void AudioTest::disable() {
    run([this] { audio_disable(audio); });
}

bool AudioTest::play(const std::string& path) {
    bool result = false;
    run([&] { result = audio_play_file(audio, path.c_str()); });
    return result;
}

// The buffer is sized by the sink's total, then cut to the count really read. A `start` above 0
// would shift every index the tests compare.
std::vector<int16_t> AudioTest::heard() const {
    std::vector<int16_t> samples(sim_audio_sink_total());
    uint64_t start = 0;
    samples.resize(sim_audio_sink_read(0, samples.data(), samples.size(), &start));
    EXPECT_EQ(start, 0u) << "the sink dropped samples: keep sounds short";
    return samples;
}

bool AudioTest::amplifier_on() const {
    return sim_ns4168_state().on;
}

// An enable() without its disable() keeps the amplifier on after the sound, so this then runs out
// of ticks and returns false.
bool AudioTest::wait_silent(KernelTick ticks) {
    return mivo_test::advance_until([&] { return sim_audio_sink_rate() == 0 && !amplifier_on(); }, ticks);
}

} // namespace audio_test
