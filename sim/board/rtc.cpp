/*
 * Models the battery-backed domain: a calendar counted in 1/256 s, the backup registers and the
 * clock selection, kept in the mapped file "rtc.bin". While the process runs, time is an anchor
 * plus the kernel ticks since; across restarts the host's wall clock fills the gap. The register
 * functions take the lock and then call state(), which loads and anchors the file when needed. To
 * set the time, the core unlocks with the two WPR keys, enters init mode, writes TR and DR and
 * leaves it; to read it, the core reads ICSR first, which fills the shadow registers.
 */
#include "board/rtc.h"

#include <ctime>
#include <fstream>
#include <mutex>

#include "board/board.h"
#include "board/state_files.h"
#include "kernel/kernel.h"

namespace {

constexpr uint32_t kMagic = 0x52544331; /* "RTC1" */
constexpr int64_t kSubsecond = 256;     /* the calendar counts 1/256 s */
constexpr int64_t kSecondsPerDay = 86400;
constexpr int64_t k2000 = 946684800;    /* 2000-01-01 00:00:00 */
// The low field is 255, so SSR has 256 steps a second, one for each calendar unit.
constexpr uint32_t kPrerReset = 0x007F00FFu;
constexpr uint32_t kRtcselLse = SimBdcrRtcselLse;

/* The backup domain as kept in its state file. */
struct Saved {
    // The struct is the file's raw layout: moving or resizing a field misreads existing files
    // unless the magic changes too.
    uint32_t magic;
    uint32_t bdcr;
    uint32_t prer;
    uint32_t cr;
    uint32_t bkp[SimTampBackupRegisterCount];
    int64_t calendar;      /* 1/256 s since 1970 at `wall_ns` */
    int64_t wall_ns;       /* host wall clock when saved */
    int64_t weekday_day;   /* a day number and the weekday register's value on it */
    uint32_t weekday;
    uint32_t privcfgr;
    uint32_t seccfgr;
};

// State of this run only, dropped whenever the file is mapped anew.
struct Runtime {
    Saved* saved = nullptr;   /* the mapping this state belongs to */
    int64_t anchor = 0;       /* calendar at anchor_tick */
    KernelTick anchor_tick = 0;
    uint32_t wpr_stage = 0;   /* 2 = unlocked */
    bool init_mode = false;
    uint32_t init_tr = 0, init_dr = 0;
    // False means the shadow registers are stale; the next ICSR read outside init mode refills
    // them.
    bool rsf = false;
    uint32_t shadow_tr = 0, shadow_dr = 0, shadow_ssr = 0;
};

// Guards `rt` and the mapped file. The helpers below expect the caller to hold it, as it is not
// recursive.
std::mutex lock;
Runtime rt;

int64_t wall_ns() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Rounds down, not toward zero, so times before 1970 fall in the right day: -1 / 256 gives -1.
int64_t floor_div(int64_t a, int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

/* Days since 1970-01-01 of a civil date, and back. */
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from 1 March, which puts the leap day last; January and February belong to
    // the year before.
    y -= m <= 2;
    const int64_t era = floor_div(y, 400);
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 400 years have 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. For
    // 2000-01-01: 4 * 146097 + 146037 - 719468 = 10957.
    return era * 146097 + int64_t(doe) - 719468;
}

void civil_from_days(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
    z += 719468;
    const int64_t era = floor_div(z, 146097);
    const unsigned doe = unsigned(z - era * 146097);
    // The corrections take the leap days out of the day count, so that dividing by 365 gives the
    // year.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = int64_t(yoe) + era * 400 + (*m <= 2);
}

uint32_t bcd(uint32_t value) {
    return ((value / 10) << 4) | (value % 10);
}
uint32_t from_bcd(uint32_t value) {
    return (value >> 4) * 10 + (value & 0xF);
}

// The calendar advances only with the RTC enabled, LSE selected and LSE ready; otherwise it stands
// still.
bool running(const Saved& s) {
    return (s.bdcr & SimBdcrRtcen) && (s.bdcr & SimBdcrRtcselMask) == kRtcselLse &&
           (s.bdcr & SimBdcrLserdy);
}

// Changes the saved copy only, backup registers included; the caller has to set the anchor in `rt`
// afterwards.
void reset_domain(Saved& s) {
    s = Saved{};
    s.magic = kMagic;
    s.prer = kPrerReset;
    s.calendar = k2000 * kSubsecond;
    s.weekday_day = k2000 / kSecondsPerDay;
    s.weekday = 1; /* the register's reset value, whatever day it really was */
    s.wall_ns = wall_ns();
}

/* The mapped file, re-anchored to the kernel's clock whenever it is (re)opened. */
Saved& state() {
    auto* s = reinterpret_cast<Saved*>(sim_state_file_map("rtc.bin", sizeof(Saved), 0));
    // A different address means the file was opened again, so the lock stage, init mode and
    // anchors of the old mapping must not carry over.
    if(s != rt.saved) {
        rt = Runtime{};
        rt.saved = s;
        if(s->magic != kMagic) reset_domain(*s);
        int64_t calendar = s->calendar;
        if(running(*s)) calendar += (wall_ns() - s->wall_ns) * kSubsecond / 1000000000;
        rt.anchor = calendar;
        rt.anchor_tick = kernel_tick();
    }
    return *s;
}

int64_t now_256ths(const Saved& s) {
    if(!running(s) || rt.init_mode) return rt.anchor;
    KernelTick tick = kernel_tick();
    if(tick < rt.anchor_tick) rt.anchor_tick = tick; /* the kernel started again (tests) */
    // A tick is 1/1000 s: 500 ticks add 500 * 256 / 1000 = 128 units. Counting from the anchor
    // keeps rounding from adding up between reads.
    return rt.anchor + int64_t(tick - rt.anchor_tick) * kSubsecond / 1000;
}

/* Moves the calendar to `calendar` from now on and saves it. */
void set_calendar(Saved& s, int64_t calendar) {
    // Two pairs are set together: anchor and tick for this run, calendar and wall clock for the
    // next start. Updating one half alone would shift the time.
    rt.anchor = calendar;
    rt.anchor_tick = kernel_tick();
    s.calendar = calendar;
    s.wall_ns = wall_ns();
}

void save_now(Saved& s) {
    set_calendar(s, now_256ths(s));
}

uint32_t prediv_s(const Saved& s) {
    return s.prer & 0x7FFFu;
}

uint32_t weekday_of(const Saved& s, int64_t day) {
    // With weekday 1 on the reference day, ten days later gives (0 + 10) % 7 + 1 = 4; the day
    // before gives -1, raised to 6, so 7.
    int64_t offset = (int64_t(s.weekday) - 1 + (day - s.weekday_day)) % 7;
    if(offset < 0) offset += 7;
    return uint32_t(offset) + 1;
}

void registers_of(const Saved& s, int64_t calendar, uint32_t* tr, uint32_t* dr, uint32_t* ssr) {
    int64_t seconds = floor_div(calendar, kSubsecond);
    int64_t fraction = calendar - seconds * kSubsecond;
    int64_t day = floor_div(seconds, kSecondsPerDay);
    int64_t in_day = seconds - day * kSecondsPerDay;
    int64_t year;
    unsigned month, mday;
    civil_from_days(day, &year, &month, &mday);
    *tr = bcd(uint32_t(in_day / 3600)) << 16 | bcd(uint32_t(in_day / 60 % 60)) << 8 |
          bcd(uint32_t(in_day % 60));
    *dr = bcd(uint32_t(year % 100)) << 16 | weekday_of(s, day) << 13 | bcd(month) << 8 | bcd(mday);
    // SSR counts down within the second: with ps = 255, a fraction of 64 reads 191, and the last
    // one, 255, reads 0.
    uint32_t ps = prediv_s(s);
    *ssr = ps - uint32_t(fraction * (ps + 1) / kSubsecond);
}

/* Leaving init mode starts the calendar at the written time, sub-seconds at zero. */
void leave_init(Saved& s) {
    uint32_t tr = rt.init_tr, dr = rt.init_dr;
    int64_t year = 2000 + from_bcd((dr >> 16) & 0xFF);
    unsigned month = from_bcd((dr >> 8) & 0x1F);
    unsigned mday = from_bcd(dr & 0x3F);
    // Month and day must be in range for the day count. A day past the month's end runs on: 30
    // February 2023 becomes 2 March.
    if(month < 1 || month > 12) month = 1;
    if(mday < 1) mday = 1;
    int64_t day = days_from_civil(year, month, mday);
    int64_t seconds = day * kSecondsPerDay + from_bcd((tr >> 16) & 0x3F) * 3600 +
                      from_bcd((tr >> 8) & 0x7F) * 60 + from_bcd(tr & 0x7F);
    // The written weekday is taken as it is, even if it does not fit the date, and later days
    // count on from it.
    s.weekday_day = day;
    s.weekday = (dr >> 13) & 7;
    rt.init_mode = false;
    set_calendar(s, seconds * kSubsecond);
    rt.rsf = false;
}

bool unlocked() {
    return rt.wpr_stage == 2;
}

void save_on_shutdown() {
    // Does not wait: the shutdown may come while the lock is held, and waiting could hang it. The
    // last saved calendar and wall clock then stay in the file.
    std::unique_lock guard(lock, std::try_to_lock);
    if(!guard.owns_lock() || !rt.saved) return;
    save_now(*rt.saved);
}

void register_shutdown_hook() {
    static std::once_flag once;
    std::call_once(once, [] { sim_board_add_shutdown_hook(save_on_shutdown); });
}

} // namespace

