#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <random>
#include <vector>

#include "board/front_matrix.h"
#include "front_display_driver.h"
#include "front_display_encoding.h"
#include "front_display_scan.h"
#include "hal_test.h"
#include "mivo_test.h"

namespace {

using Frame = std::array<uint8_t, FRONT_DISPLAY_FRAME_SIZE>;
using Words = std::array<uint16_t, SimFrontMatrixWidth * SimFrontMatrixHeight * 3>;

class FrontDisplayDriverTest : public hal_test::HalTest {
protected:
    static void on_update(void* context) { static_cast<std::atomic<int>*>(context)->fetch_add(1); }

    void start_chain(uint8_t brightness = 100) {
        ASSERT_TRUE(mivo_test::run([&] {
            front_display_scan_init();
            front_display_driver_init(brightness);
            front_display_driver_set_update_callback(on_update, &updates);
            front_display_scan_start();
            front_display_driver_start();
        }));
    }

    /* start_chain, then the eleventh transfer done (as the service's 5 ms wait ensures). */
    void start_running(uint8_t brightness = 100) {
        start_chain(brightness);
        ASSERT_TRUE(mivo_test::advance_until([] { return front_display_driver_refresh_count() == 11; }, 20));
    }

    /* Sends a frame and waits for its update-done callback. */
    void show(const Frame& frame) {
        int before = updates.load();
        ASSERT_TRUE(mivo_test::run([&] { front_display_driver_send_frame(frame.data()); }));
        ASSERT_TRUE(mivo_test::advance_until([&] { return updates.load() == before + 1; }, 100));
    }

    void TearDown() override {
        if(kernel_is_running()) {
            mivo_test::run([] {
                front_display_scan_deinit();
                front_display_driver_deinit();
            });
        }
        hal_test::HalTest::TearDown();
    }

