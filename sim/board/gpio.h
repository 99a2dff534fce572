/*
 * GPIO pins at pin level for the simulated world; the core's side is in
 * registers/gpio_registers.h.
 *
 * The world drives pins from outside (a button, the co-processor's lines), and watches pin
 * levels (the co-processor watching its reset line, the amplifier decoding its control pulses).
 * A pin's level resolves as on the board: an output drives it; otherwise an outside driver, else
 * the pull resistor (internal or on the board), else it reads low.
 */
#pragma once

#include <cstdint>

#include "registers/gpio_registers.h"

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

/* Every port and line back to its reset state; outside drivers go. The board's resistors and
 * the watchers stay (their owners remove them). */
void sim_gpio_reset(void);
