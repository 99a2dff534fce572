/* The services the state stream mirrors and their subscriptions. Callbacks that need a
 * blocking read of the owning service only set a custom-event bit; the read happens on the
 * publisher's thread, so no service ever waits for the publisher. */
#include "state_publisher_sources.h"

#include <cJSON.h>

#include <cstdlib>
#include <new>

#include "audio.h"
#include "device_name.h"
#include "mivo/core/check.h"
#include "mivo/core/log.h"
#include "mivo/core/record.h"
#include "mivo/core/string.h"
#include "mivo_hal_rtc.h"
#include "state_publisher_i.h"
#include "time_service.h"
#include "zolt_timer.h"
#include "zolt_timer_json.h"

/* ---- Subscriptions ---- */

struct StatePublisherSources {
    // The callbacks receive the sources as their context and reach the publisher through this
    // pointer, so it must be set before the first subscription.
    StatePublisher* publisher;
    BrightnessControl* brightness;
    MivoStateSub* brightness_sub;
    Power* power;
    MivoPubSubSubscription* power_sub;
    Audio* audio;
    MivoPubSubSubscription* audio_sub;
    DeviceName* device_name;
    MivoPubSubSubscription* device_name_sub;
    // Null until the polling finds the record. The same holds for the device name, BLE, time,
    // updater, Matter and Zolt timer pointers: null means "not attached yet" and makes the next
    // poll look again.
    Wifi* wifi;
    MivoStateSub* wifi_sub;
    MivoPubSub* input_events;
    MivoPubSubSubscription* input_sub;
    Ble* ble; /* once the BLE service is up (as the device name: once its record exists) */
    MivoPubSubSubscription* ble_sub;
    Time* time;
    MivoStateSub* time_sub;
    Updater* updater;
    MivoStateSub* update_state_sub;
    MivoStateSub* check_state_sub;
    MivoStateSub* updater_settings_sub;
    Matter* matter;
    MivoPubSubSubscription* matter_sub;
    ZoltTimer* zolt_timer;
    MivoPubSubSubscription* zolt_timer_sub;
    MivoPubSubSubscription* zolt_timer_profiles_sub;
};

namespace {

// The new state comes with the call, so the update can be built right here on the notifying thread
// and handed over without asking the service for anything.
void on_brightness(const void* value, void* context) {
    auto* sources = static_cast<StatePublisherSources*>(context);
    state_publisher_schedule_state_update(sources->publisher,
        state_update_from_brightness(static_cast<const BrightnessControlState*>(value)), StreamFlagAll);
}

// The message is ignored: the bit only says that something changed. Several changes before the
// publisher's loop gets to run collapse into one bit and one read, which returns the latest
// values.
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
    // name_changed is read below, and it belongs to this event type only, so any other type has to
    // stop here.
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
    // A null update means that this input event has nothing to send. It must be filtered out here,
    // because scheduling takes ownership of a real update.
    if(update != nullptr) state_publisher_schedule_state_update(sources->publisher, update, StreamFlagAll);
}

void on_ble(const void* message, void* context) {
    auto* sources = static_cast<StatePublisherSources*>(context);
    state_publisher_schedule_state_update(sources->publisher, state_update_from_ble(static_cast<const BleState*>(message)),
        StreamFlagAll);
}

/* Runs on the time service's thread: the settings come with the call, the clock needs nobody. */
void on_time_settings(const void* value, void* context) {
    auto* sources = static_cast<StatePublisherSources*>(context);
    const auto* settings = static_cast<const TimeSettings*>(value);
    // The timezone update needs a moment as well as a zone name, since the zone's details are
    // looked up for a given time; the clock is read at each settings change.
    DateTimeMs now = {};
    mivo_hal_rtc_get_datetime(&now);
    state_publisher_schedule_state_update(sources->publisher,
        state_update_from_timezone(settings->timezone.name, &now.dt), StreamFlagAll);
}

// The whole update state comes with the call and is translated at once, unlike the check state
// below, whose version text needs a further request to the updater.
void on_update_state(const void* value, void* context) {
    auto* sources = static_cast<StatePublisherSources*>(context);
    state_publisher_schedule_state_update(sources->publisher,
        state_update_from_updater_state(static_cast<const UpdaterUpdateState*>(value)), StreamFlagAll);
}

/* The next ones read their service on the publisher's thread (custom-event bits: the latest
 * change wins, as it does on the stream). */
void post_event(void* context, uint32_t event) {
    mivo_event_loop_set_custom_event(static_cast<StatePublisherSources*>(context)->publisher->loop, event);
}

// The value is not used, because the version of an available update has to be fetched from the
// updater separately; both are read together on the publisher's thread.
void on_check_state(const void*, void* context) {
    post_event(context, StatePublisherEventUpdaterCheck);
}

