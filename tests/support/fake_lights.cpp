/*
 * Writes each request to the status lights and the brightness override as a line of text into one
 * shared journal. As both services add to the same list under one lock, a test sees the order
 * between them as well as within each. take() hands the lines over and leaves the journal empty.
 */
#include "fake_lights.h"

#include <cstdio>
#include <mutex>

#include "brightness_control.h"
#include "mivo/core/record.h"
#include "status_lights.h"

struct StatusLights {
    int unused;
};
struct BrightnessControl {
    int unused;
};

namespace {

StatusLights lights;
BrightnessControl control;
std::mutex lock;
std::vector<std::string> journal;

void add(const std::string& entry) {
    std::lock_guard<std::mutex> guard(lock);
    journal.push_back(entry);
}

} // namespace

StatusLightsStatus status_lights_run_preset(StatusLights* target, StatusLightsPreset preset, Color color) {
    (void)target;
    char text[32];
    // Each colour part is padded to two hex digits: preset 2 with red 255, green 128, blue 0 gives
    // "preset 2 ff8000".
    snprintf(text, sizeof(text), "preset %d %02x%02x%02x", int(preset), color.r, color.g, color.b);
    add(text);
    return StatusLightsStatusOk;
}

void brightness_control_set_brightness_override(BrightnessControl* target, BrightnessControlModule module,
    int percentage) {
    (void)target;
    add("override " + std::to_string(int(module)) + " " + std::to_string(percentage));
}

void brightness_control_reset_brightness_override(BrightnessControl* target, BrightnessControlModule module) {
    (void)target;
    add("reset " + std::to_string(int(module)));
}

namespace fake_lights {

void create(void) {
    mivo_record_create(STATUS_LIGHTS_RECORD, &lights);
    mivo_record_create(BRIGHTNESS_CONTROL_RECORD, &control);
}

std::vector<std::string> take(void) {
    std::lock_guard<std::mutex> guard(lock);
    std::vector<std::string> out;
    // Swapping under the lock reads and empties in one step, so an entry added meanwhile is
    // neither lost nor returned twice.
    out.swap(journal);
    return out;
}

} // namespace fake_lights
