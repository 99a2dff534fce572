/* Loading a resolved Lottie file into the renderer, with the limits of what the service plays. */
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include <rlottie.h>

namespace lottie_service {

/* Larger files and pictures are refused: the device's displays are far smaller. */
constexpr size_t kMaxFileBytes = 256 * 1024;
constexpr size_t kMaxCanvasSide = 1024;

/* An animation the service can play: a picture of a sensible size with frames and a duration;
 * NULL for anything else. */
std::unique_ptr<rlottie::Animation> load_animation(const std::string& json);

} // namespace lottie_service
