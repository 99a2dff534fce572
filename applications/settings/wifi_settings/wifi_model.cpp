/*
 * Wraps the Wi-Fi service's record and state subscription in one object for the settings app. Each
 * getter asks the service afresh through read_info, so nothing is cached and two calls in a row
 * may see different states. State changes arrive on the service's thread and are passed on to a
 * single callback, which is set separately after the model has been allocated.
 */
#include "wifi_model.h"

#include <atomic>

#include "mivo/core/check.h"
#include "mivo/core/record.h"

struct WifiModel {
    Wifi* wifi;
    MivoStateSub* state_sub;
    // Atomic, like the context, because the app sets them while the Wi-Fi thread may be reading
    // them.
    std::atomic<WifiModelStateCallback> callback;
    std::atomic<void*> context;
};

namespace {

/* Wi-Fi thread, under the state's lock. */
void on_state(const void* value, void* context) {
    (void)value;
    auto* model = static_cast<WifiModel*>(context);
    // Loaded once, so the pointer tested is the pointer called even if it is cleared in between.
    WifiModelStateCallback callback = model->callback;
    if(callback) callback(model->context);
}

// A failed query is turned into the unknown state, which wifi_model_get_state reports as
// Disconnected, not as NotConfigured.
WifiInfo read_info(WifiModel* model) {
    WifiInfo info{};
    if(wifi_get_info(model->wifi, &info) != WifiStatusOk) info.state = WifiStateUnknown;
    return info;
}

} // namespace

WifiModel* wifi_model_alloc(void) {
    auto* model = new WifiModel{};
    model->wifi = static_cast<Wifi*>(mivo_record_open(WIFI_RECORD));
    model->state_sub = mivo_state_subscribe(wifi_get_state(model->wifi), on_state, model);
    return model;
}

void wifi_model_free(WifiModel* model) {
    mivo_check(model);
    // Cleared first so that notifications arriving before the unsubscribe call nothing. The model
    // is deleted only after the subscription that points to it has ended.
    model->callback = nullptr;
    mivo_state_unsubscribe(model->state_sub);
    mivo_record_close(WIFI_RECORD);
    delete model;
}

void wifi_model_set_state_callback(WifiModel* model, WifiModelStateCallback callback, void* context) {
    mivo_check(model);
    // The context goes in before the callback, because on_state reads them the other way round:
    // once it sees the first callback, the matching context is already there.
    model->context = context;
    model->callback = callback;
}

WifiModelState wifi_model_get_state(WifiModel* model) {
    mivo_check(model);
    switch(read_info(model).state) {
    case WifiStateDisconnected: return WifiModelStateNotConfigured;
    case WifiStateConnected: return WifiModelStateConnected;
    default: return WifiModelStateDisconnected;
    }
}

void wifi_model_get_ssid(WifiModel* model, MivoString* out) {
    mivo_check(model && out);
    WifiInfo info = read_info(model);
    // Guarantees a terminator for the copy below, at the cost of the last byte if the name fills
    // the whole array.
    info.ssid[WIFI_SSID_SIZE - 1] = '\0';
    mivo_string_set_str(out, info.ssid);
}

void wifi_model_get_ip(WifiModel* model, MivoString* out) {
    mivo_check(model && out);
    const WifiInfo info = read_info(model);
    if(info.ip_config.type != WifiIpTypeV4) {
        mivo_string_set_str(out, "IP v6");
        return;
    }
    const uint8_t* bytes = info.ip_config.ip4.address.bytes;
    mivo_string_printf(out, "%u.%u.%u.%u", unsigned(bytes[0]), unsigned(bytes[1]), unsigned(bytes[2]),
        unsigned(bytes[3]));
}

WifiStatus wifi_model_forget(WifiModel* model) {
    mivo_check(model);
    WifiStatus disconnected = wifi_disconnect(model->wifi);
    if(disconnected == WifiStatusAlreadyDisconnected) disconnected = WifiStatusOk;
    // Runs even when the disconnect failed, so the network can be forgotten although an error is
    // returned.
    const WifiStatus forgotten = wifi_forget(model->wifi);
    return disconnected != WifiStatusOk ? disconnected : forgotten;
}
