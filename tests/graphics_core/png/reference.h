/*
 * Comparing a frame with a reviewed reference picture, for the graphics tests.
 *
 * The reference is `reference_dir/name.png`. When the frame differs from it (or it is missing),
 * the frame is written as `output_dir/name_actual.png`, with a copy four times as large
 * (`name_actual_x4.png`), for a person to look at; the failure says how many pixels differ,
 * where the first one is, and which file to copy over the reference once the new picture has
 * been reviewed. Nothing is ever written into reference_dir: references change only by hand.
 */
#pragma once

#include "graphics_png.h"

#include <gtest/gtest.h>

#include <string>

namespace graphics_png {

::testing::AssertionResult matches_reference(const lv_draw_buf_t* frame, const std::string& reference_dir,
                                             const std::string& output_dir, const std::string& name);

} // namespace graphics_png
