#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "board/front_matrix.h"
#include "board/gpio.h"
#include "heap_leak_check.h"
#include "front_display.h"
#include "mivo/core/record.h"
#include "mivo/core/thread.h"
#include "mivo_hal_gpio.h"
#include "power/power_world.h"
#include "power_fixture.h"

namespace {

using Frame = std::array<uint8_t, FRONT_DISPLAY_FRAME_SIZE>;

constexpr uint32_t kPowerLinePort = 1, kPowerLinePin = 12; /* PB12 */

Frame filled(uint8_t blue, uint8_t green, uint8_t red) {
    Frame frame;
    for(size_t i = 0; i < frame.size(); i += 3) {
        frame[i] = blue;
        frame[i + 1] = green;
        frame[i + 2] = red;
    }
    return frame;
}

const Frame kWhite = filled(255, 255, 255);
const Frame kRed = filled(0, 0, 255);
const Frame kGreen = filled(0, 255, 0);
const Frame kBlue = filled(255, 0, 0);

/* The red, green and blue PWM words of the top-left pixel. */
std::array<uint16_t, 3> top_left() {
    std::array<uint16_t, SimFrontMatrixWidth * SimFrontMatrixHeight * 3> words{};
    sim_front_matrix_pwm(words.data());
    return {words[0], words[1], words[2]};
}

/* The brightness a full-white pixel shows: its PWM word is brightness x 65535 / 100. */
int shown_level() {
    return int(std::lround(top_left()[0] * 100.0 / 65535.0));
}

class FrontDisplayServiceTest : public power_test::PowerTest {
protected:
    void start_display() {
        /* The services never end, as on the device. */
        mivo_test::LastingSetUp set_up;
        start_power();
        run([] {
            MivoThread* thread = mivo_thread_alloc_ex("FrontDisplaySrv", 4096, front_display_srv, nullptr);
            mivo_thread_set_appid(thread, "front_display");
            mivo_thread_start(thread);
        });
        run([this] { display = static_cast<FrontDisplaySrv*>(mivo_record_open(FRONT_DISPLAY_RECORD)); });
        ASSERT_NE(display, nullptr);
    }

    void TearDown() override {
        power_test::PowerTest::TearDown();
        mivo_hal_gpio_remove_int_callback(&gpio_front_display_power_en);
    }

    void draw(const Frame& frame) {
        ASSERT_TRUE(mivo_test::run([&] { front_display_draw(display, frame.data()); }));
    }
    void blank(bool blanked) {
        ASSERT_TRUE(mivo_test::run([&] { front_display_set_blanked(display, blanked); }));
    }
    void brightness(uint8_t value) {
        ASSERT_TRUE(mivo_test::run([&] { front_display_set_brightness(display, FrontDisplayBrightness{value}); }));
    }
    /* The top-left pixel shows `words`, within `ticks`. */
    bool shows(const Frame& frame, int level = 100, KernelTick ticks = 100) {
        uint16_t peak = uint16_t(uint32_t(level) * 65535u / 100u);
        std::array<uint16_t, 3> expected = {uint16_t(frame[2] ? peak : 0), uint16_t(frame[1] ? peak : 0),
            uint16_t(frame[0] ? peak : 0)};
        return mivo_test::advance_until([&] { return top_left() == expected; }, ticks);
    }

    FrontDisplaySrv* display = nullptr;
};

TEST_F(FrontDisplayServiceTest, FadeTrajectories) {
    enum Op { Draw, Blank, Unblank, Brightness };
    struct Step {
        Op op;
        uint8_t value;
        KernelTick then; /* ticks to run after it */
    };
    const struct {
        const char* name;
        std::vector<Step> setup, steps;
        std::vector<int> levels; /* the levels shown, in order, from the start of `steps` */
    } cases[] = {
        {"fade out from 100: steps of 8, 0 after 13 ticks", {}, {{Blank, 0, 400}},
            {100, 92, 84, 76, 68, 60, 52, 44, 36, 28, 20, 12, 4, 0}},
        {"fade in to 100", {{Blank, 0, 400}}, {{Unblank, 0, 400}},
            {0, 8, 16, 24, 32, 40, 48, 56, 64, 72, 80, 88, 96, 100}},
        {"fade in ends exactly at an override of 50", {{Blank, 0, 400}, {Brightness, 50, 100}},
            {{Unblank, 0, 400}}, {0, 4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 44, 48, 50}},
        {"above 100 acts as 100, and the fade ends", {{Brightness, 150, 100}}, {{Blank, 0, 400}},
            {100, 92, 84, 76, 68, 60, 52, 44, 36, 28, 20, 12, 4, 0}},
        {"blank then unblank turns round where it is", {}, {{Blank, 0, 40}, {Unblank, 0, 400}},
            {100, 92, 84, 92, 100}},
        {"a new override shows at once when not blanked", {}, {{Brightness, 30, 100}, {Brightness, 101, 100}},
            {100, 30, 100}},
    };
    start_display();
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        /* Each case from a full-bright white matrix. */
        brightness(100);
        blank(false);
        mivo_test::advance(400);
        draw(kWhite);
        ASSERT_TRUE(shows(kWhite));
        auto apply = [&](const Step& step, std::vector<int>* seen) {
            switch(step.op) {
            case Draw: draw(kWhite); break;
            case Blank: blank(true); break;
            case Unblank: blank(false); break;
            case Brightness: brightness(step.value); break;
            }
            for(KernelTick t = 0; t < step.then; t++) {
                mivo_test::advance(1);
                int level = shown_level();
                if(seen && seen->back() != level) seen->push_back(level);
            }
        };
        for(const Step& step : c.setup) apply(step, nullptr);
        std::vector<int> seen = {shown_level()};
        for(const Step& step : c.steps) apply(step, &seen);
        EXPECT_EQ(seen, c.levels);
    }
}

