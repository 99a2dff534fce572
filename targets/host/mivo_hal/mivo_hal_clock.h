/* Clocks of the peripherals that need their rate. */
#pragma once

#include <cstdint>

typedef enum {
    MivoHalClockHwSdMmc12 = 0,
    MivoHalClockHwSAI1 = 1,
} MivoHalClockHw;

/* pre: one of the above. */
uint32_t mivo_hal_clock_get_freq(MivoHalClockHw clock);
