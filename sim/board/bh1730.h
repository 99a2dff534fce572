/*
 * The ambient-light sensor on I2C1 (7-bit address 0x29), at register level: command byte with
 * the command bit and register address, CONTROL / TIMING / GAIN registers, and the two 16-bit
 * counters. The light is set by the panel or a test as a lux level and an infrared share; the
 * counters follow from it through the configured integration time and gain, the inverse of the
 * data sheet's lux formula. Raw counts can be set directly too.
 *
 * Not modelled: interrupt thresholds and pin, one-time measurement mode, conversion time.
 */
#pragma once

#include <cstdint>

constexpr uint8_t SimBh1730Address = 0x29;

/* `ir_ratio` = DATA1 / DATA0 of the light source (about 0.2 for daylight through glass). */
void sim_bh1730_set_light(float lux, float ir_ratio);
/* The light last set (0 lux at power-on). */
float sim_bh1730_lux(void);
float sim_bh1730_ir_ratio(void);
/* Fixed counters, whatever the configuration (until set_light is called again). */
void sim_bh1730_set_counts(uint16_t data0, uint16_t data1);
/* While failing the chip answers no transfer (its address is not acknowledged), as a sensor
 * with a broken connection; its registers stay as they were. */
void sim_bh1730_set_failing(bool failing);
uint8_t sim_bh1730_register(uint8_t reg);
/* On the bus (once; later calls do nothing). */
void sim_bh1730_attach(void);
void sim_bh1730_reset(void);
