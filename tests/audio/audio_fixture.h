/* The audio service on the simulated board: a running storage service, the SAI output and its
 * amplifier, and the sink that captures what the speaker would play. The service is started
 * by the test, after it has put its sound files on the card. */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audio.h"
#include "mivo_test.h"
#include "storage_fixture.h"

namespace audio_test {

/* `count` samples of one value. */
std::vector<int16_t> constant(size_t count, int16_t value);
/* A ".snd" file's bytes. */
std::string snd_bytes(const std::vector<int16_t>& samples);

class AudioTest : public storage_test::StorageTest {
protected:
    void SetUp() override;
    void TearDown() override;

    /* Starts "AudioSrv" as the firmware does and opens its record. The log is captured from
     * here on. */
    void start_audio();
    /* A new service on the same card, as after a reset (the old one is left idle). */
    void restart_audio();

    void put_snd(const std::string& volume_path, const std::vector<int16_t>& samples) const {
        put_host_file(volume_path, snd_bytes(samples));
    }
    void enable();
    void disable();
    bool play(const std::string& path);

    /* Every sample the speaker got since the service started. */
    std::vector<int16_t> heard() const;
    bool amplifier_on() const;
    /* Steps until the output has stopped and the amplifier is off (false after `ticks`). */
    bool wait_silent(KernelTick ticks = 5000);
    bool logged(const std::string& text) const { return log_ && log_->text().find(text) != std::string::npos; }
    std::string audio_log() const { return log_ ? log_->text() : ""; }

    Audio* audio = nullptr;

private:
    std::unique_ptr<mivo_test::LogCapture> log_;
};

} // namespace audio_test
