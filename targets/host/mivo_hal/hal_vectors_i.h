/* The vector table of the hardware layer: one entry per interrupt number of the chip. Modules
 * that own a vector outright (external-interrupt lines, tamper, FPU) set their entry at start;
 * the registry's vectors are set by mivo_hal_interrupt_init_early. */
#pragma once

#include <cstdint>

typedef void (*HalVectorHandler)(uint32_t irq);

/* pre: irq < SimNvicInterruptCount. A null handler empties the entry. */
void hal_vector_set(uint32_t irq, HalVectorHandler handler);
/* The entry of every vector: an empty one is a crash. */
void hal_vector_dispatch(uint32_t irq);
