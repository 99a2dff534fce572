/*
 * GPIO ports A to J and the external-interrupt controller, at register level for the core and at
 * pin level for the rest of the simulated world.
 *
 * The core programs a port through its registers (mode, output type, pull, speed, alternate
 * function, output data, atomic set/reset) and reads the input register. The world drives pins
 * from outside (a button, the co-processor's lines), and watches pin levels (the co-processor
 * watching its reset line, the amplifier decoding its control pulses). A pin's level resolves as
 * on the board: an output drives it; otherwise an outside driver, else the pull resistor
 * (internal or on the board), else it reads low.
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

/* ---- The world's side ---- */
/* An outside driver holds the pin at `level` (until released). */
void sim_gpio_drive(uint32_t port, uint32_t pin, bool level);
void sim_gpio_release(uint32_t port, uint32_t pin);
/* A resistor on the board (SimGpioPullUp / Down / None). */
void sim_gpio_set_board_pull(uint32_t port, uint32_t pin, uint32_t pull);
/* The level an on-chip peripheral puts on a pin in alternate-function mode. A pin whose
 * peripheral never set a level is one of its inputs: it is not driven. */
void sim_gpio_set_peripheral_level(uint32_t port, uint32_t pin, bool level);

bool sim_gpio_level(uint32_t port, uint32_t pin);
/* The pin as the core configured it: SimGpioMode*, and whether the core drives it. */
uint32_t sim_gpio_mode(uint32_t port, uint32_t pin);
bool sim_gpio_is_driven_by_core(uint32_t port, uint32_t pin);

/* Called, on the thread that made the change and without the model's lock, after every change
 * of the pin's level. `host_ns` is the host's monotonic time of the change. */
typedef void (*SimGpioWatcher)(uint32_t port, uint32_t pin, bool level, uint64_t host_ns, void* context);
/* Returns an id for sim_gpio_unwatch. At most 32 watchers. */
int sim_gpio_watch(uint32_t port, uint32_t pin, SimGpioWatcher watcher, void* context);
void sim_gpio_unwatch(int id);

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

/* Every port and line back to its reset state; outside drivers go. The board's resistors and
 * the watchers stay (their owners remove them). */
void sim_gpio_reset(void);
