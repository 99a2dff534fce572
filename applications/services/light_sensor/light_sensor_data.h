/* The light sensor's averaging window and its mapping of lux to a light level. */
#pragma once

#include <cstdint>

typedef struct {
    uint8_t window_size;
    uint8_t light_level_max;
    float lux_min;
    float lux_max;
    bool use_logarithmic_mapping;
} LightSensorDataConfig;

#define LIGHT_SENSOR_WINDOW_SIZE 5

extern const LightSensorDataConfig light_sensor_data_config;

typedef struct {
    LightSensorDataConfig config;
    float measurements[LIGHT_SENSOR_WINDOW_SIZE];
    uint8_t measurement_index;
    float lux_mean;
    float lux_instant;
    uint8_t light_level;
} LightSensorData;

/* The window full of lux_min, mean and instant lux_min, level 0. pre: config.window_size is
 * LIGHT_SENSOR_WINDOW_SIZE. */
void light_sensor_data_init(LightSensorData* data, const LightSensorDataConfig* config);
/* Takes a sample in place of the oldest one; returns the new level. */
uint8_t light_sensor_data_add_sample(LightSensorData* data, float lux);
/* The level of an averaged lux. */
uint8_t light_sensor_data_level(const LightSensorDataConfig* config, float lux);
