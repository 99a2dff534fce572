/* The simulated world's one seed.
 *
 * Every random choice of the simulation follows from it: the random number generator's
 * sequence, a new board's unique id, a new card's serial number. The environment variable
 * ZOLTBAR_SIM_SEED (decimal, or hexadecimal with 0x) sets it; otherwise it is drawn from the host
 * once per process. A failing test prints it (tests/support), so the same world can be had again,
 * and a test that starts the simulator hands its own seed to the child. */
#pragma once

#include <cstdint>

/* The name of the environment variable that sets the seed. */
#define SIM_SEED_ENV "ZOLTBAR_SIM_SEED"

/* The seed of this process (fixed at its first use). */
uint64_t sim_seed(void);

/* Replaces the seed (tests); what was already drawn from the old one stays. */
void sim_seed_set(uint64_t seed);

/* Reads a seed as ZOLTBAR_SIM_SEED gives it: whole decimal or 0x-hexadecimal 64-bit number. */
bool sim_seed_parse(const char* text, uint64_t* seed);

/* The value at `index` of the independent sequence `stream` of `seed` (splitmix64). */
uint64_t sim_seed_value(uint64_t seed, uint64_t stream, uint64_t index);

/* Streams of the models that draw from the seed. */
enum SimSeedStream : uint64_t {
    SimSeedStreamRng = 0,
    SimSeedStreamBoardUid = 1,
    SimSeedStreamCardSerial = 2,
};