uint32_t sim_rtc_read(SimRtcReg reg) {
    register_shutdown_hook();
    std::lock_guard guard(lock);
    Saved& s = state();
    switch(reg) {
    // Outside init mode this is the snapshot of the last refresh, not the current time: clear RSF
    // and read ICSR first. TR, DR and SSR then belong to the same instant.
    case SimRtcTR: return rt.init_mode ? rt.init_tr : rt.shadow_tr;
    case SimRtcDR: return rt.init_mode ? rt.init_dr : rt.shadow_dr;
    case SimRtcSSR: return rt.shadow_ssr;
    case SimRtcICSR: {
        if(!rt.rsf && !rt.init_mode) {
            /* The shadow registers catch up with the calendar. */
            registers_of(s, now_256ths(s), &rt.shadow_tr, &rt.shadow_dr, &rt.shadow_ssr);
            rt.rsf = true;
        }
        uint32_t icsr = rt.rsf ? SimRtcIcsrRsf : 0u;
        if(rt.init_mode) icsr |= SimRtcIcsrInit | SimRtcIcsrInitf;
        // A reset calendar stands at exactly 2000-01-01 00:00:00 and so counts as not set.
        if(floor_div(now_256ths(s), kSubsecond) > k2000) icsr |= SimRtcIcsrInits;
        return icsr;
    }
    case SimRtcPRER: return s.prer;
    case SimRtcCR: return s.cr;
    case SimRtcPRIVCFGR: return s.privcfgr;
    case SimRtcSECCFGR: return s.seccfgr;
    case SimRtcWPR:
    case SimRtcSHIFTR: return 0;
    }
    return 0;
}

