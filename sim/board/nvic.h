/*
 * The interrupt controller's device side: devices raise their line with sim_nvic_raise(); an
 * enabled line is handed to the kernel, which runs the installed vector dispatcher in interrupt
 * context. A disabled line stays pending until it is enabled or cleared. The core's side is in
 * registers/nvic_registers.h.
 */
#pragma once

#include <cstdint>

#include "registers/nvic_registers.h"

/* From any thread: the device's interrupt line fires. */
void sim_nvic_raise(uint32_t irq);

/* Every line disabled, not pending, priority 0 (a power-on reset of the controller). */
void sim_nvic_reset(void);
