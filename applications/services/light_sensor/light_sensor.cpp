/*
 * The light sensor service thread: one reading a second on a loop timer, the average and the
 * level, and the change events. The values the getters return are published whole through
 * atomics after each reading, so other threads never see a half-written sample.
 */
#include "light_sensor.h"

#include <atomic>
#include <cstdlib>

#include "light_sensor_data.h"
#include "mivo/core/check.h"
#include "mivo/core/event_loop.h"
#include "mivo/core/log.h"
#include "mivo/core/pubsub.h"
#include "mivo/core/record.h"
#include "mivo_hal_i2c.h"
#include "mivo_hal_light_sensor.h"
#include "power.h"

namespace {

constexpr const char* kTag = "LightSensor";
constexpr uint32_t kSampleIntervalMs = 1000;
constexpr uint8_t kStartPreviousLevel = 10;

MivoHalI2cBusHandle* const sensor_bus = &mivo_hal_i2c_handle_1;

struct LightSensor {
    MivoEventLoop* event_loop;
    MivoEventLoopTimer* timer;
    MivoPubSub* pubsub;
    LightSensorData data;
    uint8_t previous_light_level;
    bool sensor_alive;
    /* No reading published yet: the first one is, whatever its level. */
    bool first_reading;
    /* What the getters read. */
    std::atomic<float> lux_mean;
    std::atomic<float> lux_instant;
    std::atomic<uint8_t> light_level;
};

LightSensor light_sensor;
std::atomic<bool> running{false};

void publish_values(LightSensor* sensor) {
    sensor->lux_mean.store(sensor->data.lux_mean);
    sensor->lux_instant.store(sensor->data.lux_instant);
    sensor->light_level.store(sensor->data.light_level);
}

void on_sample_timer(void* context) {
    auto* sensor = static_cast<LightSensor*>(context);
    if(!sensor->sensor_alive) return;
    float lux = 0;
    if(!mivo_hal_light_sensor_read_lux(sensor_bus, &lux)) {
        MIVO_LOG_E(kTag, "Failed to read light sensor");
        return;
    }
    MIVO_LOG_T(kTag, "Light sensor: %.2f lux", double(lux));
    uint8_t level = light_sensor_data_add_sample(&sensor->data, lux);
    publish_values(sensor);
    /* The first reading is published even at the start value: a listener that started from
     * level 0 would otherwise never hear of a room that is bright from the start. */
    if(level == sensor->previous_light_level && !sensor->first_reading) return;
    sensor->first_reading = false;
    MIVO_LOG_D(kTag, "Light level changed: %u -> %u", unsigned(sensor->previous_light_level), unsigned(level));
    LightSensorEvent event = {LightSensorEventTypeLightLevelChanged, level};
    mivo_pubsub_publish(sensor->pubsub, &event);
    sensor->previous_light_level = level;
}

LightSensor* instance() {
    mivo_check(running.load());
    return &light_sensor;
}

} // namespace

int32_t light_sensor_srv(void* context) {
    (void)context;
    LightSensor* sensor = &light_sensor;
    mivo_record_open(RECORD_POWER);
    light_sensor_data_init(&sensor->data, &light_sensor_data_config);
    sensor->previous_light_level = kStartPreviousLevel;
    sensor->first_reading = true;
    publish_values(sensor);
    sensor->event_loop = mivo_event_loop_alloc();
    sensor->timer = mivo_event_loop_timer_alloc(sensor->event_loop, on_sample_timer, MivoEventLoopTimerTypePeriodic, sensor);
    sensor->pubsub = mivo_pubsub_alloc();
    mivo_event_loop_timer_start(sensor->timer, kSampleIntervalMs);
    sensor->sensor_alive = mivo_hal_light_sensor_init(sensor_bus);
    if(!sensor->sensor_alive) MIVO_LOG_E(kTag, "Failed to initialize light sensor");
    /* Published before the record: whoever opens the channel may read the level at once. */
    running.store(true);
    mivo_record_create(LIGHT_SENSOR_EVENTS_RECORD, sensor->pubsub);
    mivo_event_loop_run(sensor->event_loop);
    mivo_crash("LightSensorSrv returned");
}

float light_sensor_get_lux(void) {
    return instance()->lux_mean.load();
}

float light_sensor_get_lux_instant(void) {
    return instance()->lux_instant.load();
}

LightSensorLevel light_sensor_get_light_level(void) {
    return {instance()->light_level.load()};
}

bool light_sensor_get_raw_data(LightSensorLightWavelength wavelength, uint16_t* value) {
    instance();
    mivo_check(value != nullptr);
    switch(wavelength) {
    case LightSensorLightWavelength600nm:
        return mivo_hal_light_sensor_read_raw(sensor_bus, MivoHalLightSensorLightWavelengthVisible, value);
    case LightSensorLightWavelength840nm:
        return mivo_hal_light_sensor_read_raw(sensor_bus, MivoHalLightSensorLightWavelength840nm, value);
    }
    return false;
}
