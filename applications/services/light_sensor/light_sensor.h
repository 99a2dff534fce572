/*
 * The light sensor service: samples the ambient-light sensor once a second, averages the last
 * five readings and maps the mean to a light level 0..10, published on "light_sensor_events"
 * whenever it changes (and once for the first reading, whatever its level).
 *
 * The getters may be called from any thread once the service runs (a crash before); each reads
 * one value the service thread published whole.
 */
#pragma once

#include <cstdint>

#define LIGHT_SENSOR_EVENTS_RECORD "light_sensor_events"

/* 0..10. */
typedef struct {
    uint8_t val;
} LightSensorLevel;

typedef enum : uint8_t {
    LightSensorEventTypeLightLevelChanged = 0,
} LightSensorEventType;

typedef struct {
    LightSensorEventType type;
    uint8_t light_level;
} LightSensorEvent;

typedef enum : uint8_t {
    LightSensorLightWavelength600nm = 0, /* visible, channel 0 */
    LightSensorLightWavelength840nm = 1, /* infrared, channel 1 */
} LightSensorLightWavelength;

/* Service entry (thread "LightSensorSrv"); never returns. */
int32_t light_sensor_srv(void* context);

/* The averaged lux. */
float light_sensor_get_lux(void);
/* The last sample. */
float light_sensor_get_lux_instant(void);
LightSensorLevel light_sensor_get_light_level(void);
/* Reads the sensor's raw count of `wavelength` on the caller's thread; false for another
 * wavelength or a failed read. pre: value not NULL. */
bool light_sensor_get_raw_data(LightSensorLightWavelength wavelength, uint16_t* value);
