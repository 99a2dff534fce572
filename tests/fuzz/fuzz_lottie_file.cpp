/* Whole Lottie files as the Lottie service takes them from the card: slots resolved with their
 * defaults, the result loaded into the renderer within the service's limits, then the first,
 * a middle and the last frame drawn into a canvas of the picture's size. What loads has a size
 * within the limits, frames and a finite frame rate; drawing stays inside the canvas. */
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "lottie_load.h"
#include "lottie_slots.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if(size == 0 || size > lottie_service::kMaxFileBytes) return 0;
    lottie_slots::Document* document = lottie_slots::document_parse(reinterpret_cast<const char*>(data), size);
    if(document == nullptr) return 0;
    std::string json;
    std::unique_ptr<rlottie::Animation> animation;
    if(lottie_slots::document_resolve(document, nullptr, &json)) animation = lottie_service::load_animation(json);
    lottie_slots::document_free(document);
    if(!animation) return 0;
    size_t width = 0, height = 0;
    animation->size(width, height);
    const size_t frames = animation->totalFrame();
    const double fps = animation->frameRate();
    if(width == 0 || height == 0 || width > lottie_service::kMaxCanvasSide ||
        height > lottie_service::kMaxCanvasSide || frames == 0 || !(fps > 0.0) || !std::isfinite(fps)) {
        abort();
    }
    /* As the service allocates it: ARGB, rows without padding. */
    std::vector<uint32_t> canvas(width * height);
    rlottie::Surface surface(canvas.data(), width, height, width * 4);
    for(const size_t frame : {size_t(0), frames / 2, frames - 1}) animation->renderSync(frame, surface);
    return 0;
}
