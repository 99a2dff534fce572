#include "mivo_hal_clock.h"

#include "mivo/core/check.h"

namespace {
/* PLL1 P from the crystal: M 1, N 10, P 1; the simulated board has no other configuration. */
constexpr uint32_t kPll1PHz = 160000000u;
} // namespace

uint32_t mivo_hal_clock_get_freq(MivoHalClockHw clock) {
    mivo_check(clock == MivoHalClockHwSdMmc12 || clock == MivoHalClockHwSAI1);
    return kPll1PHz;
}
