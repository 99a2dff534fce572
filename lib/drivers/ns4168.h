/* The audio amplifier: one control pin; the number of pulses at power-on picks its high-pass
 * corner. */
#pragma once

#include "mivo_hal_gpio.h"

typedef enum {
    Ns4168Hpf_28Hz = 1,
    Ns4168Hpf_40Hz = 3,
    Ns4168Hpf_65Hz = 4,
    Ns4168Hpf_120Hz = 5,
    Ns4168Hpf_240Hz = 6,
    Ns4168Hpf_458Hz = 7,
    Ns4168Hpf_910Hz = 8,
    Ns4168Hpf_1820Hz = 9,
    Ns4168Hpf_3500Hz = 10,
    Ns4168Hpf_6600Hz = 11,
    Ns4168Hpf_20Hz = 12,
} Ns4168Hpf;

typedef struct {
    const GpioPin* gpio_pin;
} NS4168;

/* Owned by the caller; ns4168_free releases it. */
NS4168* ns4168_alloc(const GpioPin* pin);
void ns4168_free(NS4168* amplifier);
/* Pin low, push-pull output. */
void ns4168_init(NS4168* amplifier);
/* Low for 120 us, then `hpf` pulses in all, then 10 ms for the amplifier to latch the mode. */
void ns4168_power_on(NS4168* amplifier, Ns4168Hpf hpf);
void ns4168_power_off(NS4168* amplifier);
