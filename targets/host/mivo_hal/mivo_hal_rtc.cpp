/*
 * Keeps calendar time in the chip's backup-domain clock and turns its registers into dates and
 * back. Early init puts the clock on the crystal and must run before init, which sets the
 * prescalers and loads a start time if the backup marker is absent. Reads take a snapshot of the
 * registers under a critical section and hand it to a conversion that touches no hardware. Writes
 * go through unlock, init mode and a sub-second shift.
 */
#include "mivo_hal_rtc.h"

#include "rtc_registers.h"
#include "hal_critical_i.h"
#include "hal_rtc_registers_i.h"
#include "hal_wait_i.h"
#include "kernel/kernel.h"
#include "mivo/core/check.h"
#include "mivo/core/log.h"
#include "mivo_hal_bus.h"

namespace {

constexpr const char* kTag = "MivoHalRtc";
// The crystal's 32768 Hz / (127 + 1) / (255 + 1) = 1 Hz, with sub-seconds in steps of 1/256 s.
constexpr uint32_t kPredivA = 127;
constexpr uint32_t kPredivS = 255;
constexpr uint32_t kSyncTimeoutMs = 1000;
constexpr uint32_t kInitTimeoutMs = 1000;

constexpr DateTimeMs kFactoryTime = {{{2026, 1, 1, 4}, {0, 0, 0}}, 0}; /* a Thursday */

// Two decimal digits, one per nibble: 59 becomes 0x59, so the input must stay below 100.
uint32_t bcd(uint32_t value) {
    return ((value / 10) << 4) | (value % 10);
}
uint32_t from_bcd(uint32_t value) {
    return (value >> 4) * 10 + (value & 0xFu);
}

void unlock() {
    sim_rtc_write(SimRtcWPR, SimRtcWprKey1);
    sim_rtc_write(SimRtcWPR, SimRtcWprKey2);
}

void lock() {
    // A wrong key turns the write protection back on.
    sim_rtc_write(SimRtcWPR, 0xFF);
}

void enter_init() {
    sim_rtc_write(SimRtcICSR, sim_rtc_read(SimRtcICSR) | SimRtcIcsrInit);
    mivo_check(hal_wait_until([] { return (sim_rtc_read(SimRtcICSR) & SimRtcIcsrInitf) != 0; },
        kInitTimeoutMs));
}

void leave_init() {
    sim_rtc_write(SimRtcICSR, sim_rtc_read(SimRtcICSR) & ~SimRtcIcsrInit);
}

void clear_rsf() {
    sim_rtc_write(SimRtcICSR, sim_rtc_read(SimRtcICSR) & ~SimRtcIcsrRsf);
}

bool rsf_set() {
    return (sim_rtc_read(SimRtcICSR) & SimRtcIcsrRsf) != 0;
}

} // namespace

DateTimeMs hal_rtc_registers_to_datetime(uint32_t tr, uint32_t dr, uint32_t ssr, uint32_t prediv_s) {
    DateTimeMs result{};
    DateTime& dt = result.dt;
    dt.date.year = uint16_t(2000 + from_bcd((dr >> 16) & 0xFFu));
    dt.date.month = uint8_t(from_bcd((dr >> 8) & 0x1Fu));
    dt.date.dayofmonth = uint8_t(from_bcd(dr & 0x3Fu));
    dt.date.dayofweek = uint8_t((dr >> 13) & 0x7u);
    dt.time.hour = uint8_t(from_bcd((tr >> 16) & 0x3Fu));
    dt.time.minute = uint8_t(from_bcd((tr >> 8) & 0x7Fu));
    dt.time.second = uint8_t(from_bcd(tr & 0x7Fu));
    // After a shift the sub-second counter may stand above its reload value, with the calendar
    // already a second ahead. With prediv_s 255 and ssr 300, a second is taken off and ssr becomes
    // 44, giving (255 - 44) * 1000 / 256 = 824 ms.
    if(ssr > prediv_s) {
        dt = datetime_timestamp_to_datetime(datetime_datetime_to_timestamp(&dt) - 1);
        ssr %= prediv_s + 1;
    }
    result.millis = uint16_t((prediv_s - ssr) * 1000 / (prediv_s + 1));
    return result;
}

