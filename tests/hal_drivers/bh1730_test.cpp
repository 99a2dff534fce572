/*
 * Checks the lux formula as plain arithmetic, then the light sensor driver end to end against a
 * simulated chip. The driver tests first set the chip's light or raw counts, then call the driver
 * on a kernel thread through mivo_test::run and compare what it returns. They do not take the I2C
 * handle around those calls.
 */
#include "bh1730.h"
#include "board/bh1730.h"
#include "board/i2c.h"
#include "driver_fixture.h"
#include "mivo_hal_light_sensor.h"

namespace {

TEST(Bh1730Lux, CountsToLux) {
    constexpr double kScale = 102.6 / 102.5696;
    // The ratio r = data1 / data0 picks the coefficients. At 1000/260 the second pair gives 571.66
    // before scaling where the first would give 579.42, so the rows on either side of 0.26 fix
    // which range owns the boundary. A data0 of 0 yields 0 lux, with no division.
    const struct {
        uint16_t data0, data1;
        double lux;
    } cases[] = {
        {0, 100, 0.0},
        {1000, 200, (1290 - 546.6) * kScale},             /* r 0.20 */
        {1000, 259, (1290 - 2.733 * 259) * kScale},       /* just under 0.26 */
        {1000, 260, (795 - 0.859 * 260) * kScale},        /* r 0.26 */
        {1000, 500, (795 - 429.5) * kScale},              /* r 0.50 */
        {1000, 800, (510 - 276) * kScale},                /* r 0.80 */
        {1000, 1500, (276 - 195) * kScale},               /* r 1.50 */
        {1000, 2130, 0.0},                                /* r 2.13 and above */
        {65535, 0, 1.290 * 65535 * kScale},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.data0 << "/" << c.data1);
        // The relative part allows for float rounding on large results, about 0.85 at 65535
        // counts; the absolute part keeps the zero rows from demanding an exact match.
        EXPECT_NEAR(bh1730_counts_to_lux(c.data0, c.data1), c.lux, c.lux * 1e-5 + 1e-3);
    }
}

using Bh1730Test = DriverTest;

TEST_F(Bh1730Test, InitConfiguresTheSensorAndLuxComesBack) {
    sim_bh1730_set_light(500.0f, 0.2f);
    // Starts at a value no reading can give, so the 0 below must have been written by the driver.
    float lux = -1;
    ASSERT_TRUE(mivo_test::run([&] {
        /* Powered down the sensor counts nothing. */
        EXPECT_TRUE(mivo_hal_light_sensor_read_lux(&mivo_hal_i2c_handle_1, &lux));
        EXPECT_EQ(lux, 0.0f);
        EXPECT_TRUE(mivo_hal_light_sensor_init(&mivo_hal_i2c_handle_1));
        EXPECT_TRUE(mivo_hal_light_sensor_read_lux(&mivo_hal_i2c_handle_1, &lux));
    }));
    EXPECT_EQ(sim_bh1730_register(0x00) & 0x03, 0x03);
    EXPECT_EQ(sim_bh1730_register(0x01), 0xDA);
    EXPECT_EQ(sim_bh1730_register(0x07), 0x00);
    EXPECT_NEAR(lux, 500.0f, 2.0f);
}

TEST_F(Bh1730Test, RawChannelsByWavelength) {
    // The four bytes all differ, so swapped channels or swapped bytes would show.
    sim_bh1730_set_counts(0x1234, 0x0ABC);
    ASSERT_TRUE(mivo_test::run([&] {
        ASSERT_TRUE(mivo_hal_light_sensor_init(&mivo_hal_i2c_handle_1));
        uint16_t value = 0;
        EXPECT_TRUE(mivo_hal_light_sensor_read_raw(&mivo_hal_i2c_handle_1,
            MivoHalLightSensorLightWavelengthVisible, &value));
        EXPECT_EQ(value, 0x1234);
        EXPECT_TRUE(mivo_hal_light_sensor_read_raw(&mivo_hal_i2c_handle_1,
            MivoHalLightSensorLightWavelength840nm, &value));
        EXPECT_EQ(value, 0x0ABC);
        value = 7;
        EXPECT_FALSE(mivo_hal_light_sensor_read_raw(&mivo_hal_i2c_handle_1,
            MivoHalLightSensorLightWavelength(2), &value));
        EXPECT_EQ(value, 7);
    }));
}

TEST_F(Bh1730Test, AMissingSensorFailsAndLeavesTheValue) {
    sim_i2c_detach(SimBh1730Address);
    ASSERT_TRUE(mivo_test::run([&] {
        float lux = 42.0f;
        uint16_t raw = 42;
        EXPECT_FALSE(mivo_hal_light_sensor_init(&mivo_hal_i2c_handle_1));
        EXPECT_FALSE(mivo_hal_light_sensor_read_lux(&mivo_hal_i2c_handle_1, &lux));
        EXPECT_FALSE(bh1730_read_raw_data0(&mivo_hal_i2c_handle_1, &raw));
        EXPECT_EQ(lux, 42.0f);
        EXPECT_EQ(raw, 42);
    }));
}

} // namespace
