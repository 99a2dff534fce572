/* The front display's supply enable (PB12): open drain with a pull-up, and an interrupt on both
 * edges, so the supply's own pulling of the line is seen too. */
#pragma once

#include "mivo_hal_gpio.h"

void mivo_hal_display_power_pin_init(void);
/* Releases the pin: high through the pull-up. */
void mivo_hal_display_power_enable(void);
void mivo_hal_display_power_disable(void);
bool mivo_hal_display_power_pin_read(void);
void mivo_hal_display_power_pin_attach_callback(GpioExtiCallback callback, void* context);
void mivo_hal_display_power_pin_interrupt_enable(void);
void mivo_hal_display_power_pin_interrupt_disable(void);