    std::atomic<int> updates{0};
};

Words pwm() {
    Words words{};
    sim_front_matrix_pwm(words.data());
    return words;
}

/* The PWM words the LEDs should show for a frame: the gamma of each byte, red, green, blue. */
Words expected_words(const Frame& frame, uint8_t brightness) {
    std::array<uint16_t, FrontDisplayGammaSize> gamma{};
    front_display_gamma_build(gamma.data(), brightness);
    Words words{};
    for(size_t pixel = 0; pixel < SimFrontMatrixWidth * SimFrontMatrixHeight; pixel++) {
        for(size_t colour = 0; colour < 3; colour++) {
            words[pixel * 3 + colour] = gamma[frame[pixel * 3 + 2 - colour]];
        }
    }
    return words;
}

TEST_F(FrontDisplayDriverTest, StartSendsTenBlankFramesWithVsyncThenTurnsTheOutputsOn) {
    mivo_test::LogCapture log;
    start_chain();
    SimFrontMatrixStatus status = sim_front_matrix_status();
    EXPECT_EQ(front_display_driver_refresh_count(), 10u);
    EXPECT_EQ(status.transfers, 5u + 10u); /* the five register writes, ten blank frames */
    EXPECT_EQ(status.chain.vsyncs, 10u);
    EXPECT_FALSE(status.scan_outputs_on);
    EXPECT_TRUE(status.scan_running);
    EXPECT_TRUE(status.gclk_running);
    /* Each chip got its configuration, and EnOp. */
    const uint16_t cfg2[] = {0x7FFF, 0x73FF, 0x5FFF}; /* red, green, blue */
    for(uint32_t chip = 0; chip < SimLedChainChips; chip++) {
        SCOPED_TRACE(chip);
        EXPECT_EQ(sim_front_matrix_chip_config(chip, 1), 0x1730);
        EXPECT_EQ(sim_front_matrix_chip_config(chip, 2), cfg2[chip % 3]);
        EXPECT_EQ(sim_front_matrix_chip_config(chip, 3), 0x41F7);
        EXPECT_EQ(sim_front_matrix_chip_config(chip, 4), 0x4001);
        EXPECT_TRUE(sim_front_matrix_chip_outputs_on(chip));
    }
    /* The eleventh transfer, already armed, switches the scan outputs on, and is not reported. */
    ASSERT_TRUE(mivo_test::advance_until([] { return sim_front_matrix_status().scan_outputs_on; }, 20));
    EXPECT_EQ(front_display_driver_refresh_count(), 11u);
    EXPECT_EQ(sim_front_matrix_status().transfers, 5u + 11u);
    EXPECT_EQ(updates.load(), 0);
    /* From now on every frame is reported, and no Vsync precedes it. */
    Frame white;
    white.fill(255);
    show(white);
    show(white);
    EXPECT_EQ(updates.load(), 2);
    EXPECT_EQ(sim_front_matrix_status().chain.vsyncs, 10u);
    EXPECT_EQ(log.text().find("[E]"), std::string::npos) << log.text();
}

TEST_F(FrontDisplayDriverTest, FramesRoundTripThroughTheChainPixelForPixel) {
    std::mt19937 random(7);
    std::vector<std::pair<const char*, Frame>> frames;
    Frame frame{};
    frames.emplace_back("black", frame);
    frame.fill(255);
    frames.emplace_back("white", frame);
    for(size_t i = 0; i < frame.size(); i++) frame[i] = uint8_t(random());
    frames.emplace_back("noise", frame);
    for(size_t pixel = 0; pixel < SimFrontMatrixWidth * SimFrontMatrixHeight; pixel++) {
        uint32_t x = pixel % SimFrontMatrixWidth, y = uint32_t(pixel / SimFrontMatrixWidth);
        frame[pixel * 3 + 0] = uint8_t(x * 255 / 71);  /* blue along x */
        frame[pixel * 3 + 1] = uint8_t(y * 17);        /* green along y */
        frame[pixel * 3 + 2] = uint8_t((x + y) % 2 ? 255 : 0);
    }
    frames.emplace_back("ramps", frame);
    /* One lit pixel in each corner and at the segments' edges. */
    frame.fill(0);
    for(uint32_t x : {0u, 23u, 24u, 47u, 48u, 71u}) {
        for(uint32_t y : {0u, 7u, 8u, 15u}) frame[(y * SimFrontMatrixWidth + x) * 3 + (x + y) % 3] = 200;
    }
    frames.emplace_back("edges", frame);

    for(uint8_t brightness : {uint8_t(100), uint8_t(37)}) {
        start_running(brightness);
        for(const auto& [name, f] : frames) {
            SCOPED_TRACE(testing::Message() << name << " at " << int(brightness));
            show(f);
            EXPECT_EQ(pwm(), expected_words(f, brightness));
        }
        ASSERT_TRUE(mivo_test::run([] {
            front_display_scan_deinit();
            front_display_driver_deinit();
        }));
    }
    /* TearDown must not stop them twice. */
    start_chain();
}

TEST_F(FrontDisplayDriverTest, BrightnessChangesTheNextFrame) {
    start_running();
    Frame white;
    white.fill(255);
    show(white);
    EXPECT_EQ(pwm()[0], 65535);
    ASSERT_TRUE(mivo_test::run([] { front_display_driver_set_brightness(40); }));
    EXPECT_EQ(pwm()[0], 65535); /* nothing resent yet */
    show(white);
    EXPECT_EQ(pwm()[0], 26214);
}

TEST_F(FrontDisplayDriverTest, OutputsOffDarkenTheMatrixWhileTransfersGoOn) {
    start_running();
    Frame white;
    white.fill(255);
    show(white);
    ASSERT_TRUE(mivo_test::run([] { front_display_scan_output_enable(false); }));
    ASSERT_TRUE(mivo_test::advance_until([] { return !sim_front_matrix_status().scan_outputs_on; }, 2));
    EXPECT_EQ(pwm(), Words{});
    show(white); /* still reported */
    ASSERT_TRUE(mivo_test::run([] { front_display_scan_output_enable(true); }));
    ASSERT_TRUE(mivo_test::advance_until([] { return sim_front_matrix_status().scan_outputs_on; }, 2));
    EXPECT_EQ(pwm(), expected_words(white, 100));
}

/* A scan with nothing to do stops waking at each tick: however long it idled, it still counts
 * every scan frame, a frame sent then reaches the LEDs as many ticks later as one sent while the
 * scan was busy, and a change of the column table in memory shows. */
TEST_F(FrontDisplayDriverTest, AnIdleScanCountsEveryFrameAndServesTheNextFrameOnTime) {
    start_running();
    Frame white;
    white.fill(255);
    show(white);
    struct Case {
        const char* name;
        KernelTick idle_ticks;
    };
    const Case cases[] = {{"right after a frame", 0}, {"after one tick", 1}, {"after 40 ticks", 40}, {"after 3000", 3000}};
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t passes = sim_front_matrix_status().scan_passes;
        mivo_test::advance(c.idle_ticks);
        EXPECT_EQ(sim_front_matrix_status().scan_passes, passes + c.idle_ticks);
        Frame frame{};
        frame[c.idle_ticks % frame.size()] = 200;
        int before = updates.load();
        ASSERT_TRUE(mivo_test::run([&] { front_display_driver_send_frame(frame.data()); }));
        KernelTick sent = kernel_tick();
        /* The next scan frame raises the column port's end of block, the one after it the compare
         * that starts the transfer. */
        ASSERT_TRUE(mivo_test::advance_until([&] { return updates.load() == before + 1; }, 10));
        EXPECT_EQ(kernel_tick() - sent, 2u);
        EXPECT_EQ(pwm(), expected_words(frame, 100));
    }
    mivo_test::advance(50);
    ASSERT_TRUE(mivo_test::run([] { front_display_scan_output_enable(false); }));
    ASSERT_TRUE(mivo_test::advance_until([] { return !sim_front_matrix_status().scan_outputs_on; }, 2));
    EXPECT_EQ(pwm(), Words{});
}

TEST_F(FrontDisplayDriverTest, ChainThatNeverCompletesIsReportedNotAHang) {
    mivo_test::LogCapture log;
    sim_front_matrix_set_stalled(true);
    KernelTick start = kernel_tick();
    start_chain();
    /* About 100 tries of 5 ms, then the error. */
    EXPECT_LT(kernel_tick() - start, 1000u);
    EXPECT_NE(log.text().find("LED chain did not start: 0 of 10 blank frames sent"), std::string::npos)
        << log.text();
    EXPECT_EQ(front_display_driver_refresh_count(), 0u);
    EXPECT_FALSE(sim_front_matrix_status().scan_outputs_on);
}

} // namespace
