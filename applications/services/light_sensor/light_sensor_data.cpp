/*
 * Keeps the last readings in a ring and turns their mean into a level. Initialisation must come
 * first: it copies the configuration and fills every slot, so the mean is defined from the first
 * sample on. Adding a sample overwrites one slot, averages the whole ring and maps that mean, not
 * the raw reading, to the level.
 */
#include "light_sensor_data.h"

#include <algorithm>
#include <cmath>

#include "mivo/core/check.h"
#include "mivo/core/log.h"

const LightSensorDataConfig light_sensor_data_config = {
    .window_size = LIGHT_SENSOR_WINDOW_SIZE,
    .light_level_max = 10,
    .lux_min = 10.0f,
    .lux_max = 10000.0f,
    .use_logarithmic_mapping = true,
};

namespace {
constexpr const char* kTag = "LightSensorData";
}

void light_sensor_data_init(LightSensorData* data, const LightSensorDataConfig* config) {
    mivo_check(data != nullptr && config != nullptr);
    mivo_check(config->window_size == LIGHT_SENSOR_WINDOW_SIZE);
    data->config = *config;
    for(float& m : data->measurements) m = config->lux_min;
    data->measurement_index = 0;
    data->lux_mean = config->lux_min;
    data->lux_instant = config->lux_min;
    data->light_level = 0;
}

uint8_t light_sensor_data_level(const LightSensorDataConfig* config, float lux) {
    // Clamping comes before the logarithm, which has no finite value at 0 lux: with a minimum of
    // 10, darkness counts as 10 and gives level 0.
    double x = std::clamp(double(lux), double(config->lux_min), double(config->lux_max));
    double max = config->light_level_max;
    double level = config->use_logarithmic_mapping
                       ? max * (std::log(x) - std::log(double(config->lux_min))) /
                             (std::log(double(config->lux_max)) - std::log(double(config->lux_min)))
                       : (x - config->lux_min) / (config->lux_max - config->lux_min) * max;
    /* std::round: halves away from zero. */
    auto result = uint8_t(std::round(std::clamp(level, 0.0, max)));
    MIVO_LOG_T(kTag, "Light mapping: lux=%.2f -> level=%d (mode=%s)", x, result,
        config->use_logarithmic_mapping ? "logarithmic" : "linear");
    return result;
}

uint8_t light_sensor_data_add_sample(LightSensorData* data, float lux) {
    data->lux_instant = lux;
    data->measurements[data->measurement_index] = lux;
    data->measurement_index = uint8_t((data->measurement_index + 1) % data->config.window_size);
    float sum = 0;
    // Summed afresh each time, so rounding errors do not pile up. One sample of 10000 after
    // initialisation gives (10000 + 4 * 10) / 5 = 2008, which maps to 7.68 and rounds to 8.
    for(float m : data->measurements) sum += m;
    data->lux_mean = sum / float(data->config.window_size);
    data->light_level = light_sensor_data_level(&data->config, data->lux_mean);
    MIVO_LOG_T(kTag, "new Lux: %.2f. New sum: %.2f. New mean: %.2f. level: %d", lux, sum, data->lux_mean,
        data->light_level);
    return data->light_level;
}
