/* The services the state stream mirrors and their subscriptions. Callbacks that need a
 * blocking read of the owning service only set a custom-event bit; the read happens on the
 * publisher's thread, so no service ever waits for the publisher. */
#include "state_publisher_sources.h"

#include <cstdlib>
#include <new>

#include "audio.h"
#include "device_name.h"
#include "mivo/core/check.h"
#include "mivo/core/log.h"
#include "mivo/core/record.h"
#include "state_publisher_i.h"

/* ---- Subscriptions ---- */

struct StatePublisherSources {
    StatePublisher* publisher;
    BrightnessControl* brightness;
    MivoStateSub* brightness_sub;
    Power* power;
    MivoPubSubSubscription* power_sub;
    Audio* audio;
    MivoPubSubSubscription* audio_sub;
    DeviceName* device_name;
    MivoPubSubSubscription* device_name_sub;
    Wifi* wifi;
    MivoStateSub* wifi_sub;
    MivoPubSub* input_events;
    MivoPubSubSubscription* input_sub;
    Ble* ble; /* once the BLE service is up (as the device name: once its record exists) */
    MivoPubSubSubscription* ble_sub;
};

namespace {

void on_brightness(const void* value, void* context) {
    auto* sources = static_cast<StatePublisherSources*>(context);
    state_publisher_schedule_state_update(sources->publisher,
        state_update_from_brightness(static_cast<const BrightnessControlState*>(value)), StreamFlagAll);
}

void on_power(const void* message, void* context) {
    (void)message;
    mivo_event_loop_set_custom_event(static_cast<StatePublisherSources*>(context)->publisher->loop,
        StatePublisherEventPower);
}

void on_audio(const void* message, void* context) {
    (void)message;
    mivo_event_loop_set_custom_event(static_cast<StatePublisherSources*>(context)->publisher->loop,
        StatePublisherEventAudio);
}

void on_device_name(const void* message, void* context) {
    auto* sources = static_cast<StatePublisherSources*>(context);
    const auto* event = static_cast<const DeviceNameEvent*>(message);
    mivo_check(event->type == DeviceNameEventTypeNameChanged);
    state_publisher_schedule_state_update(sources->publisher, state_update_from_device_name(event->name_changed.name),
        StreamFlagAll);
}

void on_wifi(const void* value, void* context) {
    auto* sources = static_cast<StatePublisherSources*>(context);
    state_publisher_schedule_state_update(sources->publisher, state_update_from_wifi(static_cast<const WifiInfo*>(value)),
        StreamFlagAll);
}

void on_input(const void* message, void* context) {
    auto* sources = static_cast<StatePublisherSources*>(context);
    StateUpdate* update = state_update_from_input(static_cast<const InputEvent*>(message));
    if(update != nullptr) state_publisher_schedule_state_update(sources->publisher, update, StreamFlagAll);
}

void on_ble(const void* message, void* context) {
    auto* sources = static_cast<StatePublisherSources*>(context);
    state_publisher_schedule_state_update(sources->publisher, state_update_from_ble(static_cast<const BleState*>(message)),
        StreamFlagAll);
}

} // namespace

StatePublisherSources* state_publisher_sources_attach(StatePublisher* publisher) {
    auto* sources = new(malloc(sizeof(StatePublisherSources))) StatePublisherSources();
    sources->publisher = publisher;
    sources->brightness = static_cast<BrightnessControl*>(mivo_record_open(BRIGHTNESS_CONTROL_RECORD));
    sources->brightness_sub =
        mivo_state_subscribe(brightness_control_get_state(sources->brightness), on_brightness, sources);
    sources->power = static_cast<Power*>(mivo_record_open(RECORD_POWER));
    sources->power_sub = mivo_pubsub_subscribe(power_get_pubsub(sources->power), on_power, sources);
    sources->audio = static_cast<Audio*>(mivo_record_open(RECORD_AUDIO));
    sources->audio_sub = mivo_pubsub_subscribe(audio_get_pubsub(sources->audio), on_audio, sources);
    sources->input_events = static_cast<MivoPubSub*>(mivo_record_open(INPUT_EVENTS_RECORD));
    sources->input_sub = mivo_pubsub_subscribe(sources->input_events, on_input, sources);
    publisher->sources = sources;
    publisher->sources_on_events = state_publisher_sources_on_events;
    publisher->sources_poll = state_publisher_sources_poll;
    return sources;
}

void state_publisher_sources_on_events(StatePublisher* publisher, uint32_t events) {
    StatePublisherSources* sources = publisher->sources;
    if(sources == nullptr) return;
    if(events & StatePublisherEventPower) {
        PowerInfo info = {};
        power_get_info(sources->power, &info);
        state_publisher_schedule_state_update(publisher, state_update_from_power(&info), StreamFlagAll);
    }
    if(events & StatePublisherEventAudio) {
        state_publisher_schedule_state_update(publisher,
            state_update_from_audio_volume(audio_get_volume(sources->audio)), StreamFlagAll);
    }
}

void state_publisher_sources_poll(StatePublisher* publisher) {
    StatePublisherSources* sources = publisher->sources;
    if(sources == nullptr) return;
    /* Wi-Fi comes up with the co-processor's link, the device name with the cloud link, BLE
     * with its own service: none of them holds up the stream. */
    if(sources->wifi == nullptr && mivo_record_exists(WIFI_RECORD)) {
        sources->wifi = static_cast<Wifi*>(mivo_record_open(WIFI_RECORD));
        sources->wifi_sub = mivo_state_subscribe(wifi_get_state(sources->wifi), on_wifi, sources);
    }
    if(sources->device_name == nullptr && mivo_record_exists(DEVICE_NAME_RECORD)) {
        sources->device_name = static_cast<DeviceName*>(mivo_record_open(DEVICE_NAME_RECORD));
        sources->device_name_sub =
            mivo_pubsub_subscribe(device_name_get_pubsub(sources->device_name), on_device_name, sources);
    }
    if(sources->ble == nullptr && mivo_record_exists(BLE_RECORD)) {
        sources->ble = static_cast<Ble*>(mivo_record_open(BLE_RECORD));
        sources->ble_sub = mivo_pubsub_subscribe(ble_get_pubsub(sources->ble), on_ble, sources);
    }
}
