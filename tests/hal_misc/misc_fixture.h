#pragma once

#include <gtest/gtest.h>

#include "hal_test.h"
#include "mivo_hal_dma.h"
#include "mivo_hal_gpio.h"
#include "mivo_hal_interrupt.h"
#include "mivo_test.h"

class HalTest : public mivo_test::KernelTest {
protected:
    void SetUp() override {
        mivo_test::KernelTest::SetUp();
        hal_test::reset_board_models();
        mivo_hal_interrupt_init_early();
        mivo_hal_dma_init_early();
        mivo_hal_resources_init_early();
    }
    hal_test::FreshBoard board;
};
