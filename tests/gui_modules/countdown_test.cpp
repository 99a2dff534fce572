/* The countdown against a real-time clock the test sets, in stepped time. */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>

#include "datetime/datetime.h"
#include "graphics/graphics.h"
#include "mivo_hal_rtc.h"
#include "modules/countdown.h"
#include "modules_fixture.h"
#include "mivo_test.h"

namespace modules_test {
namespace {

/* 2026-03-01 12:00:00 UTC */
constexpr int64_t kNow = 1772366400;

// Each test starts with the real-time clock at kNow, so a countdown's timestamp can be written as
// an offset from kNow and its text worked out by hand. Time then moves only as a test steps it
// through settle().
class CountdownTest : public ModulesTest {
protected:
    void SetUp() override {
        ModulesTest::SetUp();
        // This must come before any countdown begins: the expected texts are differences from
        // kNow.
        set_rtc(kNow);
    }
    void set_rtc(int64_t timestamp) {
        // The timestamp is widened to 64 bits before the multiplication, since kNow in
        // milliseconds (1772366400000) does not fit 32 bits.
        run([timestamp] {
            const DateTimeMs time = datetime_timestamp_ms_to_datetime(uint64_t(timestamp) * 1000u);
            mivo_hal_rtc_set_datetime(&time);
        });
    }
    // Reads the label that is the first child of the countdown's base. The text is copied into a
    // std::string while the lock is held, because the label owns its buffer and a later tick may
    // rewrite it.
    std::string text(Countdown* countdown) {
        std::string out;
        locked([&] { out = lv_label_get_text(lv_obj_get_child(countdown_get_base(countdown), 0)); });
        return out;
    }
    // The context must point to a std::atomic<int> that outlives the countdown. It is atomic
    // because tests read it outside locked().
    static void count(void* context) { ++*static_cast<std::atomic<int>*>(context); }
    /* Steps the clock 10 ms at a time until `done` holds; false after `max_ms`. */
    bool settle_until(const std::function<bool()>& done, uint32_t max_ms) {
        // The condition is tested before the first step, so one that already holds costs no time.
        // The last test comes after exactly `max_ms` of stepping: with 1100 that is 111 tests, at
        // 0, 10, ... 1100 ms.
        for(uint32_t ms = 0; ms <= max_ms; ms += 10) {
            if(done()) return true;
            settle(10);
        }
        return false;
    }
};

TEST_F(CountdownTest, CountdownTextTable) {
    struct Case {
        int64_t offset; /* of the timestamp from now, seconds */
        CountdownDirection direction;
        CountdownShowHour hours;
        const char* text;
        int callbacks;
    };
    // The seconds split into hours, minutes and seconds: 3600 + 61 is 3661 s, so 01:01:01, and 256
    // * 3600 gives 256 hours, which a uint8_t would turn into 0. The 3599 case is the last second
    // before an hour field would appear.
    const Case cases[] = {
        {90 * 60, CountdownDirectionTimeLeft, CountdownShowHourWhenNonZero, "01:30:00", 0},
        {30 * 60, CountdownDirectionTimeLeft, CountdownShowHourWhenNonZero, "30:00", 0},
        {30 * 60, CountdownDirectionTimeLeft, CountdownShowHourAlways, "00:30:00", 0},
        {3599, CountdownDirectionTimeLeft, CountdownShowHourWhenNonZero, "59:59", 0},
        {-59, CountdownDirectionTimeSince, CountdownShowHourWhenNonZero, "00:59", 0},
        {-(3600 + 61), CountdownDirectionTimeSince, CountdownShowHourWhenNonZero, "01:01:01", 0},
        /* Hours past a byte's range show in full. */
        {-(300 * 3600 + 61), CountdownDirectionTimeSince, CountdownShowHourAlways, "300:01:01", 0},
        {256 * 3600, CountdownDirectionTimeLeft, CountdownShowHourWhenNonZero, "256:00:00", 0},
        /* A moment that has passed counts as zero; counting down, that calls back. */
        {-100, CountdownDirectionTimeLeft, CountdownShowHourWhenNonZero, "00:00", 1},
        {0, CountdownDirectionTimeLeft, CountdownShowHourAlways, "00:00:00", 1},
        {100, CountdownDirectionTimeSince, CountdownShowHourWhenNonZero, "00:00", 0},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.offset) + " " + std::to_string(c.direction) + " " + std::to_string(c.hours));
        std::atomic<int> calls{0};
        Countdown* countdown = nullptr;
        locked([&] {
            countdown = countdown_alloc(root(GuiDisplayIdBack));
            countdown_set_callback(countdown, count, &calls);
            countdown_begin(countdown, time_t(kNow + c.offset), c.direction, c.hours);
        });
        // No time is stepped between countdown_begin and these checks, so the text and the
        // callback must both come from the begin call itself, not from a later tick.
        EXPECT_EQ(text(countdown), c.text);
        EXPECT_EQ(calls.load(), c.callbacks);
        // The countdown holds a pointer to `calls`, so it has to go before `calls` leaves scope at
        // the end of the iteration.
        locked([&] { countdown_free(countdown); });
    }
    /* The far end of time_t: long gone, without the difference overflowing. */
    Countdown* countdown = nullptr;
    locked([&] {
        countdown = countdown_alloc(root(GuiDisplayIdBack));
        countdown_begin(countdown, time_t(INT64_MIN), CountdownDirectionTimeLeft, CountdownShowHourWhenNonZero);
    });
    EXPECT_EQ(text(countdown), "00:00");
    // The true difference, kNow - INT64_MIN, is larger than INT64_MAX. The expected text is
    // INT64_MAX seconds: 9223372036854775807 = 2562047788015215 * 3600 + 1807, and 1807 s is
    // 30:07. The same countdown is begun a second time without a stop in between.
    locked([&] { countdown_begin(countdown, time_t(INT64_MIN), CountdownDirectionTimeSince, CountdownShowHourAlways); });
    EXPECT_EQ(text(countdown), "2562047788015215:30:07");
    locked([&] { countdown_free(countdown); });
}

