/* Drivers against the board's chip models, on a booted kernel. */
#pragma once

#include <gtest/gtest.h>

#include "hal_test.h"
#include "mivo_hal_gpio.h"
#include "mivo_hal_i2c.h"
#include "mivo_hal_interrupt.h"
#include "mivo_test.h"

class DriverTest : public mivo_test::KernelTest {
protected:
    void SetUp() override {
        mivo_test::KernelTest::SetUp();
        hal_test::reset_board_models();
        mivo_hal_interrupt_init_early();
        mivo_hal_resources_init_early();
        mivo_hal_i2c_init_early();
    }
    hal_test::FreshBoard board;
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
