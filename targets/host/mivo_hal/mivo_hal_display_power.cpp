/*
 * Drives the front display's supply enable line and watches the same line for edges. The pin is
 * set up first; a caller then attaches a callback and enables the interrupt, while writes and
 * reads of the level go to that one pin.
 */
#include "mivo_hal_display_power.h"

void mivo_hal_display_power_pin_init(void) {
    const GpioPin* pin = &gpio_front_display_power_en;
    // The interrupt mode goes first to set both edge triggers; the second call then makes the pin
    // an output.
    mivo_hal_gpio_init(pin, GpioModeInterruptRiseFall, GpioPullUp, GpioSpeedLow);
    /* The line keeps its triggers: it is not enabled yet, so the output set-up leaves it. */
    mivo_hal_gpio_init(pin, GpioModeOutputOpenDrain, GpioPullUp, GpioSpeedLow);
}

void mivo_hal_display_power_enable(void) {
    mivo_hal_gpio_write(&gpio_front_display_power_en, true);
}

void mivo_hal_display_power_disable(void) {
    mivo_hal_gpio_write(&gpio_front_display_power_en, false);
}

bool mivo_hal_display_power_pin_read(void) {
    return mivo_hal_gpio_read(&gpio_front_display_power_en);
}

void mivo_hal_display_power_pin_attach_callback(GpioExtiCallback callback, void* context) {
    mivo_hal_gpio_add_int_callback(&gpio_front_display_power_en, callback, context);
}

void mivo_hal_display_power_pin_interrupt_enable(void) {
    mivo_hal_gpio_enable_int_callback(&gpio_front_display_power_en);
}

void mivo_hal_display_power_pin_interrupt_disable(void) {
    mivo_hal_gpio_disable_int_callback(&gpio_front_display_power_en);
}
