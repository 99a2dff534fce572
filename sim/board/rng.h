/*
 * The random number generator: a seeded generator behind the chip's registers
 * (registers/rng_registers.h), so runs repeat when the seed is given. Its values are a one-way
 * function of seed and position, as unpredictable as the chip's noise source to anyone who
 * does not know the seed: the values the firmware shows tell nothing of those it keeps. Clock
 * and seed errors can be injected (tests).
 */
#pragma once

#include <cstdint>

#include "registers/rng_registers.h"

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
