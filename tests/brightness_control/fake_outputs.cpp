/*
 * Plays the front display, status lights and light sensor for the brightness service and logs the
 * levels it sends. The service's calls append to lists under each object's mutex, and the test
 * takes copies under the same mutex, so the two may run on different threads. fake_outputs_install
 * has to run first, as it sets the pointers the readers, the hold and the publisher go through.
 */
#include "fake_outputs.h"

#include <atomic>
#include <mutex>

#include "brightness_control_outputs_i.h"
#include "light_sensor.h"
#include "mivo/core/kernel.h"
#include "mivo/core/pubsub.h"
#include "mivo/core/record.h"

struct FrontDisplaySrv {
    std::mutex lock;
    std::vector<uint8_t> brightness;
};

struct StatusLights {
    std::mutex lock;
    std::vector<uint8_t> brightness;
    std::atomic<bool> hold{false};
};

namespace {

FrontDisplaySrv* front = nullptr;
StatusLights* lights = nullptr;
MivoPubSub* light_events = nullptr;
std::atomic<uint8_t> light_level{0};

} // namespace

void front_display_set_brightness(FrontDisplaySrv* display, FrontDisplayBrightness brightness) {
    std::lock_guard guard(display->lock);
    display->brightness.push_back(brightness.val);
}

// The hold is waited out before the lock is taken, so a held call has logged nothing yet and the
// test can still read the list.
StatusLightsStatus status_lights_set_brightness(StatusLights* status_lights, StatusLightsBrightness brightness) {
    while(status_lights->hold) mivo_delay_ms(1);
    std::lock_guard guard(status_lights->lock);
    status_lights->brightness.push_back(brightness.val);
    return StatusLightsStatusOk;
}

LightSensorLevel light_sensor_get_light_level(void) {
    return {light_level.load()};
}

namespace brightness_test {

void fake_outputs_install(uint8_t level) {
    /* Host objects: they live as long as the test, like the records that name them. */
    static FrontDisplaySrv front_object;
    static StatusLights lights_object;
    front = &front_object;
    lights = &lights_object;
    // The objects are static and outlive a test, so what an earlier install left has to go.
    front->brightness.clear();
    lights->brightness.clear();
    lights->hold = false;
    light_level = level;
    light_events = mivo_pubsub_alloc();
    mivo_record_create(FRONT_DISPLAY_RECORD, front);
    mivo_record_create(STATUS_LIGHTS_RECORD, lights);
    mivo_record_create(LIGHT_SENSOR_EVENTS_RECORD, light_events);
}

std::vector<uint8_t> fake_front_display_brightness() {
    std::lock_guard guard(front->lock);
    return front->brightness;
}

std::vector<uint8_t> fake_status_lights_brightness() {
    std::lock_guard guard(lights->lock);
    return lights->brightness;
}

void fake_status_lights_hold(bool hold) {
    lights->hold = hold;
}

void fake_light_sensor_publish(uint8_t level) {
    // Stored before the event goes out, so a subscriber that asks for the level in reply reads the
    // new one.
    light_level = level;
    LightSensorEvent event = {LightSensorEventTypeLightLevelChanged, level};
    mivo_pubsub_publish(light_events, &event);
}

} // namespace brightness_test