void sim_rtc_write(SimRtcReg reg, uint32_t value) {
    register_shutdown_hook();
    std::lock_guard guard(lock);
    Saved& s = state();
    switch(reg) {
    case SimRtcWPR:
        // The keys must come in order from the locked state. Anything else locks again, even the
        // first key when already unlocked.
        if(rt.wpr_stage == 0 && value == SimRtcWprKey1) {
            rt.wpr_stage = 1;
        } else if(rt.wpr_stage == 1 && value == SimRtcWprKey2) {
            rt.wpr_stage = 2;
        } else {
            rt.wpr_stage = 0;
        }
        return;
    case SimRtcICSR:
        // Clearing RSF comes before the lock check, so a reader can ask for a new snapshot without
        // the keys.
        if(!(value & SimRtcIcsrRsf)) rt.rsf = false;
        if(!unlocked()) return;
        if((value & SimRtcIcsrInit) && !rt.init_mode) {
            // Fixes the anchor at the present time before the calendar stops, then loads TR and DR
            // from it, so a field the core does not write keeps its value.
            save_now(s);
            uint32_t ssr;
            registers_of(s, rt.anchor, &rt.init_tr, &rt.init_dr, &ssr);
            rt.init_mode = true;
        } else if(!(value & SimRtcIcsrInit) && rt.init_mode) {
            leave_init(s);
        }
        return;
    case SimRtcTR:
        if(unlocked() && rt.init_mode) rt.init_tr = value & 0x007F7F7Fu;
        return;
    case SimRtcDR:
        if(unlocked() && rt.init_mode) rt.init_dr = value & 0x00FFFF3Fu;
        return;
    case SimRtcPRER:
        if(unlocked() && rt.init_mode) s.prer = value & 0x007F7FFFu;
        return;
    case SimRtcCR:
        if(unlocked()) s.cr = value;
        return;
    case SimRtcPRIVCFGR: s.privcfgr = value; return;
    case SimRtcSECCFGR: s.seccfgr = value; return;
    case SimRtcSHIFTR: {
        if(!unlocked() || rt.init_mode) return;
        int64_t calendar = now_256ths(s);
        if(value & SimRtcShiftrAdd1s) calendar += kSubsecond;
        // The subtraction is in SSR steps. With prediv 255, ADD1S and 192 give 256 - 192 = 64
        // units, a quarter second forward.
        calendar -= int64_t(value & SimRtcShiftrSubfsMask) * kSubsecond / (prediv_s(s) + 1);
        set_calendar(s, calendar);
        rt.rsf = false;
        return;
    }
    case SimRtcSSR: return;
    }
}

