/*
 * The brightness control service thread. Every change arrives as a message on the service's
 * queue and ends in one apply of all three outputs, which receive requests that are not awaited.
 */
#include "brightness_control_i.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "brightness_control_tables.h"
#include "light_sensor.h"
#include "mivo/core/check.h"
#include "mivo/core/log.h"
#include "mivo/core/record.h"

namespace {

// Keeps the brightness mode, the manual percentage, the last ambient level and the per-output
// overrides, and turns them into a table index for each output. Public calls and the light sensor
// callback only post messages; the service thread takes them from the queue, and a table of
// handlers changes the state and calls apply. Since the handlers run on that one thread, the
// fields they change need no lock. The exception is the reported light level, an atomic that the
// sensor's thread writes for the case of a full queue.
constexpr const char* kTag = "BrightCtrl";
constexpr uint32_t kQueueLength = 4;
constexpr MivoWait kLightSensorPostWaitMs = 10;
constexpr uint8_t kPercentMax = 100;

// Takes an int so that a large value is clamped before it is narrowed: 300 becomes 100, where a
// plain cast to uint8_t would give 44. Negative values become 0.
uint8_t clamp_percent(int percentage) {
    return uint8_t(std::clamp(percentage, 0, int(kPercentMax)));
}

// Manual percentages are cut down to whole tens, so 57 gives level 5 and anything below 10 gives
// level 0.
uint8_t effective_level(const BrightnessControl* control) {
    return control->is_auto ? control->last_light_level : uint8_t(control->manual_brightness / 10);
}

// An override wins over the common level in both modes. The upper limit keeps the result a valid
// table index, since a light level from the sensor is stored as it comes.
uint8_t module_level(const BrightnessControl* control, BrightnessControlModule module) {
    uint8_t level = control->is_overridden[module] ? control->override[module] : effective_level(control);
    return std::min<uint8_t>(level, BRIGHTNESS_CONTROL_LEVEL_MAX);
}

// Rewrites all three outputs from the current fields, so a handler must change the fields first.
// With manual 57 and no overrides the level is 5, which gives front 43, back 17 and status lights
// 50.
void apply(BrightnessControl* control) {
    MIVO_LOG_D(kTag, "Set brightness %hhu", effective_level(control));
    front_display_set_brightness(control->front_display,
        {brightness_control_front_table[module_level(control, BrightnessControlModuleFrontDisplay)]});
    back_display_set_contrast(control->back_display,
        {brightness_control_back_table[module_level(control, BrightnessControlModuleBackDisplay)]});
    status_lights_set_brightness(control->status_lights,
        {brightness_control_status_lights_table[module_level(control, BrightnessControlModuleStatusLights)]});
}

// Publishes the common level and leaves overrides out. Manual 57 is published as an effective
// brightness of 50 next to a setting of 57.
void update_state(BrightnessControl* control) {
    BrightnessControlState state = {
        control->is_auto ? BrightnessControlBrightnessModeAuto : BrightnessControlBrightnessModeManual,
        uint8_t(effective_level(control) * 10), control->manual_brightness};
    mivo_state_set(control->state, &state);
}

void save_settings(BrightnessControl* control) {
    BrightnessControlSettings settings = {
        control->is_auto ? BrightnessControlBrightnessModeAuto : BrightnessControlBrightnessModeManual,
        control->manual_brightness};
    // A failed save is only logged; the new mode and percentage stay in force in memory.
    if(!setting_provider_save(control->settings, &brightness_control_settings_setting, &settings)) {
        MIVO_LOG_E(kTag, "Failed to save settings");
    }
}

void load_settings(BrightnessControl* control) {
    BrightnessControlSettings settings = {};
    setting_provider_load(control->settings, &brightness_control_settings_setting, &settings);
    // Any mode other than manual counts as automatic, which is also what the zeroed struct above
    // stands for.
    control->is_auto = settings.mode != BrightnessControlBrightnessModeManual;
    control->manual_brightness = clamp_percent(settings.brightness);
}

// The percentage was already clamped by the public setter, so it is stored unchanged. It also
// survives a later switch to automatic mode, which does not touch it.
void on_set_manual(BrightnessControl* control, const BrightnessControlMessage* message) {
    mivo_assert(message->type == BrightnessControlMessageTypeSetManualBrightness);
    control->is_auto = false;
    control->manual_brightness = message->user_brightness;
    apply(control);
    save_settings(control);
    update_state(control);
}

void on_set_auto(BrightnessControl* control, const BrightnessControlMessage* message) {
    mivo_assert(message->type == BrightnessControlMessageTypeSetAutoBrightness);
    control->is_auto = true;
    apply(control);
    save_settings(control);
    update_state(control);
}

void on_light_sensor(BrightnessControl* control, const BrightnessControlMessage* message) {
    mivo_assert(message->type == BrightnessControlMessageTypeLightSensor);
    MIVO_LOG_I(kTag, "Light sensor brightness: %hhu", message->light_level);
    // Stored in manual mode too, so that a switch back to automatic can apply the latest level at
    // once without waiting for the next sensor report.
    control->last_light_level = message->light_level;
    if(!control->is_auto) return;
    apply(control);
    update_state(control);
}

// Neither saves nor publishes: overrides are not part of the settings record or of the published
// state, and are gone after a restart. The module was range-checked by the public call, which
// makes it usable as an index here.
void on_set_override(BrightnessControl* control, const BrightnessControlMessage* message) {
    mivo_assert(message->type == BrightnessControlMessageTypeSetOverride);
    BrightnessControlModule module = message->override.module;
    control->is_overridden[module] = message->override.enabled;
    control->override[module] = message->override.value;
    apply(control);
}

typedef void (*Handler)(BrightnessControl* control, const BrightnessControlMessage* message);
// Indexed by message type, so the order must follow the enum: manual 0, automatic 1, light sensor
// 2, override 3. A new type needs its handler at the matching place.
constexpr Handler kHandlers[BrightnessControlMessageTypeCount] = {
    on_set_manual, on_set_auto, on_light_sensor, on_set_override};

void handle(BrightnessControl* control, const BrightnessControlMessage* message) {
    mivo_check(message->type < BrightnessControlMessageTypeCount);
    kHandlers[message->type](control, message);
}

// Takes one message per call and does not wait; an empty queue is simply ignored.
void on_queue(MivoEventLoopObject object, void* context) {
    auto* control = static_cast<BrightnessControl*>(context);
    BrightnessControlMessage message;
    if(mivo_message_queue_get(static_cast<MivoMessageQueue*>(object), &message, 0) != MivoStatusOk) return;
    handle(control, &message);
}

void on_custom_event(uint32_t events, void* context) {
    auto* control = static_cast<BrightnessControl*>(context);
    if(!(events & BRIGHTNESS_CONTROL_EVENT_LIGHT_LEVEL_PENDING)) return;
    /* The level that found the queue full is newer than every level still in it: it goes last. */
    if(mivo_message_queue_get_count(control->queue) > 0) {
        // Raises the same event again instead of draining the queue here, so the loop can deliver
        // the queued messages through on_queue and come back later.
        mivo_event_loop_set_custom_event(control->event_loop, BRIGHTNESS_CONTROL_EVENT_LIGHT_LEVEL_PENDING);
        return;
    }
    BrightnessControlMessage message = {};
    message.type = BrightnessControlMessageTypeLightSensor;
    // Several levels that missed the queue merge into one: if 4 and then 6 found it full, only 6
    // is applied.
    message.light_level = control->reported_light_level.load();
    handle(control, &message);
}

/* On the light sensor's thread: only posts. A level that finds the queue full for 10 ms is not
 * lost: the loop is told by a custom event, which cannot fill up, and takes the newest level. */
void on_light_sensor_event(const void* message, void* context) {
    auto* control = static_cast<BrightnessControl*>(context);
    auto* event = static_cast<const LightSensorEvent*>(message);
    if(event->type != LightSensorEventTypeLightLevelChanged) return;
    // Stored before the post is tried, so that the level is already in place when the custom event
    // makes the loop read it.
    control->reported_light_level.store(event->light_level);
    BrightnessControlMessage post = {};
    post.type = BrightnessControlMessageTypeLightSensor;
    post.light_level = event->light_level;
    if(mivo_message_queue_put(control->queue, &post, kLightSensorPostWaitMs) != MivoStatusOk) {
        MIVO_LOG_W(kTag, "Queue full, light level %u follows later", unsigned(event->light_level));
        mivo_event_loop_set_custom_event(control->event_loop, BRIGHTNESS_CONTROL_EVENT_LIGHT_LEVEL_PENDING);
    }
}

// Waits as long as the queue is full, so it must not be called on the service's own thread, which
// would then be waiting for itself to empty the queue.
void post(BrightnessControl* control, const BrightnessControlMessage& message) {
    mivo_check(control != nullptr);
    mivo_check(mivo_message_queue_put(control->queue, &message, MivoWaitForever) == MivoStatusOk);
}

} // namespace

