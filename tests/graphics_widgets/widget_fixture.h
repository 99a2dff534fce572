/*
 * A graphics library with the device's two displays, a stepped tick, a RAM drive as drive C
 * and the library's decoders, for widget tests. After each test the library is shut down and
 * must have freed every block it took.
 */
#pragma once

#include "graphics/graphics.h"
#include "ram_drive.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

class WidgetTest : public ::testing::Test {
protected:
    static constexpr int32_t kFrontW = 72, kFrontH = 16, kBackW = 160, kBackH = 80;

    void SetUp() override;
    void TearDown() override;

    /* Advances the tick by ms in 1 ms steps, running the timer handler at each. */
    void step(uint32_t ms);
    /* Lays out and redraws both displays now. */
    void render();

    uint8_t back_px(int32_t x, int32_t y) const;   /* luminance */
    uint32_t front_px(int32_t x, int32_t y) const; /* 0xRRGGBB */
    /* The back display as rows of '#' (at least `on`) and '.'. */
    std::vector<std::string> back_rows(int32_t x, int32_t y, int32_t w, int32_t h, uint8_t on = 128) const;

    /* Writes a display's frame as a PNG in the test's output folder (for a person to look at). */
    void save(lv_display_t* disp, const std::string& name) const;

    lv_obj_t* back_screen() const { return lv_display_get_screen_active(back_); }
    lv_obj_t* front_screen() const { return lv_display_get_screen_active(front_); }

    lv_display_t* front_ = nullptr;
    lv_display_t* back_ = nullptr;
    std::vector<uint8_t> front_buf_;
    std::vector<uint8_t> back_buf_;
    RamDrive drive_{'C', 5120};
    std::vector<std::string> warnings_;

private:
    size_t blocks_before_ = 0;
};
