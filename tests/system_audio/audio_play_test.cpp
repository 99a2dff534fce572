/* The simulated device in stepped time plays a sound file that the shell's "audio start" asks
 * for, and the panel's API gives back what the speaker played: the whole file, faded in, at the
 * stored volume, then silence with the amplifier off. */
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "panel_sim.h"
#include "sndgen.h"

namespace {

using AudioPlayTest = PanelSimTest;

struct Heard {
    std::vector<int16_t> samples;
    bool amplifier = true;
    double rate = -1;
};

/* Everything the speaker played since the device started, page by page. */
Heard heard(PanelSimTest* test, uint16_t port) {
    (void)test;
    Heard out;
    for(;;) {
        Json page = parse_json(http_request(port, "GET", "/api/audio?from=" + std::to_string(out.samples.size())).body);
        if(!page) return out;
        EXPECT_EQ(json_number(page, {"from"}), double(out.samples.size()));
        out.amplifier = cJSON_IsTrue(json_at(page, {"amplifier"}));
        out.rate = json_number(page, {"rate"});
        const cJSON* item = nullptr;
        size_t before = out.samples.size();
        cJSON_ArrayForEach(item, json_at(page, {"samples"})) out.samples.push_back(int16_t(item->valueint));
        if(out.samples.size() == before) return out;
    }
}

TEST_F(AudioPlayTest, ASoundStartedFromTheShellReachesTheSpeakerWithItsFade) {
    std::vector<int16_t> sound;
    std::string error;
    ASSERT_TRUE(sndgen::render("tone 1000 60 0.5\nsweep 500 2000 40 0.8\n", &sound, &error)) << error;
    TcpStream shell(cli_port_);
    ASSERT_TRUE(shell.connected());
    std::string screen;
    auto shows = [&](const std::string& text) {
        screen += shell.take();
        if(screen.find(text) != std::string::npos) return true;
        shell.wait(std::chrono::milliseconds(20));
        screen += shell.take();
        return screen.find(text) != std::string::npos;
    };
    ASSERT_TRUE(step_until([&] { return shows(">: "); }, 3000)) << screen;
    /* The card comes up a little after the shell. */
    ASSERT_TRUE(step_until([&] { return console().find("Mounted /bkp") != std::string::npos; }, 3000)) << console();
    /* A new card is laid out when it is first mounted: the sound goes on it afterwards. */
    {
        std::ofstream file(state_.path() + "/card/ext/beep.snd", std::ios::binary);
        std::string bytes = sndgen::snd_bytes(sound);
        file.write(bytes.data(), std::streamsize(bytes.size()));
        ASSERT_TRUE(file.good());
    }
    screen.clear();
    shell.send("audio start /ext/beep.snd\r");
    ASSERT_TRUE(step_until([&] { return shows(">: "); }, 2000)) << screen;
    EXPECT_EQ(screen.find("does not exist"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("Failed"), std::string::npos) << screen;

    /* The amplifier settles for 100 ms, the sound lasts 100 ms and its last half plays out;
     * then the output and the amplifier are off. */
    Heard out;
    ASSERT_TRUE(step_until([&] {
        out = heard(this, panel_port_);
        return out.samples.size() > sound.size() && !out.amplifier && out.rate == 0;
    }, 2000)) << out.samples.size() << " samples\n" << screen << shell.take() << console();
    /* The output starts with the sound: gain 0 on its first sample, full after 45. */
    for(size_t i = 0; i < sound.size(); i++) {
        float gain = float(std::min<size_t>(i * 100, 4410)) / 4410.0f;
        ASSERT_EQ(out.samples[i], int16_t(std::round(float(sound[i]) * gain))) << i;
    }
    for(size_t i = sound.size(); i < out.samples.size(); i++) ASSERT_EQ(out.samples[i], 0) << i;
    EXPECT_NE(out.samples[45], 0);
}

} // namespace