TEST_F(CountdownTest, ACountdownFollowsTheClockUntilStopped) {
    std::atomic<int> calls{0};
    Countdown* countdown = nullptr;
    locked([&] {
        countdown = countdown_alloc(root(GuiDisplayIdFront));
        countdown_set_callback(countdown, count, &calls);
        countdown_begin(countdown, time_t(kNow + 2), CountdownDirectionTimeLeft, CountdownShowHourWhenNonZero);
    });
    EXPECT_EQ(text(countdown), "00:02");
    /* Setting the clock leaves its sub-second count running: the first second ends within a
     * second, and the countdown sees it at its next tick (100 ms). */
    ASSERT_TRUE(settle_until([&] { return text(countdown) == "00:01"; }, 1100));
    EXPECT_EQ(calls.load(), 0);
    // Reaching zero is seen by the same tick that calls back, so the count is exactly 1 when the
    // text turns to 00:00.
    ASSERT_TRUE(settle_until([&] { return text(countdown) == "00:00"; }, 1100));
    EXPECT_EQ(calls.load(), 1);
    // The count stands at 1, so three more calls are needed, one a second; 3300 ms leaves 300 ms
    // for the ticks to notice.
    EXPECT_TRUE(settle_until([&] { return calls.load() == 4; }, 3300)) << "once a second at zero";
    // Half a second spans several 100 ms ticks but no new second, so a callback on each tick would
    // show up here.
    settle(500);
    EXPECT_EQ(calls.load(), 4) << "not on every tick";

    /* Three seconds after zero: a minute and three seconds before this moment. */
    locked([&] { countdown_begin(countdown, time_t(kNow + 5 + 60), CountdownDirectionTimeLeft, CountdownShowHourAlways); });
    EXPECT_EQ(text(countdown), "00:01:00") << "a new moment shows at once, within the same second";
    locked([&] { countdown_stop(countdown); });
    // A countdown still running would have fallen to 00:00:57 by now.
    settle(3000);
    EXPECT_EQ(text(countdown), "00:01:00");
    locked([&] { countdown_free(countdown); });
}

TEST_F(CountdownTest, AnUnknownDirectionOrHourModeStopsTheSystem) {
    // Each of the two crashes gets one bad argument beside a good one, so that neither check can
    // hide behind the other.
    MIVO_EXPECT_CRASH(locked([&] {
        countdown_begin(countdown_alloc(root(GuiDisplayIdBack)), 0, CountdownDirectionMAX, CountdownShowHourAlways);
    }), "");
    MIVO_EXPECT_CRASH(locked([&] {
        countdown_begin(countdown_alloc(root(GuiDisplayIdBack)), 0, CountdownDirectionTimeLeft, CountdownShowHourMAX);
    }), "");
}

} // namespace
} // namespace modules_test
