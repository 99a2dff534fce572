/* The streamer's pacing and de-duplication per output, on frames given directly. */
#include <cstring>

#include "mivo_test.h"
#include "screen_streamer_i.h"

namespace {

struct Sent {
    StreamFlag flags;
    size_t size;
};

// Global because the streamer is given a null context; it outlives a single test, so SetUp empties
// it.
std::vector<Sent> g_sent;

void on_frame(GuiDisplayId, const ScreenStreamerFrame* frame, StreamFlag flags, void*) {
    g_sent.push_back({flags, frame->data_size});
}

class ScreenStreamerTest : public mivo_test::KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        g_sent.clear();
    }
};

ScreenStreamerFrame frame_of(const uint8_t* data, size_t size) {
    return {72, 16, ScreenStreamerPixelFormatR8G8B8, ScreenStreamerCompressionPlain, data, size};
}

// Counts by bit, since one callback may carry the flags of several outputs at once.
size_t sent_with(StreamFlag flag) {
    size_t n = 0;
    for(const Sent& s : g_sent) n += (s.flags & flag) ? 1 : 0;
    return n;
}

} // namespace

// Time is just the now argument, so two seconds pass in 200 calls 10 ms apart without any waiting.
// Both outputs see the same frames and differ only in their interval.
TEST_F(ScreenStreamerTest, AStaticScreenIsSentOnceAndAChangingOneAtMostOncePerInterval) {
    ASSERT_TRUE(mivo_test::run([] {
        ScreenStreamer* streamer = screen_streamer_alloc(GuiDisplayIdFront, nullptr, on_frame, nullptr);
        screen_streamer_enable_output(streamer, StatePublisherTransportClassWebSocket, 100);
        screen_streamer_enable_output(streamer, StatePublisherTransportClassBLE, 1000);
        uint8_t pixels[16] = {};
        uint64_t now = 5000;
        /* Static for two seconds: one frame per output. */
        for(int i = 0; i < 200; ++i, now += 10) {
            const ScreenStreamerFrame frame = frame_of(pixels, sizeof(pixels));
            screen_streamer_dispatch_frame(streamer, &frame, now);
        }
        EXPECT_EQ(sent_with(StreamFlagWebSocket), 1u);
        EXPECT_EQ(sent_with(StreamFlagBLE), 1u);
        g_sent.clear();
        /* A change every 10 ms for two seconds: at most one frame per interval per output. */
        for(int i = 0; i < 200; ++i, now += 10) {
            // Runs from 1 to 200, so it never wraps in a byte and each frame differs from the one
            // before, the first also from the all-zero static screen.
            pixels[0] = static_cast<uint8_t>(i + 1);
            const ScreenStreamerFrame frame = frame_of(pixels, sizeof(pixels));
            screen_streamer_dispatch_frame(streamer, &frame, now);
        }
        // 2000 ms hold 20 intervals of 100 ms and two of 1000 ms. The bounds leave one frame of
        // slack for where the first interval begins.
        EXPECT_GE(sent_with(StreamFlagWebSocket), 19u);
        EXPECT_LE(sent_with(StreamFlagWebSocket), 21u);
        EXPECT_GE(sent_with(StreamFlagBLE), 2u);
        EXPECT_LE(sent_with(StreamFlagBLE), 3u);
        screen_streamer_free(streamer);
    }));
}

TEST_F(ScreenStreamerTest, AChangeAfterAnUnchangedIntervalGoesOutAtOnceAndEveryIntervalDownTo16MsIsKept) {
    ASSERT_TRUE(mivo_test::run([] {
        for(uint32_t interval : {16u, 100u, 500u}) {
            g_sent.clear();
            ScreenStreamer* streamer = screen_streamer_alloc(GuiDisplayIdFront, nullptr, on_frame, nullptr);
            screen_streamer_enable_output(streamer, StatePublisherTransportClassMQTT, interval);
            uint8_t pixels[8] = {1};
            uint64_t now = 10000;
            // The frame points at pixels and does not copy them, so a later write to the array
            // changes what this same frame shows.
            ScreenStreamerFrame frame = frame_of(pixels, sizeof(pixels));
            screen_streamer_dispatch_frame(streamer, &frame, now);
            ASSERT_EQ(g_sent.size(), 1u) << interval;
            /* Unchanged through one whole interval... */
            now += interval;
            // The result is how long the caller may wait before the next dispatch. With nothing
            // new to send that is a full interval.
            EXPECT_EQ(screen_streamer_dispatch_frame(streamer, &frame, now), interval);
            EXPECT_EQ(g_sent.size(), 1u) << interval;
            /* ...so the next change does not wait for the interval. */
            pixels[1] = 9;
            // One millisecond is shorter than the smallest interval tested, so the frame gets out
            // only if the idle interval before it counts. With 16 ms: sent at 10000, unchanged at
            // 10016, changed and sent at 10017.
            now += 1;
            screen_streamer_dispatch_frame(streamer, &frame, now);
            EXPECT_EQ(g_sent.size(), 2u) << interval;
            screen_streamer_disable_output(streamer, StatePublisherTransportClassMQTT);
            // With the only output disabled the frame may be null, and the longest possible wait
            // comes back.
            EXPECT_EQ(screen_streamer_dispatch_frame(streamer, nullptr, now), UINT32_MAX) << "sleeps without outputs";
            screen_streamer_free(streamer);
        }
    }));
}