int32_t brightness_control_srv(void* context) {
    (void)context;
    void* memory = calloc(1, sizeof(BrightnessControl));
    mivo_check(memory != nullptr);
    // Constructs the object in the allocated memory, which the atomic member needs before it is
    // used.
    auto* control = new(memory) BrightnessControl{};
    control->event_loop = mivo_event_loop_alloc();
    control->queue = mivo_message_queue_alloc(kQueueLength, sizeof(BrightnessControlMessage));
    mivo_event_loop_subscribe_message_queue(control->event_loop, control->queue, MivoEventLoopEventIn, on_queue, control);
    mivo_event_loop_set_custom_event_callback(control->event_loop, on_custom_event, control);
    control->front_display = static_cast<FrontDisplaySrv*>(mivo_record_open(FRONT_DISPLAY_RECORD));
    control->back_display = static_cast<BackDisplaySrv*>(mivo_record_open(BACK_DISPLAY_RECORD));
    control->status_lights = static_cast<StatusLights*>(mivo_record_open(STATUS_LIGHTS_RECORD));
    control->light_sensor_pubsub = static_cast<MivoPubSub*>(mivo_record_open(LIGHT_SENSOR_EVENTS_RECORD));
    // Subscribed before the first level is read, so a change between the two steps is not missed;
    // its message waits in the queue until the loop runs.
    mivo_pubsub_subscribe(control->light_sensor_pubsub, on_light_sensor_event, control);
    control->last_light_level = light_sensor_get_light_level().val;
    control->reported_light_level.store(control->last_light_level);
    control->settings = setting_provider_alloc(BRIGHTNESS_CONTROL_SETTINGS_PATH, BRIGHTNESS_CONTROL_SETTINGS_VERSION, nullptr, 0);
    load_settings(control);
    control->state = mivo_state_alloc(sizeof(BrightnessControlState));
    update_state(control);
    apply(control);
    // Published last: a client that opens the record finds the queue, the loaded settings and the
    // state object ready, and brightness_control_get_state has a state to return.
    mivo_record_create(BRIGHTNESS_CONTROL_RECORD, control);
    mivo_event_loop_run(control->event_loop);
    mivo_crash("BrightnessControl returned");
}

