/* The clock controller's peripheral enable and reset registers. Clocks have no effect on the
 * simulated peripherals; the registers are kept so the core's bus handling can be observed. */
#pragma once

#include <cstdint>

typedef enum {
    SimRccAHB1,
    SimRccAHB2_1,
    SimRccAHB2_2,
    SimRccAHB3,
    SimRccAPB1_1,
    SimRccAPB1_2,
    SimRccAPB2,
    SimRccAPB3,
    SimRccGroupCount,
} SimRccGroup;

uint32_t sim_rcc_read_enable(SimRccGroup group);
void sim_rcc_write_enable(SimRccGroup group, uint32_t value);
uint32_t sim_rcc_read_reset(SimRccGroup group);
void sim_rcc_write_reset(SimRccGroup group, uint32_t value);
