#include "ns4168.h"

#include <cstdlib>

#include "mivo/core/check.h"
#include "mivo/core/kernel.h"

namespace {
constexpr uint32_t kResetLowUs = 120;
constexpr uint32_t kPulseUs = 5;
constexpr uint32_t kLatchMs = 10;
} // namespace

NS4168* ns4168_alloc(const GpioPin* pin) {
    mivo_check(pin != nullptr);
    auto* amplifier = static_cast<NS4168*>(malloc(sizeof(NS4168)));
    mivo_check(amplifier != nullptr);
    amplifier->gpio_pin = pin;
    return amplifier;
}

void ns4168_free(NS4168* amplifier) {
    mivo_check(amplifier != nullptr);
    free(amplifier);
}

void ns4168_init(NS4168* amplifier) {
    mivo_check(amplifier != nullptr);
    mivo_hal_gpio_write(amplifier->gpio_pin, false);
    mivo_hal_gpio_init_simple(amplifier->gpio_pin, GpioModeOutputPushPull);
}

void ns4168_power_on(NS4168* amplifier, Ns4168Hpf hpf) {
    mivo_check(amplifier != nullptr);
    const GpioPin* pin = amplifier->gpio_pin;
    {
        /* The amplifier counts the pulses only while each low stays short: nothing may stretch
         * one, so the train (about 200 us at the most) runs with interrupts masked. The latch
         * wait after it needs no such care. */
        MivoCriticalSection critical;
        mivo_hal_gpio_write(pin, false);
        mivo_delay_us(kResetLowUs);
        mivo_hal_gpio_write(pin, true);
        for(uint32_t pulse = 1; pulse < uint32_t(hpf); pulse++) {
            mivo_delay_us(kPulseUs);
            mivo_hal_gpio_write(pin, false);
            mivo_delay_us(kPulseUs);
            mivo_hal_gpio_write(pin, true);
        }
    }
    mivo_delay_ms(kLatchMs);
}

void ns4168_power_off(NS4168* amplifier) {
    mivo_check(amplifier != nullptr);
    mivo_hal_gpio_write(amplifier->gpio_pin, false);
}