void brightness_control_set_auto_brightness(BrightnessControl* control) {
    BrightnessControlMessage message = {};
    message.type = BrightnessControlMessageTypeSetAutoBrightness;
    post(control, message);
}

void brightness_control_set_manual_brightness(BrightnessControl* control, int percentage) {
    BrightnessControlMessage message = {};
    message.type = BrightnessControlMessageTypeSetManualBrightness;
    message.user_brightness = clamp_percent(percentage);
    post(control, message);
}

void brightness_control_set_brightness_override(BrightnessControl* control, BrightnessControlModule module,
    int percentage) {
    // Checked on the caller's thread, because the handler uses the module as an array index.
    mivo_check(module < BrightnessControlModuleCount);
    BrightnessControlMessage message = {};
    message.type = BrightnessControlMessageTypeSetOverride;
    message.override.enabled = true;
    message.override.module = module;
    // Stored as a level, not a percentage: 95 becomes 9.
    message.override.value = uint8_t(clamp_percent(percentage) / 10);
    post(control, message);
}

// Only the enabled flag counts here; the value sent along is not read while the override is off.
// The output returns to the common level in the same apply.
void brightness_control_reset_brightness_override(BrightnessControl* control, BrightnessControlModule module) {
    mivo_check(module < BrightnessControlModuleCount);
    BrightnessControlMessage message = {};
    message.type = BrightnessControlMessageTypeSetOverride;
    message.override.enabled = false;
    message.override.module = module;
    post(control, message);
}

MivoState* brightness_control_get_state(BrightnessControl* control) {
    mivo_check(control != nullptr);
    return control->state;
}
