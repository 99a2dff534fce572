/*
 * The back display controller's frame-sync output (FR, on PC5): a rising edge at the start of
 * every panel frame, 60 times a second on the kernel's clock, while the panel supply (PC0) is on.
 * The pulses fall on the ticks where the count of sixtieths of a second since tick 0 goes up, so
 * their spacing is 16 or 17 ticks and they are the same in every run.
 */
#pragma once

#include <cstdint>

constexpr uint32_t SimSsd1320TearingHz = 60;

/* Starts the generator (once; later calls do nothing). */
void sim_ssd1320_tearing_attach(void);
/* Test back door: while held the generator sends nothing (a panel whose scan stalled); a test
 * then sends single pulses itself. */
void sim_ssd1320_tearing_hold(bool hold);
void sim_ssd1320_tearing_pulse_now(void);
/* Rising edges sent since the last reset, by the generator or the back door. */
uint32_t sim_ssd1320_tearing_pulses(void);
void sim_ssd1320_tearing_reset_count(void);