void on_updater_settings(const void*, void* context) {
    post_event(context, StatePublisherEventAutoupdate);
}

void on_matter(const void*, void* context) {
    post_event(context, StatePublisherEventMatter);
}

void on_zolt_timer(const void*, void* context) {
    post_event(context, StatePublisherEventZoltTimer);
}

void on_zolt_timer_profiles(const void*, void* context) {
    post_event(context, StatePublisherEventZoltTimerProfiles);
}

// Reads the check state first and asks for the version only when the result is "available";
// otherwise the string stays empty and the update carries a reason instead. Runs on the
// publisher's thread, as it calls into the updater.
void publish_update_check(StatePublisher* publisher, Updater* updater) {
    UpdaterCheckState check = {};
    mivo_state_get(updater_get_check_state(updater), &check);
    MivoString* version = mivo_string_alloc();
    if(check.result == UpdaterCheckResultAvailable) {
        // Only the version gets a string to be filled in. The other four fields stay null because
        // the stream's message has no place for them.
        const UpdateCheckInfo info = {version, nullptr, nullptr, nullptr, nullptr};
        updater_get_check_info(updater, &info);
    }
    state_publisher_schedule_state_update(publisher,
        state_update_from_update_check(&check, mivo_string_get_cstr(version)), StreamFlagAll);
    // The version must live until the update is built, which copies the text into the message;
    // after that the string can go.
    mivo_string_free(version);
}

void publish_matter(StatePublisher* publisher, Matter* matter) {
    MatterCommissionedFabrics fabrics = {};
    // When the fabrics cannot be read, nothing is scheduled, so clients keep the last Matter state
    // they received rather than getting a zeroed one.
    if(matter_get_commissioned_fabrics(matter, &fabrics) != MatterStatusOk) return;
    state_publisher_schedule_state_update(publisher, state_update_from_matter(&fabrics), StreamFlagAll);
}

void publish_zolt_timer(StatePublisher* publisher, ZoltTimer* timer) {
    ZoltTimerSnapshot snapshot = {};
    zolt_timer_get_snapshot(timer, &snapshot);
    char* text = zolt_timer_snapshot_serialize(&snapshot);
    state_publisher_schedule_state_update(publisher, state_update_from_zolt_timer(text), StreamFlagAll);
    // The update keeps its own copy of the JSON, so the text is released here, with the cJSON
    // function that matches its allocation.
    cJSON_free(text);
}

// Serializes every profile even if only one has changed. The publisher keeps just the latest
// pending update of each kind, so an update with a single profile could replace one that carried
// another profile's change.
void publish_zolt_timer_profiles(StatePublisher* publisher, ZoltTimer* timer) {
    char* texts[ZoltTimerProfileIdMax] = {};
    for(uint8_t id = 0; id < ZoltTimerProfileIdMax; ++id) {
        ZoltTimerProfile profile = {};
        zolt_timer_get_profile(timer, static_cast<ZoltTimerProfileId>(id), &profile);
        texts[id] = zolt_timer_profile_serialize(&profile);
    }
    state_publisher_schedule_state_update(publisher, state_update_from_zolt_timer_profiles(texts), StreamFlagAll);
    // The texts are freed together only after the update has been built, since building it reads
    // all of them.
    for(char* text : texts) cJSON_free(text);
}

} // namespace

StatePublisherSources* state_publisher_sources_attach(StatePublisher* publisher) {
    // The empty parentheses zero every field of the raw memory. The polling depends on this: it
    // takes a null service pointer as "not attached yet".
    auto* sources = new(malloc(sizeof(StatePublisherSources))) StatePublisherSources();
    sources->publisher = publisher;
    // Brightness, power, audio and input are opened without first asking whether their records
    // exist, unlike the services handled by the polling, so these are the ones the publisher
    // requires from the start.
    sources->brightness = static_cast<BrightnessControl*>(mivo_record_open(BRIGHTNESS_CONTROL_RECORD));
    sources->brightness_sub =
        mivo_state_subscribe(brightness_control_get_state(sources->brightness), on_brightness, sources);
    sources->power = static_cast<Power*>(mivo_record_open(RECORD_POWER));
    sources->power_sub = mivo_pubsub_subscribe(power_get_pubsub(sources->power), on_power, sources);
    sources->audio = static_cast<Audio*>(mivo_record_open(RECORD_AUDIO));
    sources->audio_sub = mivo_pubsub_subscribe(audio_get_pubsub(sources->audio), on_audio, sources);
    sources->input_events = static_cast<MivoPubSub*>(mivo_record_open(INPUT_EVENTS_RECORD));
    sources->input_sub = mivo_pubsub_subscribe(sources->input_events, on_input, sources);
    // The two hooks are set along with the sources pointer, since both return without doing
    // anything while it is null. By now the power and audio handles are filled, which lets the
    // event handler use them unchecked.
    publisher->sources = sources;
    publisher->sources_on_events = state_publisher_sources_on_events;
    publisher->sources_poll = state_publisher_sources_poll;
    return sources;
}

