/*
 * The general-purpose timer TIM5 and the advanced timer TIM8 as the core sees them. Only what
 * the front matrix's scan uses is modelled: the counter runs while CEN is set (TIM5) or while
 * TIM5 triggers it (TIM8 in trigger mode); TIM5's channel-1 compare interrupt fires at the next
 * match once it is enabled.
 */
#pragma once

#include <cstdint>

typedef enum {
    SimTim5 = 0,
    SimTim8 = 1,
    SimTimCount = 2,
} SimTim;

typedef enum {
    SimTimCR1,
    SimTimCR2,
    SimTimSMCR,
    SimTimDIER,
    SimTimSR, /* write 0 to clear a flag */
    SimTimCCMR1,
    SimTimCCMR2,
    SimTimCCER,
    SimTimPSC,
    SimTimARR,
    SimTimRCR,
    SimTimCCR1,
    SimTimCCR2,
    SimTimCCR3,
    SimTimCCR4,
    SimTimBDTR,
    SimTimRegCount,
} SimTimReg;

enum : uint32_t {
    SimTimCr1Cen = 1u << 0,
    SimTimCr1Opm = 1u << 3,
    SimTimCr2MmsShift = 4, /* 2 = update event as trigger output */
    SimTimSmcrSmsMask = 0x10007u, /* 6 = trigger mode */
    SimTimSmcrTsShift = 4,
    SimTimDierCc1ie = 1u << 1,
    SimTimSrCc1if = 1u << 1,
    SimTimCcerCc2e = 1u << 4,
    SimTimCcerCc2p = 1u << 5,
    SimTimCcerCc4e = 1u << 12,
    SimTimCcerCc4p = 1u << 13,
    SimTimCcerCc4ne = 1u << 14,
    SimTimCcerCc4np = 1u << 15,
    SimTimBdtrMoe = 1u << 15,

    SimTim5Irq = 48,
};

uint32_t sim_tim_read(SimTim tim, SimTimReg reg);
void sim_tim_write(SimTim tim, SimTimReg reg, uint32_t value);
