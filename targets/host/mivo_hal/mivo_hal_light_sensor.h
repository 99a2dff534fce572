/* The ambient-light sensor, through its driver on the I2C handle. */
#pragma once

#include <cstdint>

#include "mivo_hal_i2c.h"

typedef enum {
    MivoHalLightSensorLightWavelengthVisible = 0, /* DATA0 */
    MivoHalLightSensorLightWavelength840nm = 1,   /* DATA1 */
} MivoHalLightSensorLightWavelength;

bool mivo_hal_light_sensor_init(MivoHalI2cBusHandle* handle);
/* False for an unknown wavelength. */
bool mivo_hal_light_sensor_read_raw(MivoHalI2cBusHandle* handle,
    MivoHalLightSensorLightWavelength wavelength, uint16_t* value);
bool mivo_hal_light_sensor_read_lux(MivoHalI2cBusHandle* handle, float* lux);
