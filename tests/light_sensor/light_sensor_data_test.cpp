/* The averaging window and the mapping of lux to a light level. */
#include <gtest/gtest.h>

#include "light_sensor_data.h"
#include "mivo_test.h"

namespace {

using LightSensorDataTest = mivo_test::KernelTest;

TEST_F(LightSensorDataTest, AveragedLuxMapsLogarithmicallyToLevels) {
    const struct {
        float lux;
        uint8_t level;
    } cases[] = {
        {0, 0}, {5, 0}, {10, 0},    /* at and below the floor */
        {17.0f, 1},                 /* 0.77 */
        {100, 3},                   /* 3.33 */
        {177.7f, 4},                /* 4.17 */
        {316.3f, 5},                /* 5.0003 */
        {1000, 7},                  /* 6.67 */
        {5623, 9},                  /* 9.17 */
        {10000, 10}, {50000, 10},   /* at and above the ceiling */
    };
    for(const auto& c : cases) {
        EXPECT_EQ(light_sensor_data_level(&light_sensor_data_config, c.lux), c.level) << c.lux << " lux";
    }
}

TEST_F(LightSensorDataTest, RoundsHalvesUpAtTheStepBetweenLevels) {
    /* Level = 10 * log10(x / 10) / 3: the step from 4 to 5 is at 4.5, x = 10^2.35 = 223.87. */
    EXPECT_EQ(light_sensor_data_level(&light_sensor_data_config, 223.0f), 4);
    EXPECT_EQ(light_sensor_data_level(&light_sensor_data_config, 224.5f), 5);
    /* Between 0 and 1 at 0.5: 10^1.15 = 14.13. */
    EXPECT_EQ(light_sensor_data_level(&light_sensor_data_config, 14.0f), 0);
    EXPECT_EQ(light_sensor_data_level(&light_sensor_data_config, 14.3f), 1);
}

TEST_F(LightSensorDataTest, TheMeanOfTheLastFiveSamplesStartsFromAWindowAtTheFloor) {
    LightSensorData data;
    ASSERT_TRUE(mivo_test::run([&] { light_sensor_data_init(&data, &light_sensor_data_config); }));
    EXPECT_EQ(data.lux_mean, 10.0f);
    EXPECT_EQ(data.light_level, 0);
    const struct {
        float sample;
        float mean;
        uint8_t level;
    } steps[] = {
        {1010, 210, 4},     /* (1010 + 4 x 10) / 5: 4.41 */
        {1010, 410, 5},
        {1010, 610, 6},
        {1010, 810, 6},
        {1010, 1010, 7},    /* the window is all new samples */
        {10, 810, 6},       /* the oldest goes first */
        {0, 608, 6},
    };
    for(const auto& step : steps) {
        uint8_t level = 0;
        ASSERT_TRUE(mivo_test::run([&] { level = light_sensor_data_add_sample(&data, step.sample); }));
        EXPECT_FLOAT_EQ(data.lux_mean, step.mean) << step.sample;
        EXPECT_EQ(data.lux_instant, step.sample);
        EXPECT_EQ(level, step.level) << step.mean;
        EXPECT_EQ(data.light_level, step.level);
    }
}

} // namespace
