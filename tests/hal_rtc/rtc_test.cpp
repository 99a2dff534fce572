/*
 * Tests the real-time clock in two layers: first the pure conversion from register values to a
 * date, then the driver on a simulated board with a running kernel. Driver tests call boot_rtc(),
 * set a time, advance the clock and compare through expect_same or the timestamps. The sub-second
 * counter runs down from 255 in steps of 1/256 s, about 3.9 ms, which is where the tolerance of 4
 * ms comes from.
 */
#include <gtest/gtest.h>

#include "board/rtc.h"
#include "hal_rtc_registers_i.h"
#include "hal_test.h"
#include "mivo_hal_rtc.h"
#include "mivo_test.h"

namespace {

DateTimeMs make(uint16_t y, uint8_t mo, uint8_t d, uint8_t wd, uint8_t h, uint8_t mi, uint8_t s,
    uint16_t ms) {
    return DateTimeMs{{{y, mo, d, wd}, {h, mi, s}}, ms};
}

/* `slack_ms`: the clock counts 1/256 s, and setting it lands one step late. */
void expect_same(const DateTimeMs& got, const DateTimeMs& want, uint16_t slack_ms = 0) {
    EXPECT_EQ(got.dt.date.year, want.dt.date.year);
    EXPECT_EQ(got.dt.date.month, want.dt.date.month);
    EXPECT_EQ(got.dt.date.dayofmonth, want.dt.date.dayofmonth);
    EXPECT_EQ(got.dt.date.dayofweek, want.dt.date.dayofweek);
    EXPECT_EQ(got.dt.time.hour, want.dt.time.hour);
    EXPECT_EQ(got.dt.time.minute, want.dt.time.minute);
    EXPECT_EQ(got.dt.time.second, want.dt.time.second);
    EXPECT_GE(got.millis, want.millis);
    EXPECT_LE(got.millis, want.millis + slack_ms);
}

// The time and date registers are BCD, with the weekday in bits 13 to 15 of the date: 0x26A615 is
// year 26, weekday 5, month 6, day 15. Milliseconds are (255 - ssr) * 1000 / 256, so 127 gives
// 500. A counter above 255 means the second has not yet been reached: for 300, 255 - 300 = -45, so
// one second is taken off and 256 - 45 = 211 steps remain, which is 824 ms.
TEST(HalRtcRegisters, SubSecondsAndShiftsInProgress) {
    const struct {
        const char* name;
        uint32_t tr, dr, ssr;
        DateTimeMs expected;
    } cases[] = {
        {"start of a second", 0x123456, 0x26A615, 255, make(2026, 6, 15, 5, 12, 34, 56, 0)},
        {"sub-second 0 is 996 ms", 0x123456, 0x26A615, 0, make(2026, 6, 15, 5, 12, 34, 56, 996)},
        {"half a second", 0x000000, 0x260101, 127, make(2026, 1, 1, 0, 0, 0, 0, 500)},
        /* With a shift pending the calendar is a second ahead: back across midnight ... */
        {"shift across midnight", 0x000000, 0x288301, 256 + 44, make(2028, 2, 29, 2, 23, 59, 59, 824)},
        /* ... and across New Year. */
        {"shift across New Year", 0x000000, 0x272101, 256 + 10, make(2026, 12, 31, 4, 23, 59, 59, 957)},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DateTimeMs got = hal_rtc_registers_to_datetime(c.tr, c.dr, c.ssr, 255);
        /* The weekday of the stepped-back date comes from the date functions. */
        if(c.ssr <= 255) {
            EXPECT_EQ(got.dt.date.dayofweek, (c.dr >> 13) & 7);
            // Without a pending shift the weekday is copied from the register, even where it does
            // not fit the date: the half-second case holds 0 there. It was checked just above, so
            // it is replaced to let the full comparison pass.
            got.dt.date.dayofweek = c.expected.dt.date.dayofweek;
        }
        expect_same(got, c.expected);
    }
}

void set_time(const DateTimeMs& time) {
    mivo_hal_rtc_set_datetime(&time);
}

class HalRtcTest : public mivo_test::KernelTest {
protected:
    // Kept out of SetUp because a test calls it again after a power cycle, and the death test
    // needs it inside the child process.
    void boot_rtc() {
        mivo_hal_rtc_init_early();
        mivo_hal_rtc_init();
    }
    hal_test::FreshBoard board;
};

TEST_F(HalRtcTest, NewBoardStartsAtTheFactoryDateAndASetTimeSurvivesAReset) {
    boot_rtc();
    DateTimeMs now;
    mivo_hal_rtc_get_datetime(&now);
    expect_same(now, make(2026, 1, 1, 4, 0, 0, 0, 0), 4);
    EXPECT_EQ(sim_tamp_read_backup(0), MIVO_HAL_RTC_MARKER);

    set_time(make(2030, 6, 15, 6, 12, 34, 56, 500));
    mivo_test::advance(1500);
    mivo_hal_rtc_get_datetime(&now);
    // 56.500 s plus 1500 ms lands exactly on second 58, so this also checks the carry out of the
    // sub-seconds.
    expect_same(now, make(2030, 6, 15, 6, 12, 34, 58, 0), 4);

    board.power_cycle();
    boot_rtc();
    mivo_hal_rtc_get_datetime(&now);
    /* Starting the clock again drops the sub-seconds, never the date. */
    EXPECT_EQ(now.dt.date.year, 2030);
    EXPECT_EQ(now.dt.time.minute, 34);
    EXPECT_EQ(now.dt.time.second, 58);
    // Seconds since 1970 for 2030-06-15 12:34:58, with no time zone offset applied.
    EXPECT_EQ(mivo_hal_rtc_get_timestamp(), 1907757298u);
}

TEST_F(HalRtcTest, MillisecondsAreSetThroughTheSubSecondShift) {
    boot_rtc();
    for(uint16_t millis : {0, 4, 250, 500, 996, 999}) {
        SCOPED_TRACE(millis);
        set_time(make(2029, 12, 31, 1, 23, 59, 59, millis));
        uint64_t ms = mivo_hal_rtc_get_timestamp_ms();
        uint64_t want = 1893455999000u + millis;
        /* The counter has 1/256 s steps. */
        EXPECT_GE(ms + 4, want);
        EXPECT_LE(ms, want + 4);
    }
    // 990 ms plus 20 ms passes the second, so minute, hour, day, month and year all roll over
    // together, and the weekday moves from Monday to Tuesday.
    set_time(make(2029, 12, 31, 1, 23, 59, 59, 990));
    mivo_test::advance(20);
    DateTimeMs now;
    mivo_hal_rtc_get_datetime(&now);
    EXPECT_EQ(now.dt.date.year, 2030);
    EXPECT_EQ(now.dt.date.month, 1);
    EXPECT_EQ(now.dt.date.dayofmonth, 1);
    EXPECT_EQ(now.dt.date.dayofweek, 2);
}

using HalRtcDeathTest = HalRtcTest;

TEST_F(HalRtcDeathTest, NotFromAnInterrupt) {
    EXPECT_EXIT(
        {
            boot_rtc();
            static DateTimeMs out;
            kernel_irq_set_dispatcher([](uint32_t) { mivo_hal_rtc_get_datetime(&out); });
            kernel_irq_pend(2);
            mivo_test::wait_idle();
        },
        ::testing::ExitedWithCode(4), "mivo_check failed");
}

} // namespace
