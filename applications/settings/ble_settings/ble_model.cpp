/*
 * Keeps a locked copy of the Bluetooth service's last reported state and turns service reports,
 * name changes and the end of the pairing window into events for one callback. on_ble_state stores
 * a report before it runs the callback, so a reader woken by the event finds that state or a newer
 * one. Two mutexes split the work: lock covers the copy, callback_lock covers the callback with
 * its context. They are not held together here, so a callback may read the state. Start, stop and
 * forget go straight to the service and leave the copy to the reports.
 */
#include "ble_model.h"

#include "device_name.h"
#include "mivo/core/check.h"
#include "mivo/core/log.h"
#include "mivo/core/mutex.h"
#include "mivo/core/record.h"
#include "mivo/core/timer.h"

#define TAG "BleSettings"

namespace {

/* The timer task may not wait long: a report that finds the callback being changed is dropped. */
constexpr uint32_t kTimerReportWaitMs = 100;

} // namespace

struct BleModel {
    bool ready;
    DeviceName* device_name;
    Ble* ble;
    MivoMutex* lock; /* guards ready and state */
    BleState state;
    MivoPubSubSubscription* ble_subscription;
    MivoPubSubSubscription* device_name_subscription;
    // One-shot. ble_model_start arms it; ble_model_stop or a Connected report stops it. A
    // Connectable report leaves it running, so a timeout can still come after a phone has linked.
    MivoTimer* pairing_timer;
    /* Held while the callback is changed or runs: once it is cleared, no report is under way. */
    MivoMutex* callback_lock;
    BleModelStateCallback callback;
    void* context;
};

namespace {

bool paired(BleServiceStatus status) {
    return status == BleServiceStatusConnectable || status == BleServiceStatusConnected;
}

void report(BleModel* model, BleModelStateEvent event, uint32_t wait) {
    // The callback runs with this lock held, so it must not call ble_model_set_state_callback,
    // which waits for the same lock. A wait that runs out loses the event; it is not queued for
    // later.
    if(mivo_mutex_acquire(model->callback_lock, wait) != MivoStatusOk) {
        MIVO_LOG_W(TAG, "Event %d dropped", int(event));
        return;
    }
    if(model->callback != nullptr) model->callback(event, model->context);
    mivo_mutex_release(model->callback_lock);
}

/* BLE thread. */
void on_ble_state(const void* message, void* context) {
    auto* model = static_cast<BleModel*>(context);
    BleState state = *static_cast<const BleState*>(message);
    // Done on the local copy, since the message is const. Readers can then treat the address as a
    // C string even when the service filled the whole array.
    state.remote_device_address[sizeof(state.remote_device_address) - 1] = '\0';
    mivo_check(mivo_mutex_acquire(model->lock, MivoWaitForever) == MivoStatusOk);
    model->ready = true;
    model->state = state;
    // Released before report, so that the callback or the thread it wakes can call
    // ble_model_get_state without waiting on this one.
    mivo_mutex_release(model->lock);
    /* A phone on a bonded link has come: the window has done its work. */
    if(state.status == BleServiceStatusConnected) mivo_timer_stop(model->pairing_timer);
    report(model, BleModelStateEventBleChanged, MivoWaitForever);
}

/* Device-name thread. */
void on_name(const void* message, void* context) {
    (void)message;
    report(static_cast<BleModel*>(context), BleModelStateEventNameChanged, MivoWaitForever);
}

/* Timer task. */
void on_pairing_timeout(void* context) {
    report(static_cast<BleModel*>(context), BleModelStateEventPairingTimeout, kTimerReportWaitMs);
}

} // namespace

BleModel* ble_model_alloc(void) {
    auto* model = new BleModel{};
    model->device_name = static_cast<DeviceName*>(mivo_record_open(DEVICE_NAME_RECORD));
    // Must exist before on_name is subscribed: a rename may arrive on the device-name thread at
    // once, and report takes this lock.
    model->callback_lock = mivo_mutex_alloc(MivoMutexTypeNormal);
    model->device_name_subscription =
        mivo_pubsub_subscribe(device_name_get_pubsub(model->device_name), on_name, model);
    model->ble = static_cast<Ble*>(mivo_record_open(BLE_RECORD));
    model->lock = mivo_mutex_alloc(MivoMutexTypeNormal);
    BleState state = {};
    const bool read = ble_get_state(model->ble, &state);
    state.remote_device_address[sizeof(state.remote_device_address) - 1] = '\0';
    mivo_check(mivo_mutex_acquire(model->lock, MivoWaitForever) == MivoStatusOk);
    // A failed read leaves the model usable but not ready, with its state still zeroed; the first
    // report from on_ble_state makes it ready.
    model->ready = read;
    if(read) model->state = state;
    mivo_mutex_release(model->lock);
    model->ble_subscription = mivo_pubsub_subscribe(ble_get_pubsub(model->ble), on_ble_state, model);
    model->pairing_timer = mivo_timer_alloc(on_pairing_timeout, MivoTimerTypeOnce, model);
    return model;
}

