/*
 * The ambient-light sensor (I2C1, address byte 0x52). Each call acquires and releases the I2C
 * handle itself, so it may be used from any thread; transfers have 50 ms deadlines.
 */
#pragma once

#include <cstdint>

#include "mivo_hal_i2c.h"

#define BH1730_REG_DATA0 0x14
#define BH1730_REG_DATA1 0x16

/* Power and ADC on, integration time 38 cycles, gain x1. Stops at the first failure. */
bool bh1730_init(MivoHalI2cBusHandle* handle);
/* Two bytes, low first, from `reg`; `value` is written only on success. */
bool bh1730_read_raw_data(MivoHalI2cBusHandle* handle, uint16_t* value, uint8_t reg);
bool bh1730_read_raw_data0(MivoHalI2cBusHandle* handle, uint16_t* value);
bool bh1730_read_raw_data1(MivoHalI2cBusHandle* handle, uint16_t* value);
/* Both counters in one read, converted to lux; `lux` is written only on success. */
bool bh1730_read_lux(MivoHalI2cBusHandle* handle, float* lux);
/* The conversion itself (counts at integration time 38 cycles and gain x1). */
float bh1730_counts_to_lux(uint16_t data0, uint16_t data1);
