/* The power service: its record, its loop and the requests it serves. */
#include <cstdlib>
#include <cstring>

#include "mivo/core/check.h"
#include "mivo/core/log.h"
#include "mivo/core/record.h"
#include "power_battery.h"
#include "power_i.h"
#include "storage_power_link.h"

namespace {

// Owns `path`, the copy made by power_load_bat_cal, and frees it whether or not the load succeeds.
// The new calibration is loaded before the old one is released, so a failed load leaves the
// present one in use.
void handle_load_bat_cal(Power* power, char* path) {
    const PowerBatCalibration* loaded = power_load_bat_calibration(path);
    free(path);
    if(!loaded) return;
    power_free_bat_calibration(power->calibration);
    power->calibration = loaded;
}

// Runs on the power thread. Results are written through pointers into the requester's memory,
// which stays valid because call() keeps the requester blocked until the lock is released.
void handle_message(Power* power, PowerMessage& message) {
    switch(message.type) {
    case PowerMessageTypeOff: power_handle_shutdown(power); break;
    case PowerMessageTypeReboot: power_handle_reboot(power, message.reboot_mode); break;
    case PowerMessageTypeGetInfo:
        *message.info = power->info;
        // Taken from the live state after the copy, because the assignment above has just
        // overwritten the whole result.
        message.info->charger_present = power->state.charger_alive;
        break;
    case PowerMessageTypeIsUsbConnected: *message.bool_value = power->state.usb_connected; break;
    case PowerMessageTypeIsBatteryReady: *message.bool_value = power->state.battery_ready; break;
    case PowerMessageTypeChargeEnable:
        power->charge_enabled = *message.bool_value;
        power_charger_write_charge_enable(power);
        break;
    case PowerMessageTypeSetChargeCurrent:
        power->charge_current_limit = uint32_t(*message.int_value);
        power_charger_write_charge_current_limit(power);
        break;
    case PowerMessageTypePdGetInfo: *message.pd_info = power->pd_info; break;
    case PowerMessageTypePdRequest:
        // When either condition fails the request is dropped without an error, and the waiting
        // caller is still released below.
        if(power->state.battery_ready && power->state.pd_initialized) {
            power->pd_auto_upgrade = false;
            power_usb_pd_request_power(power->pd, message.pd_mode.voltage, 0);
        }
        break;
    case PowerMessageTypeLoadBatCal: handle_load_bat_cal(power, message.path); break;
    case PowerMessageTypeUsbPdUpdate:
        power_handle_pd_update(power, message.pd_mode.voltage, message.pd_mode.current);
        break;
    default: mivo_crash("Unknown power message");
    }
    // Must come last: once unlocked, the requester frees the lock and may leave the frame that
    // holds the result. Messages sent with post() alone carry a null lock and skip this.
    if(message.lock) mivo_api_lock_unlock(message.lock);
}

void on_message(MivoEventLoopObject queue, void* context) {
    auto* power = static_cast<Power*>(context);
    PowerMessage message;
    // A zero timeout keeps the loop from blocking here; each call takes at most one message.
    if(mivo_message_queue_get(static_cast<MivoMessageQueue*>(queue), &message, 0) != MivoStatusOk) return;
    handle_message(power, message);
}

/* The sink reports on this thread: handled at once rather than through the own queue. */
void on_pd_report(uint32_t mv, uint32_t ma, void* context) {
    power_handle_pd_update(static_cast<Power*>(context), mv, ma);
}

Power* power_alloc() {
    // Zeroed memory gives the fields not set below a defined start, such as false for the state
    // flags.
    void* memory = calloc(1, sizeof(Power));
    mivo_check(memory != nullptr);
    auto* power = static_cast<Power*>(memory);
    power->loop = mivo_event_loop_alloc();
    power->queue = mivo_message_queue_alloc(POWER_QUEUE_SIZE, sizeof(PowerMessage));
    power->charger_irq = mivo_semaphore_alloc(1, 0);
    // Receives the address of pd_queue, which is subscribed to the loop further down, so this call
    // has to come first.
    power->pd = power_usb_pd_alloc(power->loop, &power->pd_queue);
    power_usb_pd_set_report_callback(power->pd, on_pd_report, power);
    power->input_current_limit = POWER_INPUT_CURRENT_LIMIT_MA;
    power->charge_current_limit = POWER_CHARGE_CURRENT_LIMIT_MA;
    power->charge_enabled = true;
    power->battery_state = PowerBatteryStateNormal;
    power->calibration = power_get_crude_calibration();
    // Negative means no earlier value: power_filter_charge then takes the first reading as it is.
    power->charge_last = -1;
    power->pd_auto_upgrade = true;
    power->i2c = &mivo_hal_i2c_handle_1;

    mivo_event_loop_subscribe_message_queue(power->loop, power->queue, MivoEventLoopEventIn, on_message, power);
    mivo_event_loop_subscribe_message_queue(power->loop, power->pd_queue, MivoEventLoopEventIn,
        power_usb_pd_msg_handler, power->pd);
    mivo_event_loop_tick_set(power->loop, POWER_TICK_MS, power_update_info, power);
    // Only posts a message, so the queue must already exist. The file is read once the loop runs;
    // until then, and if the load fails, the built-in calibration set above applies.
    power_load_bat_cal(power, POWER_BAT_CAL_FACTORY_PATH);
    power->pubsub = mivo_pubsub_alloc();
    return power;
}

} // namespace

void power_publish(Power* power, PowerEventType type) {
    // The event lives in this stack frame, so a subscriber must not keep its address after
    // returning.
    PowerEvent event = {type};
    mivo_pubsub_publish(power->pubsub, &event);
}

int32_t power_srv_app(void* context) {
    (void)context;
    Power* power = power_alloc();
    power_charger_start(power);
    power_check_shipping_mode(power);
    // Clients can find the service from here on. Requests posted before the loop starts wait in
    // the queue.
    mivo_record_create(RECORD_POWER, power);
    MIVO_LOG_I(POWER_TAG, "Running event loop");
    mivo_event_loop_run(power->loop);
    return 0;
}

MivoPubSub* power_get_pubsub(Power* power) {
    mivo_check(power != nullptr);
    return power->pubsub;
}

/* The storage service's side of its coupling with this service: it stops on Shutdown. These
 * live beside the entry, so a firmware with this service always links them. */
MivoPubSub* storage_power_channel(void* power) {
    return power_get_pubsub(static_cast<Power*>(power));
}

bool storage_power_event_is_shutdown(const void* event) {
    mivo_check(event != nullptr);
    return static_cast<const PowerEvent*>(event)->type == PowerEventShutdown;
}