void ble_model_free(BleModel* model) {
    mivo_check(model);
    // Comes first, while both channels are still subscribed: it waits out a running callback, and
    // later reports find a null callback and do nothing.
    ble_model_set_state_callback(model, nullptr, nullptr);
    mivo_timer_free(model->pairing_timer);
    mivo_pubsub_unsubscribe(ble_get_pubsub(model->ble), model->ble_subscription);
    mivo_pubsub_unsubscribe(device_name_get_pubsub(model->device_name), model->device_name_subscription);
    mivo_mutex_free(model->lock);
    mivo_mutex_free(model->callback_lock);
    mivo_record_close(BLE_RECORD);
    mivo_record_close(DEVICE_NAME_RECORD);
    delete model;
}

void ble_model_set_state_callback(BleModel* model, BleModelStateCallback callback, void* context) {
    mivo_check(model);
    mivo_check(mivo_mutex_acquire(model->callback_lock, MivoWaitForever) == MivoStatusOk);
    // Callback and context change under one lock, so a report cannot pair the old function with
    // the new context.
    model->callback = callback;
    model->context = context;
    mivo_mutex_release(model->callback_lock);
}

BleState ble_model_get_state(BleModel* model) {
    mivo_check(model);
    mivo_check(mivo_mutex_acquire(model->lock, MivoWaitForever) == MivoStatusOk);
    // The whole struct is copied under the lock, so status and address come from the same report.
    const BleState state = model->state;
    mivo_mutex_release(model->lock);
    return state;
}

bool ble_model_is_device_paired(BleModel* model) {
    return paired(ble_model_get_state(model).status);
}

bool ble_model_ready(BleModel* model) {
    mivo_check(model);
    mivo_check(mivo_mutex_acquire(model->lock, MivoWaitForever) == MivoStatusOk);
    const bool ready = model->ready;
    mivo_mutex_release(model->lock);
    return ready;
}

void ble_model_get_name(BleModel* model, MivoString* out) {
    mivo_check(model && out);
    device_name_get(model->device_name, out);
}

bool ble_model_start(BleModel* model) {
    mivo_check(model);
    if(!ble_start(model->ble)) {
        MIVO_LOG_E(TAG, "Bluetooth did not start");
        return false;
    }
    // Armed after the service has agreed, so a refused start cannot lead to a timeout event 300 s
    // later.
    mivo_timer_start(model->pairing_timer, BLE_MODEL_PAIRING_TICKS);
    return true;
}

bool ble_model_stop(BleModel* model) {
    mivo_check(model);
    // Stopped before the service is asked: the window stays closed even when the stop is refused
    // and false is returned.
    mivo_timer_stop(model->pairing_timer);
    if(ble_stop(model->ble)) return true;
    MIVO_LOG_E(TAG, "Bluetooth did not stop");
    return false;
}

bool ble_model_forget(BleModel* model) {
    mivo_check(model);
    if(ble_forget(model->ble)) return true;
    MIVO_LOG_E(TAG, "Pairings not forgotten");
    return false;
}

const char* ble_model_front_icon(BleServiceStatus status) {
    switch(status) {
    case BleServiceStatusAdvertising: return "ble_front_8x8.image";
    case BleServiceStatusConnectable: return "ble_front_paired_8x8.image";
    case BleServiceStatusConnected: return "ble_front_checkmark_8x8.image";
    default: return "ble_front_gray_8x8.image";
    }
}

// Advertising has no case here and shares the default icon, while ble_model_front_icon gives it
// one of its own.
const char* ble_model_back_icon(BleServiceStatus status) {
    switch(status) {
    case BleServiceStatusConnectable: return "ble_back_pairing_11x11.image";
    case BleServiceStatusConnected: return "ble_back_paired_11x11.image";
    default: return "ble_back_11x11.image";
    }
}
