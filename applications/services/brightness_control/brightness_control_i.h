/* The brightness control service's record, messages and settings. */
#pragma once

#include <atomic>

#include "brightness_control.h"
#include "brightness_control_outputs_i.h"
#include "mivo/core/event_loop.h"
#include "mivo/core/message_queue.h"
#include "mivo/core/pubsub.h"
#include "setting_provider/setting_provider.h"

typedef enum : uint8_t {
    BrightnessControlMessageTypeSetManualBrightness = 0,
    BrightnessControlMessageTypeSetAutoBrightness = 1,
    BrightnessControlMessageTypeLightSensor = 2,
    BrightnessControlMessageTypeSetOverride = 3,
    BrightnessControlMessageTypeCount = 4,
} BrightnessControlMessageType;

typedef struct {
    BrightnessControlMessageType type;
    union {
        uint8_t user_brightness;
        uint8_t light_level;
        struct {
            bool enabled;
            BrightnessControlModule module;
            uint8_t value; /* the common level */
        } override;
    };
} BrightnessControlMessage;
static_assert(sizeof(BrightnessControlMessage) == 4);

/* The settings file's record. */
typedef struct {
    BrightnessControlBrightnessMode mode;
    int brightness;
} BrightnessControlSettings;

/* A light level the light sensor's callback could not queue; the loop picks it up. */
#define BRIGHTNESS_CONTROL_EVENT_LIGHT_LEVEL_PENDING (1u << 0)

struct BrightnessControl {
    MivoEventLoop* event_loop;
    MivoMessageQueue* queue;
    FrontDisplaySrv* front_display;
    BackDisplaySrv* back_display;
    StatusLights* status_lights;
    MivoPubSub* light_sensor_pubsub;
    MivoState* state;
    SettingProvider* settings;
    bool is_auto;
    uint8_t manual_brightness; /* user % */
    uint8_t last_light_level;
    bool is_overridden[BrightnessControlModuleCount];
    uint8_t override[BrightnessControlModuleCount]; /* common level */
    /* The newest level the light sensor reported, kept for a message it could not queue. */
    std::atomic<uint8_t> reported_light_level;
};

/* The settings record's descriptor. */
extern const SettingProviderSetting brightness_control_settings_setting;
#define BRIGHTNESS_CONTROL_SETTINGS_PATH "/data/config.json"
#define BRIGHTNESS_CONTROL_SETTINGS_VERSION 1