// Turns the posted bits into fresh reads of the services and schedules the results. It must run on
// the publisher's thread, where these reads may block and where a scheduled update is handled at
// once.
void state_publisher_sources_on_events(StatePublisher* publisher, uint32_t events) {
    StatePublisherSources* sources = publisher->sources;
    if(sources == nullptr) return;
    // The bits are tested one by one, not as alternatives, because one call may carry several:
    // power (4) and audio (8) arrive as 12 and both are published.
    if(events & StatePublisherEventPower) {
        PowerInfo info = {};
        power_get_info(sources->power, &info);
        state_publisher_schedule_state_update(publisher, state_update_from_power(&info), StreamFlagAll);
    }
    if(events & StatePublisherEventAudio) {
        state_publisher_schedule_state_update(publisher,
            state_update_from_audio_volume(audio_get_volume(sources->audio)), StreamFlagAll);
    }
    // A service attached by the polling may still be missing, so its pointer is checked along with
    // the bit. The polling stores the pointer before it subscribes, so a bit posted by a callback
    // finds it set.
    if((events & StatePublisherEventUpdaterCheck) && sources->updater != nullptr) {
        publish_update_check(publisher, sources->updater);
    }
    if((events & StatePublisherEventAutoupdate) && sources->updater != nullptr) {
        UpdaterSettings settings = {};
        updater_get_settings(sources->updater, &settings);
        state_publisher_schedule_state_update(publisher, state_update_from_autoupdate(&settings), StreamFlagAll);
    }
    if((events & StatePublisherEventMatter) && sources->matter != nullptr) publish_matter(publisher, sources->matter);
    if((events & StatePublisherEventZoltTimer) && sources->zolt_timer != nullptr) {
        publish_zolt_timer(publisher, sources->zolt_timer);
    }
    if((events & StatePublisherEventZoltTimerProfiles) && sources->zolt_timer != nullptr) {
        publish_zolt_timer_profiles(publisher, sources->zolt_timer);
    }
}

// May be called again and again: each block runs only while its pointer is null, so a service is
// opened and subscribed once, and one whose record does not exist yet is simply tried again at the
// next call.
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
    /* The time, updater, Matter and Zolt timer services start after the publisher. */
    if(sources->time == nullptr && mivo_record_exists(TIME_RECORD)) {
        sources->time = static_cast<Time*>(mivo_record_open(TIME_RECORD));
        sources->time_sub = mivo_state_subscribe(time_get_settings_state(sources->time), on_time_settings, sources);
    }
    if(sources->updater == nullptr && mivo_record_exists(RECORD_UPDATER)) {
        Updater* updater = static_cast<Updater*>(mivo_record_open(RECORD_UPDATER));
        sources->updater = updater;
        // The updater has three separate states to follow. The update state is published straight
        // from its callback, while the check state and the settings only post a bit and are read
        // later.
        sources->update_state_sub = mivo_state_subscribe(updater_get_update_state(updater), on_update_state, sources);
        sources->check_state_sub = mivo_state_subscribe(updater_get_check_state(updater), on_check_state, sources);
        sources->updater_settings_sub =
            mivo_state_subscribe(updater_get_settings_state(updater), on_updater_settings, sources);
    }
    if(sources->matter == nullptr && mivo_record_exists(MATTER_RECORD)) {
        sources->matter = static_cast<Matter*>(mivo_record_open(MATTER_RECORD));
        sources->matter_sub = mivo_pubsub_subscribe(matter_get_pubsub(sources->matter), on_matter, sources);
    }
    if(sources->zolt_timer == nullptr && mivo_record_exists(ZOLT_TIMER_RECORD)) {
        ZoltTimer* timer = static_cast<ZoltTimer*>(mivo_record_open(ZOLT_TIMER_RECORD));
        sources->zolt_timer = timer;
        sources->zolt_timer_sub = mivo_pubsub_subscribe(zolt_timer_get_pubsub(timer), on_zolt_timer, sources);
        // The profiles have a pubsub of their own, so a change of a profile and a change of the
        // timer post different bits and each resends only its own message.
        sources->zolt_timer_profiles_sub =
            mivo_pubsub_subscribe(zolt_timer_get_profiles_pubsub(timer), on_zolt_timer_profiles, sources);
    }
}
