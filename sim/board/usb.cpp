#include "board/usb.h"

#include <array>
#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "board/nvic.h"

namespace {

constexpr uint32_t kOtgHsIrq = 73;
/* Frames the host may have in flight towards the device: the bulk OUT endpoint's buffers. */
constexpr size_t kRxQueueFrames = 256;
/* Bus events that end an enumeration: the setups sent after one come after it. */
constexpr uint32_t kEventsBeforeSetups = SimUsbEventBusReset | SimUsbEventDetach;

std::atomic<bool> cable{false};

struct Controller {
    std::mutex lock;
    bool soft_connected = false;
    uint32_t events = 0;
    std::deque<std::array<uint8_t, 8>> setups;
    std::deque<std::vector<uint8_t>> rx;
    uint64_t dropped = 0;
    const SimUsbHostSide* host = nullptr;
};

Controller& controller() {
    static Controller instance;
    return instance;
}

void raise_event(uint32_t event) {
    {
        std::lock_guard<std::mutex> guard(controller().lock);
        controller().events |= event;
    }
    sim_nvic_raise(kOtgHsIrq);
}

const SimUsbHostSide* host_side() {
    std::lock_guard<std::mutex> guard(controller().lock);
    return controller().host;
}

} // namespace

void sim_usb_set_cable(bool connected) {
    if(cable.exchange(connected) == connected) return;
    sim_nvic_raise(kOtgHsIrq);
    /* The host sees the cable too (it sleeps until something on the link changes). */
    const SimUsbHostSide* host = host_side();
    if(host && host->connect_changed) host->connect_changed(sim_usb_soft_connected(), host->context);
}

bool sim_usb_cable(void) {
    return cable;
}

void sim_usb_set_soft_connect(bool connected) {
    const SimUsbHostSide* host = nullptr;
    {
        std::lock_guard<std::mutex> guard(controller().lock);
        if(controller().soft_connected == connected) return;
        controller().soft_connected = connected;
        host = controller().host;
    }
    if(host && host->connect_changed) host->connect_changed(connected, host->context);
}

bool sim_usb_soft_connected(void) {
    std::lock_guard<std::mutex> guard(controller().lock);
    return controller().soft_connected;
}

uint32_t sim_usb_take_events(void) {
    std::lock_guard<std::mutex> guard(controller().lock);
    uint32_t events = controller().events;
    controller().events = 0;
    if(!controller().setups.empty()) events |= SimUsbEventSetup;
    if(!controller().rx.empty()) events |= SimUsbEventRx;
    return events;
}

bool sim_usb_take_setup(uint8_t setup[8]) {
    std::lock_guard<std::mutex> guard(controller().lock);
    if(controller().setups.empty()) return false;
    /* The controller gives no setup of a new enumeration before the reset or detach that went
     * before it has been taken: a device that answered the new setups first and the reset after
     * would take the configuration it just made away again. */
    if(controller().events & kEventsBeforeSetups) return false;
    std::memcpy(setup, controller().setups.front().data(), 8);
    controller().setups.pop_front();
    return true;
}

void sim_usb_control_reply(const uint8_t* data, size_t length) {
    const SimUsbHostSide* host = host_side();
    if(host && host->control_reply) host->control_reply(data, int(length), host->context);
}

void sim_usb_control_stall(void) {
    const SimUsbHostSide* host = host_side();
    if(host && host->control_reply) host->control_reply(nullptr, -1, host->context);
}

size_t sim_usb_receive(uint8_t* frame, size_t capacity) {
    std::lock_guard<std::mutex> guard(controller().lock);
    if(controller().rx.empty()) return 0;
    const std::vector<uint8_t>& next = controller().rx.front();
    size_t length = next.size() < capacity ? next.size() : capacity;
    std::memcpy(frame, next.data(), length);
    controller().rx.pop_front();
    return length;
}

bool sim_usb_can_transmit(size_t length) {
    std::lock_guard<std::mutex> guard(controller().lock);
    return controller().host != nullptr && controller().soft_connected && length > 0;
}

bool sim_usb_transmit(const uint8_t* frame, size_t length) {
    const SimUsbHostSide* host = host_side();
    if(!host || !sim_usb_soft_connected() || length == 0) return false;
    if(host->frame) host->frame(frame, length, host->context);
    return true;
}

void sim_usb_host_attach(const SimUsbHostSide* side) {
    std::lock_guard<std::mutex> guard(controller().lock);
    controller().host = side;
}

void sim_usb_host_bus(uint32_t event) {
    if(event & SimUsbEventDetach) sim_usb_reset_queues();
    if(event & SimUsbEventBusReset) {
        /* A bus reset ends any control transfer: a setup the device has not taken is gone, so
         * no answer to an abandoned request can be taken for one of the next enumeration. */
        std::lock_guard<std::mutex> guard(controller().lock);
        controller().setups.clear();
    }
    raise_event(event & (SimUsbEventBusReset | SimUsbEventSuspend | SimUsbEventResume | SimUsbEventDetach));
}

void sim_usb_host_setup(const uint8_t setup[8]) {
    {
        std::lock_guard<std::mutex> guard(controller().lock);
        std::array<uint8_t, 8> packet{};
        std::memcpy(packet.data(), setup, 8);
        controller().setups.push_back(packet);
    }
    raise_event(SimUsbEventSetup);
}

bool sim_usb_host_send(const uint8_t* frame, size_t length) {
    {
        std::lock_guard<std::mutex> guard(controller().lock);
        if(controller().rx.size() >= kRxQueueFrames) {
            controller().dropped++;
            return false;
        }
        controller().rx.emplace_back(frame, frame + length);
    }
    raise_event(SimUsbEventRx);
    return true;
}

void sim_usb_reset_queues(void) {
    std::lock_guard<std::mutex> guard(controller().lock);
    controller().setups.clear();
    controller().rx.clear();
}

uint64_t sim_usb_dropped_frames(void) {
    std::lock_guard<std::mutex> guard(controller().lock);
    return controller().dropped;
}
