/* The random number generator as the core sees it: control, status and data registers. */
#pragma once

#include <cstdint>

typedef enum {
    SimRngCR,
    SimRngSR,
    SimRngDR,
} SimRngReg;

enum : uint32_t {
    SimRngCrRngen = 1u << 2,
    SimRngSrDrdy = 1u << 0,
    SimRngSrCecs = 1u << 1,
    SimRngSrSecs = 1u << 2,
    SimRngSrCeis = 1u << 5,
    SimRngSrSeis = 1u << 6,
};

uint32_t sim_rng_read(SimRngReg reg);
void sim_rng_write(SimRngReg reg, uint32_t value);
