/* The processor core: reset, halt, jumps to other images, the debug unit and the cycle counter. */
#pragma once

#include <cstddef>
#include <cstdint>

typedef enum {
    MivoHalCortexJumpDFU = 0,    /* the chip's system bootloader */
    MivoHalCortexJumpSRAM = 1,
    MivoHalCortexJumpFlash = 2,
} MivoHalCortexJumpType;

/* Cycle counter from 0. */
void mivo_hal_cortex_init_early(void);

/* System reset request. On this board: the simulator starts again (saved state kept). */
[[noreturn]] void mivo_hal_cortex_system_reset(void);
/* Stops the core for good (the crash routine's halt path). */
[[noreturn]] void mivo_hal_cortex_halt(void);
/* To SRAM: the image copied there by mivo_hal_cortex_load_sram starts. */
[[noreturn]] void mivo_hal_cortex_jump(MivoHalCortexJumpType type);
/* Copies an image to the start of SRAM (interrupts off); false when it does not fit. */
bool mivo_hal_cortex_load_sram(const void* image, size_t size);

/* Keep (or stop keeping) the debug port alive in the low-power modes. */
void mivo_hal_debug_enable(void);
void mivo_hal_debug_disable(void);
bool mivo_hal_debug_is_attached(void);

/* The core's cycle counter, wrapping at 32 bits. */
uint32_t mivo_hal_cpu_get_cycle_count(void);
/* System clock / 1,000,000. */
uint32_t mivo_hal_cpu_get_cycles_per_us(void);
