/* Drivers against the board's chip models, on a booted kernel. */
#pragma once

#include <gtest/gtest.h>

#include "hal_test.h"
#include "heap_leak_check.h"
#include "mivo_hal_gpio.h"
#include "mivo_hal_i2c.h"
#include "mivo_hal_interrupt.h"
#include "mivo_test.h"

class DriverTest : public hal_test::HalTest {
protected:
    void SetUp() override {
        /* The bus locks are made at start-up and kept, as on the device. */
        mivo_test::LastingSetUp set_up;
        hal_test::HalTest::SetUp();
        mivo_hal_i2c_init_early();
    }
};

/* Runs `body` on a thread with the I2C handle held. */
template <class Body>
bool with_i2c(Body body) {
    return mivo_test::run([&] {
        mivo_hal_i2c_acquire(&mivo_hal_i2c_handle_1);
        body(&mivo_hal_i2c_handle_1);
        mivo_hal_i2c_release(&mivo_hal_i2c_handle_1);
    });
}
