/*
 * Answers the BLE calls from one static object whose link state sits under a mutex, while the
 * results and call counters are atomics that a test can change or read from any thread. A start or
 * stop that succeeds goes through set_state(), the same path a test uses, so it is both stored and
 * published. create() comes first: it makes the lock and the channel the other functions use.
 */
#include "fake_ble_service.h"

#include <atomic>
#include <cstring>

#include "mivo/core/check.h"
#include "mivo/core/mutex.h"
#include "mivo/core/record.h"

struct Ble {
    MivoPubSub* pubsub;
    MivoMutex* lock;
    BleState state;
};

namespace {

Ble fake;
std::atomic<bool> get_state_ok{true};
std::atomic<bool> start_ok{true};
std::atomic<bool> stop_ok{true};
std::atomic<bool> forget_ok{true};
std::atomic<uint32_t> start_calls{0};
std::atomic<uint32_t> stop_calls{0};
std::atomic<uint32_t> forget_calls{0};

// Returns a copy taken under the lock, so callers can compare it or publish a new state without
// holding anything.
BleState current(void) {
    mivo_check(mivo_mutex_acquire(fake.lock, MivoWaitForever) == MivoStatusOk);
    const BleState state = fake.state;
    mivo_mutex_release(fake.lock);
    return state;
}

} // namespace

bool ble_get_state(Ble* ble, BleState* state) {
    mivo_check(ble == &fake && state);
    if(!get_state_ok) return false;
    *state = current();
    return true;
}

bool ble_start(Ble* ble) {
    mivo_check(ble == &fake);
    // Counted before the result is looked at, so refused starts show up in starts() too; stop and
    // forget count the same way.
    start_calls++;
    if(!start_ok) return false;
    const BleServiceStatus now = current().status;
    // From Advertising up to Connected the link already counts as started: the call succeeds and
    // publishes nothing. The test relies on the order of the enum values.
    if(now < BleServiceStatusAdvertising || now > BleServiceStatusConnected) {
        fake_ble_service::set_state(BleServiceStatusAdvertising);
    }
    return true;
}

bool ble_stop(Ble* ble) {
    mivo_check(ble == &fake);
    stop_calls++;
    if(!stop_ok) return false;
    fake_ble_service::set_state(BleServiceStatusReady);
    return true;
}

bool ble_forget(Ble* ble) {
    mivo_check(ble == &fake);
    forget_calls++;
    return forget_ok;
}

MivoPubSub* ble_get_pubsub(Ble* ble) {
    mivo_check(ble == &fake);
    return fake.pubsub;
}

namespace fake_ble_service {

void create(void) {
    fake.pubsub = mivo_pubsub_alloc();
    fake.lock = mivo_mutex_alloc(MivoMutexTypeNormal);
    fake.state = BleState{BleServiceStatusReady, {}};
    get_state_ok = true;
    start_ok = true;
    stop_ok = true;
    forget_ok = true;
    start_calls = 0;
    stop_calls = 0;
    forget_calls = 0;
    // Published last, so whoever opens the record finds the lock, the channel and the Ready state
    // in place.
    mivo_record_create(BLE_RECORD, &fake);
}

void set_state(BleServiceStatus status, const char* address) {
    BleState state = {status, {}};
    // The buffer starts zeroed and its last byte is never written, so an address that is too long
    // is cut but still terminated.
    strncpy(state.remote_device_address, address, sizeof(state.remote_device_address) - 1);
    mivo_check(mivo_mutex_acquire(fake.lock, MivoWaitForever) == MivoStatusOk);
    fake.state = state;
    // Released before publishing, because a subscriber may call ble_get_state(), which takes this
    // same lock.
    mivo_mutex_release(fake.lock);
    mivo_pubsub_publish(fake.pubsub, &state);
}

BleServiceStatus status(void) {
    return current().status;
}

void set_get_state_result(bool ok) {
    get_state_ok = ok;
}
void set_start_result(bool ok) {
    start_ok = ok;
}
void set_stop_result(bool ok) {
    stop_ok = ok;
}
void set_forget_result(bool ok) {
    forget_ok = ok;
}
uint32_t starts(void) {
    return start_calls;
}
uint32_t stops(void) {
    return stop_calls;
}
uint32_t forgets(void) {
    return forget_calls;
}

} // namespace fake_ble_service
