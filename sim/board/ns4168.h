/*
 * The audio amplifier's control pin (PH3): low is off; a rising edge after a long low (one
 * that lasted past a tick of the clock, or in real time 100 us or more) starts a pulse train,
 * and each further low-high pulse adds one; the count selects the high-pass corner. A power-on
 * straight from "on" within one tick is taken as more pulses of the same train.
 */
#pragma once

#include <cstdint>

typedef struct {
    bool on;         /* the pin is high */
    uint32_t pulses; /* pulses of the last train */
    uint32_t trains; /* power-ons seen */
} SimNs4168State;

void sim_ns4168_attach(void);
SimNs4168State sim_ns4168_state(void);
void sim_ns4168_reset(void);
