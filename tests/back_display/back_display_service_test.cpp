/* The back display service on the OLED controller model: frames reach the panel only on a
 * tearing pulse and only the newest of them; contrast; sleep holders. */
#include <algorithm>
#include <string>
#include <vector>

#include "back_display_fixture.h"
#include "board/ssd1320.h"
#include "board/ssd1320_tearing.h"

namespace back_display_test {
namespace {

using BackDisplayServiceTest = BackDisplayTest;

// The panel has 16 levels and keeps the top four bits of a grey: 0xC0 shows as 12, and anything
// below 0x10 as 0.
std::array<uint8_t, BACK_DISPLAY_FRAME_SIZE> shown_as(uint8_t grey) {
    std::array<uint8_t, BACK_DISPLAY_FRAME_SIZE> image;
    image.fill(uint8_t(grey >> 4));
    return image;
}

// No frame has been drawn yet, so the black image comes from the start-up itself.
TEST_F(BackDisplayServiceTest, StartsThePanelAtContrast25) {
    start_back_display();
    SimSsd1320Status status = sim_ssd1320_status();
    EXPECT_TRUE(status.display_on);
    EXPECT_TRUE(status.panel_supply);
    EXPECT_EQ(status.contrast, 25);
    EXPECT_EQ(panel_image(), shown_as(0));
    uint32_t width = 0, height = 0;
    ASSERT_TRUE(mivo_test::run([&] {
        width = back_display_get_width(display);
        height = back_display_get_height(display);
    }));
    EXPECT_EQ(width, 160u);
    EXPECT_EQ(height, 80u);
}

// The fixture holds the tearing generator, so no pulse can slip in between the two draws or before
// the first byte count is compared.
TEST_F(BackDisplayServiceTest, OnlyTheNewestFrameBetweenTwoPulsesIsWrittenAtThePulse) {
    start_back_display();
    // A baseline, so that whatever the start-up sent to the panel does not count as part of a
    // frame.
    uint32_t bytes_at_start = sim_ssd1320_status().data_bytes;
    Frame first = flat_frame(0x40), second = flat_frame(0xC0);
    ASSERT_TRUE(mivo_test::run([&] {
        back_display_draw(display, first.data());
        back_display_draw(display, second.data());
    }));
    EXPECT_EQ(sim_ssd1320_status().data_bytes, bytes_at_start) << "written before the pulse";

    tearing_pulse();
    // Two pixels share a byte, so 160 x 80 pixels make 6400 bytes. Had both frames been sent, the
    // counter would have grown by 12800 even though the final picture looked right.
    EXPECT_EQ(sim_ssd1320_status().data_bytes, bytes_at_start + BACK_DISPLAY_FRAME_SIZE / 2)
        << "one frame, the first one never";
    EXPECT_EQ(panel_image(), shown_as(0xC0));

    /* Nothing new: later pulses write nothing. */
    for(int i = 0; i < 5; i++) tearing_pulse();
    EXPECT_EQ(sim_ssd1320_status().data_bytes, bytes_at_start + BACK_DISPLAY_FRAME_SIZE / 2);

    /* One draw per frame period: each reaches the panel at its own pulse. */
    for(uint8_t grey : {uint8_t(0x10), uint8_t(0xF0), uint8_t(0x70)}) {
        Frame frame = flat_frame(grey);
        ASSERT_TRUE(mivo_test::run([&] { back_display_draw(display, frame.data()); }));
        tearing_pulse();
        EXPECT_EQ(panel_image(), shown_as(grey));
    }
}

// After the first pulse has consumed one frame, two more are drawn before the next. The second
// pulse must pick the later one, 0x90, and skip 0x50.
TEST_F(BackDisplayServiceTest, AFrameDrawnAfterTheSwapIsNotOvertakenByTheOlderOne) {
    /* Three frames over two pulses: each pulse shows the newest drawn before it. */
    start_back_display();
    Frame a = flat_frame(0x20), b = flat_frame(0x50), c = flat_frame(0x90);
    ASSERT_TRUE(mivo_test::run([&] { back_display_draw(display, a.data()); }));
    tearing_pulse();
    ASSERT_TRUE(mivo_test::run([&] {
        back_display_draw(display, b.data());
        back_display_draw(display, c.data());
    }));
    tearing_pulse();
    EXPECT_EQ(panel_image(), shown_as(0x90));
    // One more pulse without a draw: a skipped frame still waiting in a buffer would appear now
    // and replace the newer picture.
    tearing_pulse();
    EXPECT_EQ(panel_image(), shown_as(0x90));
}

TEST_F(BackDisplayServiceTest, APictureKeepsItsPixelsOnThePanel) {
    start_back_display();
    Frame frame;
    // Greys change by 3 per column and 5 per row, so neighbouring areas differ in both directions.
    // Swapped axes or a shifted row, which a flat frame would hide, fail the pixel comparison
    // below.
    for(size_t i = 0; i < frame.size(); i++) frame[i] = uint8_t(((i % BACK_DISPLAY_WIDTH) * 3 + (i / BACK_DISPLAY_WIDTH) * 5) & 0xFF);
    ASSERT_TRUE(mivo_test::run([&] { back_display_draw(display, frame.data()); }));
    tearing_pulse();
    for(uint32_t y = 0; y < BACK_DISPLAY_HEIGHT; y++) {
        for(uint32_t x = 0; x < BACK_DISPLAY_WIDTH; x++) {
            ASSERT_EQ(sim_ssd1320_pixel(x, y), frame[y * BACK_DISPLAY_WIDTH + x] >> 4) << x << "," << y;
        }
    }
}

TEST_F(BackDisplayServiceTest, TheGeneratorPulsesSixtyTimesASecondAndIdlePulsesWriteNothing) {
    start_back_display();
    // The count is cleared while the generator is still held, so it covers only the pulses of the
    // second that follows.
    sim_ssd1320_tearing_reset_count();
    uint32_t bytes = sim_ssd1320_status().data_bytes;
    sim_ssd1320_tearing_hold(false);
    mivo_test::advance(1000);
    sim_ssd1320_tearing_hold(true);
    EXPECT_EQ(sim_ssd1320_tearing_pulses(), 60u);
    EXPECT_EQ(sim_ssd1320_status().data_bytes, bytes);

    /* With the generator running a frame needs no help to reach the panel. */
    Frame frame = flat_frame(0xA0);
    sim_ssd1320_tearing_hold(false);
    ASSERT_TRUE(mivo_test::run([&] { back_display_draw(display, frame.data()); }));
    // A pulse comes every 16.7 ms at 60 per second, so 20 ms contains at least one whatever the
    // generator's phase.
    mivo_test::advance(20);
    sim_ssd1320_tearing_hold(true);
    EXPECT_EQ(panel_image(), shown_as(0xA0));
}

TEST_F(BackDisplayServiceTest, ContrastReachesTheController) {
    start_back_display();
    // Each value differs from the one before it, beginning with the start-up contrast of 25, so a
    // request that never arrives leaves a mismatch. Both ends of the range, 0 and 255, are
    // included.
    for(uint8_t value : {uint8_t(4), uint8_t(71), uint8_t(255), uint8_t(0)}) {
        ASSERT_TRUE(mivo_test::run([&] { back_display_set_contrast(display, {value}); }));
        mivo_test::wait_idle();
        EXPECT_EQ(sim_ssd1320_status().contrast, value);
    }
}

// Sleep requests are counted, and the count stops at zero. In the last case it goes 1, 0, 0, 1:
// the extra wake is logged and dropped, so the next sleep still darkens the panel. A count that
// fell to -1 would return to 0 there and leave it on.
TEST_F(BackDisplayServiceTest, ThePanelSleepsWhileAnyHolderIsLeft) {
    const struct {
        const char* name;
        std::vector<bool> requests; /* true: sleep, false: wake */
        bool asleep;
        bool warned; /* a wake without a holder was logged */
    } cases[] = {
        {"one holder", {true}, true, false},
        {"two sleeps, one wake", {true, true, false}, true, false},
        {"two sleeps, two wakes", {true, true, false, false}, false, false},
        {"an unpaired wake leaves it awake", {false}, false, true},
        {"an unpaired wake does not wrap the count", {false, true, false}, false, true},
        {"a wake too many is not saved up", {true, false, false, true}, true, true},
    };
    start_back_display();
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh capture per case, so a warning from an earlier case cannot satisfy or spoil this
        // one.
        mivo_test::LogCapture log;
        ASSERT_TRUE(mivo_test::run([&] {
            for(bool sleep : c.requests) back_display_sleep_mode(display, sleep);
        }));
        mivo_test::wait_idle();
        EXPECT_EQ(sim_ssd1320_status().display_on, !c.asleep);
        EXPECT_EQ(log.text().find("Wake without a sleep holder") != std::string::npos, c.warned) << log.text();
        /* Back to no holder for the next case. */
        ASSERT_TRUE(mivo_test::run([&] {
            // All cases share one service, so the holders left over must be released exactly. The
            // count is replayed with the same floor at zero as the service: {true, true, false}
            // leaves 1, while {false, true, false} leaves 0 and needs no wake. One wake too many
            // would itself be unpaired.
            int holders = 0;
            for(bool sleep : c.requests) holders = sleep ? holders + 1 : std::max(0, holders - 1);
            for(int i = 0; i < holders; i++) back_display_sleep_mode(display, false);
        }));
        mivo_test::wait_idle();
        // Stops the test here, because a panel still asleep would make the results of the
        // following cases meaningless.
        ASSERT_TRUE(sim_ssd1320_status().display_on);
    }
}

// The pulse arrives while the panel sleeps, and no further pulse is sent after the wake. The frame
// must therefore appear through waking alone, without another draw or pulse.
TEST_F(BackDisplayServiceTest, ASleepingPanelKeepsTheFrameDrawnMeanwhile) {
    start_back_display();
    Frame frame = flat_frame(0xF0);
    ASSERT_TRUE(mivo_test::run([&] {
        back_display_sleep_mode(display, true);
        back_display_draw(display, frame.data());
    }));
    tearing_pulse();
    EXPECT_EQ(panel_image(), shown_as(0)) << "asleep: dark";
    ASSERT_TRUE(mivo_test::run([&] { back_display_sleep_mode(display, false); }));
    mivo_test::wait_idle();
    EXPECT_EQ(panel_image(), shown_as(0xF0));
}

using BackDisplayDeathTest = BackDisplayTest;

// The first call needs no running service, since the null pointer is what is being tested; its
// frame is valid so that nothing else can cause the failure. The second swaps the roles.
TEST_F(BackDisplayDeathTest, ANullServiceOrFrameIsACheckFailure) {
    Frame frame = flat_frame(0);
    MIVO_EXPECT_CRASH(mivo_test::run([&] { back_display_draw(nullptr, frame.data()); }), "mivo_check failed");
    start_back_display();
    MIVO_EXPECT_CRASH(mivo_test::run([&] { back_display_draw(display, nullptr); }), "mivo_check failed");
}

} // namespace
} // namespace back_display_test
