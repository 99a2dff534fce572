/* The service's requests: each posts a message; those with a result wait until it is handled. */
#include <cstring>

#include "mivo/core/check.h"
#include "power_i.h"

namespace {

// Waits without limit while the queue is full, so a burst delays the sender instead of losing a
// request. On the power thread a full queue would never drain, as that thread is the one emptying
// it.
void post(Power* power, const PowerMessage& message) {
    mivo_check(mivo_message_queue_put(power->queue, &message, MivoWaitForever) == MivoStatusOk);
}

/* Posts and waits until the service has handled the message. */
void call(Power* power, PowerMessage message) {
    mivo_check(power != nullptr);
    // Allocated locked, so the wait below ends only when handle_message unlocks it. The wait also
    // frees it, and the lock must not be touched afterwards.
    message.lock = mivo_api_lock_alloc_locked();
    post(power, message);
    mivo_api_lock_wait_unlock_and_free(message.lock);
}

PowerMessage make(PowerMessageType type) {
    PowerMessage message;
    // Zeroing leaves `lock` null, which tells handle_message that nobody waits for a message sent
    // with post().
    memset(&message, 0, sizeof(message));
    message.type = type;
    return message;
}

} // namespace

bool power_off(Power* power) {
    mivo_check(power != nullptr);
    // This check is a full round trip through the queue and blocks until answered; only the Off
    // message after it is sent without waiting.
    if(power_is_usb_connected(power)) return false;
    post(power, make(PowerMessageTypeOff));
    return true;
}

void power_reboot(Power* power, PowerRebootMode mode) {
    PowerMessage message = make(PowerMessageTypeReboot);
    message.reboot_mode = mode;
    call(power, message);
}

void power_get_info(Power* power, PowerInfo* info) {
    mivo_check(info != nullptr);
    PowerMessage message = make(PowerMessageTypeGetInfo);
    message.info = info;
    call(power, message);
}

bool power_is_usb_connected(Power* power) {
    bool connected = false;
    PowerMessage message = make(PowerMessageTypeIsUsbConnected);
    // A pointer to a local is fine here because call() returns only after the service has written
    // through it.
    message.bool_value = &connected;
    call(power, message);
    return connected;
}

bool power_is_battery_ready(Power* power) {
    bool ready = false;
    PowerMessage message = make(PowerMessageTypeIsBatteryReady);
    message.bool_value = &ready;
    call(power, message);
    return ready;
}

void power_charge_enable(Power* power, bool enable) {
    PowerMessage message = make(PowerMessageTypeChargeEnable);
    message.bool_value = &enable;
    call(power, message);
}

void power_set_charge_current(Power* power, uint32_t ma) {
    // The bound also keeps the conversion to int32_t lossless; the handler converts the value back
    // to unsigned.
    mivo_check(ma <= POWER_CHARGE_CURRENT_LIMIT_MA);
    int32_t value = int32_t(ma);
    PowerMessage message = make(PowerMessageTypeSetChargeCurrent);
    message.int_value = &value;
    call(power, message);
}

void power_get_pd_info(Power* power, PowerPdInfo* info) {
    mivo_check(info != nullptr);
    PowerMessage message = make(PowerMessageTypePdGetInfo);
    message.pd_info = info;
    call(power, message);
}

void power_set_pd_mode(Power* power, uint32_t mv) {
    PowerMessage message = make(PowerMessageTypePdRequest);
    // The current stays 0, as the handler passes only the voltage on to the sink.
    message.pd_mode = {mv, 0};
    call(power, message);
}

void power_load_bat_cal(Power* power, const char* path) {
    mivo_check(power != nullptr && path != nullptr);
    PowerMessage message = make(PowerMessageTypeLoadBatCal);
    // The caller's string may be gone before the message is handled, so a copy travels with it;
    // handle_load_bat_cal frees that copy.
    message.path = strdup(path);
    mivo_check(message.path != nullptr);
    post(power, message);
}

void power_on_usb_pd_update(Power* power, uint32_t mv, uint32_t ma) {
    mivo_check(power != nullptr);
    PowerMessage message = make(PowerMessageTypeUsbPdUpdate);
    // Both values travel inside the message, so nothing of the caller's has to outlive this call.
    message.pd_mode = {mv, ma};
    post(power, message);
}
