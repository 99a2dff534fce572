/*
 * The interrupt controller as the core sees it: per interrupt number (the chip's numbering, 0 to
 * 140) an enable bit, a pending bit and a priority.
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

/* The vector dispatcher calls this on entry: the pending bit clears as the handler starts. */
void sim_nvic_acknowledge(uint32_t irq);
