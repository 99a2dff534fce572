/* The back display service on the board's OLED controller model, started by the test as the
 * firmware starts it. The model's tearing generator is held: tests send each pulse themselves. */
#pragma once

#include <array>
#include <cstdint>

#include "back_display.h"
#include "hal_test.h"
#include "mivo_test.h"

namespace back_display_test {

class BackDisplayTest : public hal_test::HalTest {
protected:
    void SetUp() override;
    void TearDown() override;

    /* Starts "BackDisplaySrv" and waits for its record. */
    void start_back_display();
    /* One tearing pulse, handled before this returns. */
    static void tearing_pulse();

    BackDisplaySrv* display = nullptr;
};

/* Starts "BackDisplaySrv" as the firmware does and returns its record (from outside). */
BackDisplaySrv* start_service();

using Frame = std::array<uint8_t, BACK_DISPLAY_FRAME_SIZE>;
/* Every pixel `grey`. */
Frame flat_frame(uint8_t grey);
/* What the panel shows, 0-15 per pixel. */
std::array<uint8_t, BACK_DISPLAY_FRAME_SIZE> panel_image();

} // namespace back_display_test
