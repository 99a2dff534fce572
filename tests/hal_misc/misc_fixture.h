#pragma once

#include <gtest/gtest.h>

#include "hal_test.h"
#include "mivo_hal_dma.h"
#include "mivo_hal_gpio.h"
#include "mivo_hal_interrupt.h"
#include "mivo_test.h"

using HalTest = hal_test::HalTest;
