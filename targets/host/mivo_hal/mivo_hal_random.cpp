/*
 * Draws 32-bit values from the chip's random generator, one at a time or packed into a byte
 * buffer. Both public reads hold a scoped object that takes the mutex and switches the generator
 * on, then share one polling loop. Init must come first, as the mutex is made there.
 */
#include "mivo_hal_random.h"

#include <cstdlib>
#include <cstring>

#include "rng_registers.h"
#include "mivo/core/check.h"
#include "mivo/core/mutex.h"
#include "mivo_hal_bus.h"

namespace {

/* After a seed error the chip's first values are not to be trusted. */
constexpr int kDiscardAfterSeedError = 12;

MivoMutex* mutex;

// Polls without a time limit. A ready value wins over the error flags, which are cleared on passes
// without one.
uint32_t read_value() {
    for(;;) {
        uint32_t sr = sim_rng_read(SimRngSR);
        if(sr & SimRngSrDrdy) return sim_rng_read(SimRngDR);
        if(sr & SimRngSrCeis) sim_rng_write(SimRngSR, sr & ~SimRngSrCeis);
        if(sr & SimRngSrSeis) {
            sim_rng_write(SimRngSR, sr & ~SimRngSrSeis);
            for(int i = 0; i < kDiscardAfterSeedError; i++) (void)sim_rng_read(SimRngDR);
        }
    }
}

/* The generator runs only while the mutex is held. */
class Generator {
public:
    Generator() {
        mivo_check(mutex != nullptr);
        mivo_check(mivo_mutex_acquire(mutex, MivoWaitForever) == MivoStatusOk);
        sim_rng_write(SimRngCR, sim_rng_read(SimRngCR) | SimRngCrRngen);
    }
    ~Generator() {
        sim_rng_write(SimRngCR, sim_rng_read(SimRngCR) & ~SimRngCrRngen);
        mivo_check(mivo_mutex_release(mutex) == MivoStatusOk);
    }
    Generator(const Generator&) = delete;
    Generator& operator=(const Generator&) = delete;
};

} // namespace

void mivo_hal_random_init(void) {
    /* Kernel clock: HSI48. */
    mivo_hal_bus_enable(MivoHalBusRNG);
    if(!mutex) mutex = mivo_mutex_alloc(MivoMutexTypeNormal);
    // Needs the mutex made above, since this draw goes through the same lock.
    srand(mivo_hal_random_get());
}

uint32_t mivo_hal_random_get(void) {
    Generator generator;
    return read_value();
}

void mivo_hal_random_fill_buf(uint8_t* buf, uint32_t len) {
    mivo_check(buf != nullptr && len > 0);
    Generator generator;
    for(uint32_t done = 0; done < len; done += 4) {
        uint32_t value = read_value();
        // The last word may be cut: 6 bytes take two draws, the second giving 2 bytes.
        memcpy(buf + done, &value, len - done < 4 ? len - done : 4);
    }
}
