#include "lottie_load.h"

#include <cmath>

namespace lottie_service {

/* The renderer's own duration counts one frame less than the frames it plays (a single frame
 * lasts 0 s there), so the frame rate is taken from the file instead: frames / duration. */
std::unique_ptr<rlottie::Animation> load_animation(const std::string& json) {
    std::unique_ptr<rlottie::Animation> animation = rlottie::Animation::loadFromData(json, "", "", false);
    if(!animation) return nullptr;
    size_t width = 0, height = 0;
    animation->size(width, height);
    const double fps = animation->frameRate();
    if(width == 0 || height == 0 || width > kMaxCanvasSide || height > kMaxCanvasSide) return nullptr;
    if(animation->totalFrame() == 0 || !(fps > 0.0) || !std::isfinite(fps)) return nullptr;
    return animation;
}

} // namespace lottie_service