uint32_t sim_tamp_read_backup(uint32_t index) {
    std::lock_guard guard(lock);
    Saved& s = state();
    return index < SimTampBackupRegisterCount ? s.bkp[index] : 0;
}

void sim_tamp_write_backup(uint32_t index, uint32_t value) {
    std::lock_guard guard(lock);
    Saved& s = state();
    if(index < SimTampBackupRegisterCount) s.bkp[index] = value;
}

uint32_t sim_rcc_read_bdcr(void) {
    std::lock_guard guard(lock);
    return state().bdcr;
}

void sim_rcc_write_bdcr(uint32_t value) {
    register_shutdown_hook();
    std::lock_guard guard(lock);
    Saved& s = state();
    // Must come before bdcr changes: the time up to now has to be counted under the old clock
    // settings.
    save_now(s);
    if(value & SimBdcrBdrst) {
        reset_domain(s);
        // Other bits written together with BDRST are dropped; a later write without it ends the
        // reset state.
        s.bdcr = SimBdcrBdrst;
        // Moves the running anchor to the reset calendar as well, or the old time would go on.
        set_calendar(s, s.calendar);
        return;
    }
    // LSERDY cannot be written; it follows LSEON below, so switching LSEON off also stops the
    // calendar.
    uint32_t bdcr = value & ~uint32_t(SimBdcrBdrst | SimBdcrLserdy);
    /* The clock source is chosen once; only a domain reset frees it again. */
    if((s.bdcr & SimBdcrRtcselMask) != 0) {
        bdcr = (bdcr & ~SimBdcrRtcselMask) | (s.bdcr & SimBdcrRtcselMask);
    }
    if(bdcr & SimBdcrLseon) bdcr |= SimBdcrLserdy; /* the crystal starts at once */
    s.bdcr = bdcr;
    set_calendar(s, rt.anchor);
}

int64_t sim_rtc_now_256ths(void) {
    std::lock_guard guard(lock);
    Saved& s = state();
    return now_256ths(s);
}

// Edits the file directly, without the lock or `rt`. A run that has it mapped keeps its own
// anchor, so this is for use before the file is opened.
bool sim_rtc_set_kept_calendar(const char* path, int64_t unix_seconds) {
    Saved s{};
    {
        // The inner block closes the reader before the file is opened for writing.
        std::ifstream in(path, std::ios::binary);
        if(!in.read(reinterpret_cast<char*>(&s), sizeof(s))) return false;
    }
    if(s.magic != kMagic || !running(s)) return false;
    const int64_t day = floor_div(unix_seconds, kSecondsPerDay);
    s.calendar = unix_seconds * kSubsecond;
    s.wall_ns = wall_ns();
    s.weekday_day = day;
    // Day 0 gives (0 + 7 + 3) % 7 + 1 = 4; the added 7 keeps days before 1970 positive.
    s.weekday = uint32_t(((day % 7) + 7 + 3) % 7) + 1; /* 1970-01-01 was a Thursday, Monday is 1 */
    // Opening with `in` as well keeps the existing contents; `out` alone would empty the file.
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    return static_cast<bool>(out.write(reinterpret_cast<const char*>(&s), sizeof(s)));
}