TEST_F(FrontDisplayServiceTest, NewestFrameWinsDuringATransfer) {
    start_display();
    draw(kWhite);
    ASSERT_TRUE(shows(kWhite));
    /* Three frames in a row, without time passing: the first starts a transfer, the second is
     * replaced by the third before that transfer ends. */
    ASSERT_TRUE(mivo_test::run([&] {
        front_display_draw(display, kRed.data());
        front_display_draw(display, kGreen.data());
        front_display_draw(display, kBlue.data());
    }));
    std::vector<std::array<uint16_t, 3>> seen = {top_left()};
    for(int t = 0; t < 50; t++) {
        mivo_test::advance(1);
        if(top_left() != seen.back()) seen.push_back(top_left());
    }
    const std::vector<std::array<uint16_t, 3>> expected = {{65535, 65535, 65535}, {65535, 0, 0}, {0, 0, 65535}};
    EXPECT_EQ(seen, expected);
}

TEST_F(FrontDisplayServiceTest, DrawWhileBlankedIsDroppedAndTheOldFrameReturns) {
    start_display();
    draw(kRed);
    ASSERT_TRUE(shows(kRed));
    blank(true);
    ASSERT_TRUE(shows(Frame{}, 0, 400));
    draw(kGreen); /* returns at once, dropped */
    mivo_test::advance(100);
    EXPECT_EQ(top_left(), (std::array<uint16_t, 3>{0, 0, 0}));
    blank(false);
    EXPECT_TRUE(shows(kRed, 100, 400));
    draw(kGreen);
    EXPECT_TRUE(shows(kGreen));
}

TEST_F(FrontDisplayServiceTest, PowerLineLowStopsTheMatrixAndItsReleaseRestartsIt) {
    start_display();
    draw(kRed);
    ASSERT_TRUE(shows(kRed));
    sim_gpio_drive(kPowerLinePort, kPowerLinePin, false);
    ASSERT_TRUE(mivo_test::advance_until([] { return !sim_front_matrix_status().scan_running; }, 10));
    uint32_t transfers = sim_front_matrix_status().transfers;
    draw(kGreen); /* kept for later, not sent */
    mivo_test::advance(200);
    EXPECT_EQ(sim_front_matrix_status().transfers, transfers);
    EXPECT_EQ(top_left(), (std::array<uint16_t, 3>{0, 0, 0}));

    sim_gpio_release(kPowerLinePort, kPowerLinePin);
    /* A power cycle of the line (100 ms), the ten blank frames again, then the kept frame. */
    EXPECT_TRUE(shows(kGreen, 100, 400));
    EXPECT_EQ(sim_front_matrix_status().chain.vsyncs, 20u);
}

TEST_F(FrontDisplayServiceTest, BatteryReadyAfterStartTurnsTheMatrixOn) {
    sim_power_set_battery_present(false);
    start_display();
    mivo_test::advance(500);
    EXPECT_EQ(sim_front_matrix_status().transfers, 0u);
    draw(kBlue);
    sim_power_set_battery_present(true);
    EXPECT_TRUE(shows(kBlue, 100, 5000));
}

TEST_F(FrontDisplayServiceTest, LineEventsOnAFullQueueNeitherCrashNorGetLost) {
    start_display();
    draw(kRed);
    ASSERT_TRUE(shows(kRed));
    /* Off, then On: the service power-cycles the line (100 ms, its interrupt masked), then starts
     * the chain (about 60 ms, the interrupt live) without reading its queue. */
    sim_gpio_drive(kPowerLinePort, kPowerLinePin, false);
    mivo_test::advance(5);
    sim_gpio_release(kPowerLinePort, kPowerLinePin);
    mivo_test::advance(60);
    /* Nine requests: eight fill the queue, the ninth waits for room. */
    mivo_test::Job filler = mivo_test::spawn([this] {
        for(int i = 0; i < 9; i++) front_display_set_brightness(display, FrontDisplayBrightness{100});
    });
    mivo_test::advance(60);
    ASSERT_FALSE(filler.done());
    /* The line drops and comes back while the queue is full. */
    sim_gpio_drive(kPowerLinePort, kPowerLinePin, false);
    mivo_test::advance(2);
    sim_gpio_release(kPowerLinePort, kPowerLinePin);
    ASSERT_TRUE(filler.wait(1000));
    /* The drop was not lost: the chain started once more (ten more Vsyncs), and shows the frame. */
    EXPECT_TRUE(mivo_test::advance_until([] { return sim_front_matrix_status().chain.vsyncs == 30u; }, 1000));
    EXPECT_TRUE(shows(kRed, 100, 400));
}

} // namespace
