/* The backup domain as the core sees it: the RTC's registers, the tamper block's backup
 * registers and the clock controller's backup-domain register. */
#pragma once

#include <cstdint>

typedef enum {
    SimRtcTR,
    SimRtcDR,
    SimRtcSSR,
    SimRtcICSR,
    SimRtcPRER,
    SimRtcCR,
    SimRtcPRIVCFGR,
    SimRtcSECCFGR,
    SimRtcWPR,
    SimRtcSHIFTR,
} SimRtcReg;

enum : uint32_t {
    SimRtcIcsrShpf = 1u << 3,
    SimRtcIcsrInits = 1u << 4,
    SimRtcIcsrRsf = 1u << 5,
    SimRtcIcsrInitf = 1u << 6,
    SimRtcIcsrInit = 1u << 7,

    SimRtcCrFmt = 1u << 6,

    SimRtcShiftrAdd1s = 1u << 31,
    SimRtcShiftrSubfsMask = 0x7FFFu,

    SimRtcWprKey1 = 0xCA,
    SimRtcWprKey2 = 0x53,

    /* RCC backup-domain control register */
    SimBdcrLseon = 1u << 0,
    SimBdcrLserdy = 1u << 1,
    SimBdcrLsedrvShift = 3,
    SimBdcrLsesysen = 1u << 7,
    SimBdcrRtcselShift = 8,
    SimBdcrRtcselMask = 3u << 8,
    SimBdcrRtcselLse = 1u << 8,
    SimBdcrRtcen = 1u << 15,
    SimBdcrBdrst = 1u << 16,
};

constexpr uint32_t SimTampBackupRegisterCount = 32;

uint32_t sim_rtc_read(SimRtcReg reg);
void sim_rtc_write(SimRtcReg reg, uint32_t value);
uint32_t sim_tamp_read_backup(uint32_t index);
void sim_tamp_write_backup(uint32_t index, uint32_t value);
uint32_t sim_rcc_read_bdcr(void);
void sim_rcc_write_bdcr(uint32_t value);
