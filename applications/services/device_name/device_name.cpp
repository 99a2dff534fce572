/* The device name service thread: one request at a time from its one-slot queue. */
#include "device_name.h"

#include <cJSON.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "mivo/core/api_lock.h"
#include "mivo/core/check.h"
#include "mivo/core/event_loop.h"
#include "mivo/core/log.h"
#include "mivo/core/message_queue.h"
#include "mivo/core/record.h"
#include "mqtt.h"

namespace {

constexpr const char* kTag = "DeviceName";
constexpr const char* kStateTopic = "state";

typedef enum : uint8_t {
    DeviceNameMessageTypeGetName = 0,
    DeviceNameMessageTypeSetName = 1,
    DeviceNameMessageTypeMqttPublish = 2,
} DeviceNameMessageType;

typedef struct {
    MivoApiLock api_lock; /* NULL when not awaited */
    DeviceNameMessageType type;
    union {
        struct {
            MivoString* out;
        } get;
        struct {
            const MivoString* name;
            DeviceNameError* result;
        } set;
    } data;
} DeviceNameMessage;

} // namespace

struct DeviceName {
    MivoEventLoop* event_loop;
    MivoMessageQueue* queue;
    MivoPubSub* pubsub;
    DeviceNameSettings settings;
    Mqtt* mqtt;
    MivoPubSubSubscription* mqtt_events;
    /* Set on the MQTT thread when the link became linked; taken after each message here. The
     * MQTT thread never waits for this service (which may itself be waiting in mqtt_publish):
     * when the queue is full, the message in it carries the republish along. */
    std::atomic<bool> republish;
};

namespace {

/* {"name": ...} in the session's "state" topic; the link drops it while the device is not
 * linked, and the next link-up sends it again. */
void publish_mqtt(DeviceName* device_name) {
    cJSON* object = cJSON_CreateObject();
    mivo_check(object != nullptr);
    cJSON_AddStringToObject(object, "name", device_name->settings.name);
    char* text = cJSON_PrintUnformatted(object);
    cJSON_Delete(object);
    mivo_check(text != nullptr);
    mqtt_publish(device_name->mqtt, MqttQosAtLeastOnce, kStateTopic, text, strlen(text));
    cJSON_free(text);
}

DeviceNameError set_name(DeviceName* device_name, const MivoString* name) {
    const char* text = mivo_string_get_cstr(name);
    /* A name with a NUL inside is not the text the caller sees. */
    if(strlen(text) != mivo_string_size(name)) return DeviceNameErrorIllegalChar;
    const DeviceNameError error = device_name_validate(text);
    if(error != DeviceNameErrorNone) return error;
    DeviceNameSettings settings = {};
    strncpy(settings.name, text, DEVICE_NAME_LENGTH_MAX);
    /* Taken only once the card holds it: the device never shows a name the next boot forgets. */
    if(!device_name_settings_save(&settings)) return DeviceNameErrorSaveFailed;
    device_name->settings = settings;
    MIVO_LOG_I(kTag, "New name: %s", device_name->settings.name);
    publish_mqtt(device_name);
    DeviceNameEvent event = {};
    event.type = DeviceNameEventTypeNameChanged;
    event.name_changed.name = device_name->settings.name;
    mivo_pubsub_publish(device_name->pubsub, &event);
    return DeviceNameErrorNone;
}

void on_message(MivoEventLoopObject object, void* context) {
    auto* device_name = static_cast<DeviceName*>(context);
    DeviceNameMessage message;
    if(mivo_message_queue_get(static_cast<MivoMessageQueue*>(object), &message, 0) != MivoStatusOk) return;
    mivo_assert(message.type <= DeviceNameMessageTypeMqttPublish);
    switch(message.type) {
    case DeviceNameMessageTypeGetName:
        mivo_string_set_str(message.data.get.out, device_name->settings.name);
        break;
    case DeviceNameMessageTypeSetName:
        *message.data.set.result = set_name(device_name, message.data.set.name);
        break;
    case DeviceNameMessageTypeMqttPublish:
        break; /* the flag below */
    }
    if(message.api_lock) mivo_api_lock_unlock(message.api_lock);
    if(device_name->republish.exchange(false)) publish_mqtt(device_name);
}

/* On the MQTT thread: only posts, never waits. */
void on_mqtt_event(const void* message, void* context) {
    auto* device_name = static_cast<DeviceName*>(context);
    const auto* event = static_cast<const MqttEvent*>(message);
    if(event->type != MqttEventTypeStatusChanged || event->data.status_changed.status != MqttStatusConnectedLinked) {
        return;
    }
    device_name->republish = true;
    DeviceNameMessage post = {};
    post.type = DeviceNameMessageTypeMqttPublish;
    mivo_message_queue_put(device_name->queue, &post, 0);
}

void post_and_wait(DeviceName* device_name, DeviceNameMessage* message) {
    message->api_lock = mivo_api_lock_alloc_locked();
    mivo_check(mivo_message_queue_put(device_name->queue, message, MivoWaitForever) == MivoStatusOk);
    mivo_api_lock_wait_unlock_and_free(message->api_lock);
}

} // namespace

int32_t device_name_srv(void* context) {
    (void)context;
    auto* device_name = static_cast<DeviceName*>(calloc(1, sizeof(DeviceName)));
    mivo_check(device_name != nullptr);
    device_name->event_loop = mivo_event_loop_alloc();
    device_name->queue = mivo_message_queue_alloc(1, sizeof(DeviceNameMessage));
    device_name->pubsub = mivo_pubsub_alloc();
    /* A missing or invalid file leaves the defaults in the record. */
    device_name_settings_load(&device_name->settings);
    MIVO_LOG_I(kTag, "Device name: %s", device_name->settings.name);
    mivo_event_loop_subscribe_message_queue(device_name->event_loop, device_name->queue, MivoEventLoopEventIn,
        on_message, device_name);
    device_name->mqtt = static_cast<Mqtt*>(mivo_record_open(MQTT_RECORD));
    device_name->mqtt_events = mivo_pubsub_subscribe(mqtt_get_pubsub(device_name->mqtt), on_mqtt_event, device_name);
    mivo_record_create(DEVICE_NAME_RECORD, device_name);
    mivo_event_loop_run(device_name->event_loop);
    mivo_crash("DeviceNameSrv returned");
}

void device_name_get(DeviceName* device_name, MivoString* out) {
    mivo_check(device_name != nullptr);
    mivo_check(out != nullptr);
    DeviceNameMessage message = {};
    message.type = DeviceNameMessageTypeGetName;
    message.data.get.out = out;
    post_and_wait(device_name, &message);
}

DeviceNameError device_name_set(DeviceName* device_name, const MivoString* name) {
    mivo_check(device_name != nullptr);
    mivo_check(name != nullptr);
    DeviceNameError result = DeviceNameErrorNone;
    DeviceNameMessage message = {};
    message.type = DeviceNameMessageTypeSetName;
    message.data.set.name = name;
    message.data.set.result = &result;
    post_and_wait(device_name, &message);
    return result;
}

MivoPubSub* device_name_get_pubsub(DeviceName* device_name) {
    mivo_check(device_name != nullptr);
    return device_name->pubsub;
}
