/*
 * The interrupt controller: per interrupt number (the chip's numbering, 0 to 140) an enable bit,
 * a pending bit and a priority. Devices raise their line with sim_nvic_raise(); an enabled line
 * is handed to the kernel, which runs the installed vector dispatcher in interrupt context. A
 * disabled line stays pending until it is enabled or cleared.
 */
#pragma once

#include <cstdint>

constexpr uint32_t SimNvicInterruptCount = 141;

void sim_nvic_enable(uint32_t irq);
void sim_nvic_disable(uint32_t irq);
bool sim_nvic_is_enabled(uint32_t irq);
void sim_nvic_set_priority(uint32_t irq, uint8_t priority);
uint8_t sim_nvic_get_priority(uint32_t irq);
void sim_nvic_clear_pending(uint32_t irq);
bool sim_nvic_is_pending(uint32_t irq);

/* From any thread: the device's interrupt line fires. */
void sim_nvic_raise(uint32_t irq);
/* The vector dispatcher calls this on entry: the pending bit clears as the handler starts. */
void sim_nvic_acknowledge(uint32_t irq);

/* Every line disabled, not pending, priority 0 (a power-on reset of the controller). */
void sim_nvic_reset(void);
