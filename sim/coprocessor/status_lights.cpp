/* The status lights: the co-processor runs the presets itself; here it keeps what it was told. */
#include "coprocessor/coprocessor_i.h"

namespace coprocessor {

namespace {

// Stores the last valid preset, colour and brightness from six-byte commands in core().lights, and
// counts accepted and malformed frames for tests to read.
constexpr size_t kCommandSize = 6;
constexpr uint8_t kCommandRunPreset = 0;
constexpr uint8_t kCommandSetBrightness = 1;
constexpr uint8_t kPresetCount = 5;
constexpr uint8_t kBrightnessMax = 100;

} // namespace

void lights_reset() {
    SimCoprocessorLights& lights = core().lights;
    // Clears the counters along with the preset; brightness then needs its own line, since it
    // starts at 100 and not at zero.
    lights = SimCoprocessorLights{};
    lights.brightness = kBrightnessMax;
}

void lights_on_frame(std::span<const uint8_t> payload) {
    SimCoprocessorLights& lights = core().lights;
    if(payload.size() != kCommandSize) {
        lights.malformed++;
        return;
    }
    // An out-of-range preset, such as 5, falls through to the malformed branch and leaves the
    // stored lights unchanged. The colour bytes arrive as b, g, r, a.
    if(payload[0] == kCommandRunPreset && payload[1] < kPresetCount) {
        lights.preset = payload[1];
        lights.b = payload[2];
        lights.g = payload[3];
        lights.r = payload[4];
        lights.a = payload[5];
    } else if(payload[0] == kCommandSetBrightness && payload[1] <= kBrightnessMax) {
        lights.brightness = payload[1];
    } else {
        lights.malformed++;
        return;
    }
    lights.commands++;
}

} // namespace coprocessor

SimCoprocessorLights sim_coprocessor_lights(void) {
    std::lock_guard guard(coprocessor::core().lock);
    return coprocessor::core().lights;
}
