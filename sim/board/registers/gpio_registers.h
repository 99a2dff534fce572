/*
 * GPIO ports A to J and the external-interrupt controller as the core sees them: the port
 * registers (mode, output type, pull, speed, alternate function, output data, atomic set/reset,
 * input data) and the EXTI registers.
 *
 * EXTI: every level change of a pin is an edge for line `pin` when the line's source is that
 * port; a triggered edge sets the line's pending bit and, when unmasked, raises the line's
 * interrupt (EXTI0 is interrupt 11 ... EXTI15 is 26).
 */
#pragma once

#include <cstdint>

constexpr uint32_t SimGpioPortCount = 10; /* A ... J */
constexpr uint32_t SimGpioPinsPerPort = 16;
constexpr uint32_t SimExtiLineCount = 16;
constexpr uint32_t SimExtiFirstIrq = 11;

typedef enum {
    SimGpioMODER,
    SimGpioOTYPER,
    SimGpioOSPEEDR,
    SimGpioPUPDR,
    SimGpioIDR,
    SimGpioODR,
    SimGpioBSRR,  /* write only: low half sets, high half resets */
    SimGpioAFRL,
    SimGpioAFRH,
    SimGpioBRR,   /* write only: resets */
} SimGpioReg;

/* Register fields of the core side. */
enum : uint32_t {
    SimGpioModeInput = 0,
    SimGpioModeOutput = 1,
    SimGpioModeAlternate = 2,
    SimGpioModeAnalog = 3,
    SimGpioPullNone = 0,
    SimGpioPullUp = 1,
    SimGpioPullDown = 2,
};

uint32_t sim_gpio_read(uint32_t port, SimGpioReg reg);
void sim_gpio_write(uint32_t port, SimGpioReg reg, uint32_t value);

/* ---- EXTI registers ---- */
typedef enum {
    SimExtiRTSR1,
    SimExtiFTSR1,
    SimExtiSWIER1,
    SimExtiRPR1,   /* write 1 to clear */
    SimExtiFPR1,   /* write 1 to clear */
    SimExtiEXTICR1, /* lines 0-3, 8 bits each: the port index */
    SimExtiEXTICR2,
    SimExtiEXTICR3,
    SimExtiEXTICR4,
    SimExtiIMR1,
    SimExtiEMR1,
} SimExtiReg;

uint32_t sim_exti_read(SimExtiReg reg);
void sim_exti_write(SimExtiReg reg, uint32_t value);
