/*
 * The random number generator: a seeded generator behind the chip's registers, so runs repeat
 * when the seed is given. Clock and seed errors can be injected (tests).
 */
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

/* The sequence starts again from `seed`. Without a call, the seed comes from the host. */
void sim_rng_set_seed(uint64_t seed);
uint64_t sim_rng_seed(void);
/* The value the generator gives as its `index`-th (0-based) from `seed`. */
uint32_t sim_rng_value_at(uint64_t seed, uint64_t index);
/* Values taken from the data register since the seed was set. */
uint64_t sim_rng_values_read(void);
/* The next read finds the error flag set. */
void sim_rng_inject_seed_error(void);
void sim_rng_inject_clock_error(void);
