/*
 * Resets the system or, through its pins, the 917, and counts the holders that keep the system
 * awake. mivo_hal_power_sleep_available is true only at a count of zero, so each enter needs one
 * matching exit.
 */
#include "mivo_hal_power.h"

#include <cstdint>

#include "hal_critical_i.h"
#include "mivo/core/check.h"
#include "mivo/core/kernel.h"
#include "mivo_hal_cortex.h"
#include "mivo_hal_gpio.h"

namespace {

constexpr uint32_t kResetLowMs = 20;
constexpr uint32_t kStrapHoldMs = 150;
constexpr uint8_t kMaxHolders = 255;

uint8_t insomnia;

} // namespace

void mivo_hal_power_reset(void) {
    mivo_hal_cortex_system_reset();
}

void mivo_hal_power_reset_917(bool to_dfu) {
    // Levels are set before the pins become outputs, so neither starts with a low pulse.
    mivo_hal_gpio_write(&gpio_917_swo, true);
    mivo_hal_gpio_write(&gpio_917_rst, true);
    mivo_hal_gpio_init_simple(&gpio_917_swo, GpioModeOutputPushPull);
    mivo_hal_gpio_init_simple(&gpio_917_rst, GpioModeOutputPushPull);
    // Low before reset falls and for 150 ms after it rises, so the 917 sees it low as it starts.
    if(to_dfu) mivo_hal_gpio_write(&gpio_917_swo, false);
    mivo_hal_gpio_write(&gpio_917_rst, false);
    mivo_delay_ms(kResetLowMs);
    mivo_hal_gpio_write(&gpio_917_rst, true);
    if(to_dfu) mivo_delay_ms(kStrapHoldMs);
    mivo_hal_gpio_init_simple(&gpio_917_swo, GpioModeAnalog);
    mivo_hal_gpio_init_simple(&gpio_917_rst, GpioModeAnalog);
}

void mivo_hal_power_insomnia_enter(void) {
    HalCritical critical;
    // At 255 another enter would wrap the count to 0 and allow sleep while holders remain.
    mivo_check(insomnia < kMaxHolders);
    insomnia++;
}

void mivo_hal_power_insomnia_exit(void) {
    HalCritical critical;
    mivo_check(insomnia > 0);
    insomnia--;
}

bool mivo_hal_power_sleep_available(void) {
    return insomnia == 0;
}