void mivo_hal_rtc_init_early(void) {
    uint32_t bdcr = sim_rcc_read_bdcr();
    if((bdcr & SimBdcrRtcselMask) != SimBdcrRtcselLse) {
        /* First power-up or a lost backup supply: start the domain over on the crystal. The
         * power controller's clock and write access are always on in the simulated board. */
        sim_rcc_write_bdcr(bdcr | SimBdcrBdrst);
        // Releases the reset. Once a clock source is chosen, the chip takes another one only after
        // such a reset.
        sim_rcc_write_bdcr(0);
        sim_rcc_write_bdcr(SimBdcrLseon); /* lowest drive strength */
        mivo_check(hal_wait_until([] { return (sim_rcc_read_bdcr() & SimBdcrLserdy) != 0; },
            MivoWaitForever));
        sim_rcc_write_bdcr(sim_rcc_read_bdcr() | SimBdcrRtcselLse);
    }
    sim_rcc_write_bdcr(sim_rcc_read_bdcr() | SimBdcrRtcen);
    mivo_hal_bus_enable(MivoHalBusRTCAPB);
}

void mivo_hal_rtc_deinit_early(void) {
    mivo_hal_bus_disable(MivoHalBusRTCAPB);
}

void mivo_hal_rtc_init(void) {
    {
        HalCritical critical;
        unlock();
        enter_init();
        sim_rtc_write(SimRtcPRER, (kPredivA << 16) | kPredivS);
        sim_rtc_write(SimRtcCR, sim_rtc_read(SimRtcCR) & ~SimRtcCrFmt); /* 24-hour */
        leave_init();
        lock();
    }
    sim_rtc_write(SimRtcPRIVCFGR, 0);
    sim_rtc_write(SimRtcSECCFGR, 0);
    if(sim_tamp_read_backup(0) != MIVO_HAL_RTC_MARKER) {
        sim_tamp_write_backup(0, MIVO_HAL_RTC_MARKER);
        // Takes its own critical section and reads the prescalers back, so it has to follow the
        // block above.
        mivo_hal_rtc_set_datetime(&kFactoryTime);
    }
    MIVO_LOG_I(kTag, "Init OK");
}

void mivo_hal_rtc_get_datetime(DateTimeMs* datetime) {
    mivo_check(datetime != nullptr);
    mivo_check(!kernel_in_isr());
    uint32_t tr, dr, ssr, prediv_s;
    for(;;) {
        if(!hal_wait_until(rsf_set, kSyncTimeoutMs)) {
            mivo_crash("RTC sync timeout: RS flag not set in time");
        }
        HalCritical critical;
        // Another thread may have read the clock and cleared the flag between the wait and the
        // critical section, so it is tested again.
        if(!rsf_set()) continue;
        prediv_s = sim_rtc_read(SimRtcPRER) & 0x7FFFu;
        // SSR first and DR last: the first read freezes the shadow registers until DR is read, so
        // the three belong to one instant.
        ssr = sim_rtc_read(SimRtcSSR);
        tr = sim_rtc_read(SimRtcTR);
        dr = sim_rtc_read(SimRtcDR);
        clear_rsf();
        break;
    }
    *datetime = hal_rtc_registers_to_datetime(tr, dr, ssr, prediv_s);
}

uint64_t mivo_hal_rtc_get_timestamp(void) {
    DateTimeMs now;
    mivo_hal_rtc_get_datetime(&now);
    return datetime_datetime_to_timestamp(&now.dt);
}

uint64_t mivo_hal_rtc_get_timestamp_ms(void) {
    DateTimeMs now;
    mivo_hal_rtc_get_datetime(&now);
    return datetime_datetime_to_timestamp_ms(&now);
}

void mivo_hal_rtc_set_datetime(const DateTimeMs* datetime) {
    mivo_check(datetime != nullptr);
    mivo_check(!kernel_in_isr());
    const DateTime& dt = datetime->dt;
    // DR holds two year digits, and 1000 ms would make the subtraction below wrap.
    mivo_check(dt.date.year >= 2000 && dt.date.year <= 2099 && datetime->millis < 1000);
    HalCritical critical;
    unlock();
    enter_init();
    sim_rtc_write(SimRtcTR, bcd(dt.time.hour) << 16 | bcd(dt.time.minute) << 8 | bcd(dt.time.second));
    sim_rtc_write(SimRtcDR, bcd(dt.date.year - 2000u) << 16 | uint32_t(dt.date.dayofweek & 7u) << 13 |
                                bcd(dt.date.month) << 8 | bcd(dt.date.dayofmonth));
    leave_init();
    if(!hal_wait_until(rsf_set, kSyncTimeoutMs)) mivo_crash("RTC sync timeout: RS flag not set in time");
    uint32_t prediv_s = sim_rtc_read(SimRtcPRER) & 0x7FFFu;
    // Adding a second and taking this fraction off moves the clock forward by the milliseconds: 0
    // ms gives 255, 500 ms gives 127, 999 ms gives 0.
    uint32_t subtract = prediv_s - uint32_t(datetime->millis) * (prediv_s + 1) / 1000;
    sim_rtc_write(SimRtcSHIFTR, SimRtcShiftrAdd1s | (subtract & SimRtcShiftrSubfsMask));
    lock();
}
