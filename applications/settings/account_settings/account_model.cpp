/*
 * Turns the MQTT service's events and a one-shot timer into AccountModelEvent calls through one
 * stored callback, and reads state, session and e-mail from the service on request. A PIN request
 * starts the timer and the PIN's arrival stops it, so a missing answer is reported as a time-out.
 * Events come in on the MQTT or timer thread while the owner sets or clears the callback on its
 * own, which is why callback and context are atomics.
 */
#include "account_model.h"

#include <atomic>

#include "mivo/core/check.h"
#include "mivo/core/record.h"
#include "mivo/core/timer.h"
#include "mqtt.h"

struct AccountModel {
    Mqtt* mqtt;
    MivoPubSubSubscription* mqtt_event_sub;
    MivoTimer* link_timeout_timer;
    std::atomic<AccountModelEventCallback> callback;
    std::atomic<void*> context;
};

namespace {

void report(AccountModel* model, AccountModelEvent event, const char* pin = nullptr, time_t valid_until = 0) {
    // Copied once, so that clearing the field between the test and the call cannot lead to a call
    // through null. Without a callback the event is dropped.
    AccountModelEventCallback callback = model->callback;
    if(callback) callback(event, pin, valid_until, model->context);
}

/* MQTT thread. */
void on_mqtt_event(const void* message, void* context) {
    auto* model = static_cast<AccountModel*>(context);
    const auto* event = static_cast<const MqttEvent*>(message);
    switch(event->type) {
    case MqttEventTypeLinkPinReceived:
        mivo_timer_stop(model->link_timeout_timer);
        report(model, AccountModelEventPinGot, event->data.link_pin_received.pin,
            time_t(event->data.link_pin_received.expires_at));
        break;
    case MqttEventTypeLinkDone: report(model, AccountModelEventLinkDone); break;
    case MqttEventTypeUnlinked: report(model, AccountModelEventUnlinked); break;
    // Any other service event counts as a possible change of state; it carries no state, so the
    // listener has to ask for it.
    default: report(model, AccountModelEventStateChange); break;
    }
}

/* Timer thread. */
void on_timeout(void* context) {
    report(static_cast<AccountModel*>(context), AccountModelEventPinTimeout);
}

} // namespace

AccountModel* account_model_alloc(void) {
    auto* model = new AccountModel{};
    model->mqtt = static_cast<Mqtt*>(mivo_record_open(MQTT_RECORD));
    model->mqtt_event_sub = mivo_pubsub_subscribe(mqtt_get_pubsub(model->mqtt), on_mqtt_event, model);
    model->link_timeout_timer = mivo_timer_alloc(on_timeout, MivoTimerTypeOnce, model);
    return model;
}

void account_model_free(AccountModel* model) {
    mivo_check(model);
    // Cleared before the subscription and timer go, so an event arriving meanwhile finds no
    // callback. The record is closed last, as unsubscribing still needs the service.
    model->callback = nullptr;
    mivo_pubsub_unsubscribe(mqtt_get_pubsub(model->mqtt), model->mqtt_event_sub);
    mivo_timer_free(model->link_timeout_timer);
    mivo_record_close(MQTT_RECORD);
    delete model;
}

void account_model_set_callback(AccountModel* model, AccountModelEventCallback callback, void* context) {
    mivo_check(model);
    // The context goes first: report() reads the callback and then the context, so whoever sees
    // the first callback also sees its context.
    model->context = context;
    model->callback = callback;
}

AccountModelState account_model_get_state(AccountModel* model) {
    mivo_check(model);
    switch(mqtt_get_status(model->mqtt)) {
    case MqttStatusConnectedLinked: return AccountModelStateConnectedLinked;
    case MqttStatusConnectedNotLinked: return AccountModelStateConnectedNotLinked;
    default: return AccountModelStateNotConnected;
    }
}

// Asks for a valid session, not for a connection, so the answer can differ from
// account_model_get_state. The zeroed `info` reads as not linked if nothing is filled in.
bool account_model_is_linked(AccountModel* model) {
    mivo_check(model);
    MqttSessionInfo info = {};
    mqtt_get_session_info(model->mqtt, &info);
    return info.is_valid;
}

void account_model_get_email(AccountModel* model, MivoString* out) {
    mivo_check(model && out);
    MqttSessionInfo info = {};
    // The service writes the e-mail straight into the caller's string, which is emptied first so
    // that no old address remains.
    info.email = out;
    mivo_string_reset(out);
    mqtt_get_session_info(model->mqtt, &info);
}

void account_model_request_link_pin(AccountModel* model) {
    mivo_check(model);
    // Started before the request goes out; otherwise a quick answer could stop the timer first and
    // leave it running towards a false time-out.
    mivo_timer_start(model->link_timeout_timer, ACCOUNT_MODEL_PIN_TIMEOUT_MS);
    mqtt_request_link_pin(model->mqtt);
}

void account_model_unlink(AccountModel* model) {
    mivo_check(model);
    mqtt_unlink(model->mqtt);
}
