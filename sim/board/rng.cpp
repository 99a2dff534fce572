#include "board/rng.h"

#include "board/sim_seed.h"

#include <mutex>

namespace {

struct Rng {
    bool seeded = false;
    uint64_t seed = 0;
    uint64_t index = 0;
    uint32_t cr = 0;
    uint32_t sr_errors = 0;
};

std::mutex lock;
Rng rng;

void ensure_seeded() {
    if(!rng.seeded) {
        rng.seeded = true;
        rng.seed = sim_seed_value(sim_seed(), SimSeedStreamRng, 0);
        rng.index = 0;
    }
}

} // namespace

uint32_t sim_rng_value_at(uint64_t seed, uint64_t index) {
    /* splitmix64 of the position in the sequence */
    uint64_t z = seed + (index + 1) * 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return uint32_t(z >> 16);
}

uint32_t sim_rng_read(SimRngReg reg) {
    std::lock_guard guard(lock);
    ensure_seeded();
    switch(reg) {
    case SimRngCR: return rng.cr;
    case SimRngSR: {
        uint32_t sr = rng.sr_errors;
        if((rng.cr & SimRngCrRngen) && !(rng.sr_errors & (SimRngSrSeis | SimRngSrSecs))) sr |= SimRngSrDrdy;
        return sr;
    }
    case SimRngDR:
        if(!(rng.cr & SimRngCrRngen)) return 0;
        return sim_rng_value_at(rng.seed, rng.index++);
    }
    return 0;
}

void sim_rng_write(SimRngReg reg, uint32_t value) {
    std::lock_guard guard(lock);
    ensure_seeded();
    switch(reg) {
    case SimRngCR: rng.cr = value; break;
    case SimRngSR:
        /* Writing 0 clears an interrupt flag; the matching status clears with it. */
        if(!(value & SimRngSrSeis)) rng.sr_errors &= ~(SimRngSrSeis | SimRngSrSecs);
        if(!(value & SimRngSrCeis)) rng.sr_errors &= ~(SimRngSrCeis | SimRngSrCecs);
        break;
    case SimRngDR: break;
    }
}

void sim_rng_set_seed(uint64_t seed) {
    std::lock_guard guard(lock);
    rng.seeded = true;
    rng.seed = seed;
    rng.index = 0;
}

uint64_t sim_rng_seed(void) {
    std::lock_guard guard(lock);
    ensure_seeded();
    return rng.seed;
}

uint64_t sim_rng_values_read(void) {
    std::lock_guard guard(lock);
    return rng.index;
}

void sim_rng_inject_seed_error(void) {
    std::lock_guard guard(lock);
    rng.sr_errors |= SimRngSrSeis | SimRngSrSecs;
}

void sim_rng_inject_clock_error(void) {
    std::lock_guard guard(lock);
    rng.sr_errors |= SimRngSrCeis | SimRngSrCecs;
}
