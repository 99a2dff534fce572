/*
 * Forwards light-sensor calls to the BH1730 driver on the caller's I2C handle, mapping each
 * wavelength to one of two raw data channels.
 */
#include "mivo_hal_light_sensor.h"

#include "bh1730.h"

bool mivo_hal_light_sensor_init(MivoHalI2cBusHandle* handle) {
    return bh1730_init(handle);
}

bool mivo_hal_light_sensor_read_raw(MivoHalI2cBusHandle* handle,
    MivoHalLightSensorLightWavelength wavelength, uint16_t* value) {
    switch(wavelength) {
    case MivoHalLightSensorLightWavelengthVisible: return bh1730_read_raw_data0(handle, value);
    case MivoHalLightSensorLightWavelength840nm: return bh1730_read_raw_data1(handle, value);
    }
    // Reached only by a number outside the enum; value is then left untouched.
    return false;
}

bool mivo_hal_light_sensor_read_lux(MivoHalI2cBusHandle* handle, float* lux) {
    return bh1730_read_lux(handle, lux);
}
