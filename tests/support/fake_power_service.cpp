/*
 * Answers the power service's calls directly on the caller's thread from values a test has set,
 * with no thread or queue of its own. Power-off and reboot only leave a trace in counters, so the
 * test goes on running and can check what was asked. create() must come first, as it allocates the
 * channel that publish() and the subscribers use.
 */
#include "fake_power_service.h"

#include <atomic>
#include <mutex>

#include "mivo/core/check.h"
#include "mivo/core/record.h"
#include "storage_power_link.h"

struct Power {
    MivoPubSub* pubsub;
};

namespace {

Power fake = {nullptr};
std::mutex lock;
PowerInfo info = {};
// Flags and counters are atomic, so they need no lock; the mutex is for the information struct and
// the hook, which are not.
std::atomic<bool> usb_connected{false};
std::atomic<bool> battery_ready{true};
std::atomic<uint32_t> off_refused{0};
std::atomic<uint32_t> off_granted{0};
std::atomic<uint32_t> reboot_count{0};
std::atomic<PowerRebootMode> reboot_mode{PowerRebootNormal};
std::function<void()> usb_read_hook;

} // namespace

namespace fake_power_service {

void create(void) {
    fake.pubsub = mivo_pubsub_alloc();
    {
        std::lock_guard guard(lock);
        info = {};
    }
    usb_connected = false;
    battery_ready = true;
    off_refused = 0;
    off_granted = 0;
    reboot_count = 0;
    usb_read_hook = nullptr;
    mivo_record_create(RECORD_POWER, &fake);
}

void set_usb_connected(bool connected) {
    usb_connected = connected;
}

void set_battery_ready(bool ready) {
    battery_ready = ready;
}

void set_info(const PowerInfo& value) {
    std::lock_guard guard(lock);
    info = value;
}

void on_next_usb_read(std::function<void()> hook) {
    std::lock_guard guard(lock);
    usb_read_hook = std::move(hook);
}

void publish(PowerEventType type) {
    PowerEvent event = {type};
    mivo_pubsub_publish(fake.pubsub, &event);
}

uint32_t power_off_refused(void) {
    return off_refused;
}

uint32_t power_off_granted(void) {
    return off_granted;
}

uint32_t reboots(void) {
    return reboot_count;
}

PowerRebootMode last_reboot_mode(void) {
    return reboot_mode;
}

} // namespace fake_power_service

bool power_off(Power* power) {
    mivo_check(power == &fake);
    // Connected USB refuses the power-off, and each call adds to exactly one of the two counters.
    if(usb_connected) {
        off_refused++;
        return false;
    }
    off_granted++;
    return true;
}

/* Returns for every mode, so that a test sees what follows a reboot that did not happen. */
void power_reboot(Power* power, PowerRebootMode mode) {
    mivo_check(power == &fake);
    // Stored before the count goes up, so a test that waits for the count to rise then reads the
    // mode of that reboot.
    reboot_mode = mode;
    reboot_count++;
}

void power_get_info(Power* power, PowerInfo* out) {
    mivo_check(power == &fake && out != nullptr);
    std::lock_guard guard(lock);
    *out = info;
}

bool power_is_usb_connected(Power* power) {
    mivo_check(power == &fake);
    // Taken before the hook: if the hook connects USB, this call still returns false and the next
    // one returns true.
    bool connected = usb_connected;
    std::function<void()> hook;
    {
        std::lock_guard guard(lock);
        // The swap empties the stored hook, so it runs once. It is called after the lock is
        // released and may itself use set_info or set another hook.
        hook.swap(usb_read_hook);
    }
    if(hook) hook();
    return connected;
}

bool power_is_battery_ready(Power* power) {
    mivo_check(power == &fake);
    return battery_ready;
}

MivoPubSub* power_get_pubsub(Power* power) {
    mivo_check(power == &fake);
    return power->pubsub;
}

MivoPubSub* storage_power_channel(void* power) {
    return power_get_pubsub(static_cast<Power*>(power));
}

bool storage_power_event_is_shutdown(const void* event) {
    return static_cast<const PowerEvent*>(event)->type == PowerEventShutdown;
}
