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

namespace {

uint64_t rotate(uint64_t x, int bits) {
    return (x << bits) | (x >> (64 - bits));
}

void sip_round(uint64_t v[4]) {
    v[0] += v[1];
    v[1] = rotate(v[1], 13) ^ v[0];
    v[0] = rotate(v[0], 32);
    v[2] += v[3];
    v[3] = rotate(v[3], 16) ^ v[2];
    v[0] += v[3];
    v[3] = rotate(v[3], 21) ^ v[0];
    v[2] += v[1];
    v[1] = rotate(v[1], 17) ^ v[2];
    v[2] = rotate(v[2], 32);
}

/* SipHash-2-4 of the 8-byte message `m` under the key (k0, k1). */
uint64_t siphash(uint64_t k0, uint64_t k1, uint64_t m) {
    uint64_t v[4] = {k0 ^ 0x736f6d6570736575ull, k1 ^ 0x646f72616e646f6dull, k0 ^ 0x6c7967656e657261ull,
        k1 ^ 0x7465646279746573ull};
    const uint64_t last = uint64_t(8) << 56;
    for(uint64_t block : {m, last}) {
        v[3] ^= block;
        sip_round(v);
        sip_round(v);
        v[0] ^= block;
    }
    v[2] ^= 0xff;
    for(int i = 0; i < 4; i++) sip_round(v);
    return v[0] ^ v[1] ^ v[2] ^ v[3];
}

} // namespace

uint32_t sim_rng_value_at(uint64_t seed, uint64_t index) {
    /* A keyed one-way function of the position: the firmware shows values it drew (nonces in its
     * files, the MQTT client id, salts) and keeps others secret (the device secret), so no run of
     * values may tell the seed or the values before and after them. An invertible mix of the
     * position would: a 32-bit value and a search over the 32 bits it leaves out give the state. */
    return uint32_t(siphash(seed, 0x5a6f6c7452616e64ull, index) >> 32);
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
