/*
 * Drives the matrix from one event loop thread, which alone changes the display's state. Callers
 * post messages to a queue, while interrupts and the power service only set event bits;
 * on_custom_event turns those bits into the same messages, so both paths meet in handle. A drawn
 * frame is copied into last_frame and sent at once if the chain is idle; otherwise need_update
 * marks it and send_if_due sends it after a later message or fade tick. send_in_progress spans the
 * time from arming a transfer to its DrawEnd event.
 */
#include "front_display.h"

#include <algorithm>
#include <cstring>

#include "front_display_driver.h"
#include "front_display_i.h"
#include "front_display_scan.h"
#include "mivo/core/check.h"
#include "mivo/core/kernel.h"
#include "mivo/core/log.h"
#include "mivo/core/record.h"
#include "mivo_hal_display_power.h"

namespace {

constexpr const char* kTag = "FrontDisplaySrv";
constexpr uint32_t kQueueDepth = 8;
constexpr uint32_t kLineSettleMs = 50;
constexpr uint32_t kStartSettleMs = 5;
constexpr uint32_t kFadeTickMs = 16;
// A fade step is the override / 12, rounded down but at least 1: an override of 100 steps by 8 and
// needs 13 ticks (about 208 ms), an override of 5 steps by 1 and needs 5.
constexpr uint32_t kFadeSteps = 12;

/* The level the driver shows: the fade's while blanked, the override otherwise. */
uint8_t front_display_get_brightness(const FrontDisplaySrv* display) {
    return display->is_blanked ? display->brightness_current : display->brightness_override;
}

// The driver encodes the frame before it returns, so last_frame may be overwritten while the
// transfer runs.
void send_last_frame(FrontDisplaySrv* display) {
    display->need_update = false;
    display->send_in_progress = true;
    front_display_driver_send_frame(display->last_frame.data());
}

void send_if_due(FrontDisplaySrv* display) {
    // The driver has a single transfer buffer, so the next frame must wait until the DMA has
    // finished reading the current one.
    if(display->enabled && !display->send_in_progress && display->need_update) send_last_frame(display);
}

void on_transfer_done(void* context) {
    auto* display = static_cast<FrontDisplaySrv*>(context);
    mivo_event_loop_set_custom_event(display->event_loop, FrontDisplayEventDrawEnd);
}

void on_power_line(void* context) {
    auto* display = static_cast<FrontDisplaySrv*>(context);
    if(!display->line_armed.load()) return;
    // One callback serves both edges; the pin's level at this moment tells them apart.
    mivo_event_loop_set_custom_event(display->event_loop,
        mivo_hal_display_power_pin_read() ? FrontDisplayEventLineHigh : FrontDisplayEventLineLow);
}

/* Runs on the power service's thread: only sets a bit. */
void on_power_event(const void* message, void* context) {
    auto* display = static_cast<FrontDisplaySrv*>(context);
    if(static_cast<const PowerEvent*>(message)->type == PowerEventBatteryPresent) {
        mivo_event_loop_set_custom_event(display->event_loop, FrontDisplayEventBatteryReady);
    }
}

// The scan has to run before front_display_driver_start, because the scan's sync interrupt is what
// starts each blank transfer the driver waits for.
void start_display(FrontDisplaySrv* display) {
    front_display_scan_init();
    front_display_driver_init(front_display_get_brightness(display));
    // Set after the driver's init, which clears the callback.
    front_display_driver_set_update_callback(on_transfer_done, display);
    front_display_scan_start();
    front_display_driver_start();
    // The driver returns with its eleventh transfer still armed, and that one completes without a
    // callback. A frame armed over it would take its place, and its DrawEnd would never come.
    mivo_delay_ms(kStartSettleMs);
}

void stop_display(void) {
    // The scan stops first, since its sync interrupt enables the DMA channel that the driver is
    // about to free.
    front_display_scan_deinit();
    front_display_driver_deinit();
}

void turn_on(FrontDisplaySrv* display) {
    if(display->enabled) return;
    /* A power cycle of the LED supply, without seeing our own pulse as a line event. */
    mivo_hal_display_power_pin_interrupt_disable();
    mivo_hal_display_power_disable();
    mivo_delay_ms(kLineSettleMs);
    mivo_hal_display_power_enable();
    mivo_delay_ms(kLineSettleMs);
    mivo_hal_display_power_pin_interrupt_enable();
    start_display(display);
    display->enabled = true;
    // The caller's send_if_due then sends last_frame again, so the picture returns without a new
    // draw; before the first draw it is all black.
    display->need_update = true;
}

void turn_off(FrontDisplaySrv* display) {
    /* Only a running display has a driver and scan to stop. */
    if(!display->enabled) return;
    stop_display();
    display->enabled = false;
    // A transfer cut off here reports no end. Left set, the flag would block every send after the
    // next turn_on.
    display->send_in_progress = false;
}

void on_fade_tick(void* context) {
    auto* display = static_cast<FrontDisplaySrv*>(context);
    uint8_t target = display->is_blanked ? 0 : display->brightness_override;
    bool done = display->is_blanked ? display->brightness_current == 0
                                    : display->brightness_current >= display->brightness_override;
    if(done) {
        mivo_event_loop_timer_stop(display->transition_timer);
        return;
    }
    int step = std::max(1, display->brightness_override / int(kFadeSteps));
    // Computed as int so that a step below 0 can be clamped: from 100 in steps of 8 the level
    // reaches 4, then -4, which becomes 0.
    int level = display->brightness_current + (display->is_blanked ? -step : step);
    /* The last step lands on the target: no overshoot past the override, no wrap below 0. */
    level = display->is_blanked ? std::max(level, int(target)) : std::min(level, int(target));
    display->brightness_current = uint8_t(level);
    front_display_driver_set_brightness(display->brightness_current);
    // Brightness enters through the gamma table while a frame is encoded, so the same frame must
    // be sent again to show the new level.
    display->need_update = true;
    send_if_due(display);
}

void set_blanking(FrontDisplaySrv* display, bool blanked) {
    if(blanked == display->is_blanked) return;
    display->is_blanked = blanked;
    /* A running fade turns round from where it is. */
    if(mivo_event_loop_timer_is_running(display->transition_timer)) return;
    // brightness_current may be stale after a brightness change, so a fade out starts from the
    // override: at 40 it goes 40, 37, 34 and on down.
    display->brightness_current = blanked ? display->brightness_override : 0;
    mivo_event_loop_timer_start(display->transition_timer, kFadeTickMs);
}

void handle(FrontDisplaySrv* display, const FrontDisplayMessage& message) {
    switch(message.type) {
    case FrontDisplayMessageTypeDraw:
        // last_frame keeps the picture from before blanking, which is the one that fades back in.
        if(display->is_blanked) break;
        // The caller's buffer is valid only until on_queue releases the lock, so the frame is
        // copied here even when it cannot be sent yet. A newer draw overwrites one still waiting.
        memcpy(display->last_frame.data(), message.frame, FRONT_DISPLAY_FRAME_SIZE);
        if(display->enabled && !display->send_in_progress) {
            send_last_frame(display);
        } else {
            display->need_update = true;
        }
        break;
    case FrontDisplayMessageTypeDrawEnd: display->send_in_progress = false; break;
    case FrontDisplayMessageTypeBrightness:
        display->brightness_override = std::min(message.brightness, FrontDisplayBrightnessMax);
        // While blanked this passes the fade's level, so a new override does not light a dark
        // matrix.
        if(display->enabled) front_display_driver_set_brightness(front_display_get_brightness(display));
        display->need_update = true;
        break;
    case FrontDisplayMessageTypeBlanking: set_blanking(display, message.is_blanked); break;
    case FrontDisplayMessageTypeOn: turn_on(display); break;
    case FrontDisplayMessageTypeOff: turn_off(display); break;
    }
}

void on_queue(MivoEventLoopObject, void* context) {
    auto* display = static_cast<FrontDisplaySrv*>(context);
    FrontDisplayMessage message;
    while(mivo_message_queue_get(display->queue, &message, 0) == MivoStatusOk) {
        handle(display, message);
        // Released only after handle has copied or dropped the frame; front_display_draw is
        // waiting on this lock.
        if(message.api_lock) mivo_api_lock_unlock(message.api_lock);
        send_if_due(display);
    }
}

void on_custom_event(uint32_t events, void* context) {
    auto* display = static_cast<FrontDisplaySrv*>(context);
    auto act = [display](FrontDisplayMessageType type) {
        FrontDisplayMessage message = {};
        message.type = type;
        handle(display, message);
        send_if_due(display);
    };
    if(events & FrontDisplayEventDrawEnd) act(FrontDisplayMessageTypeDrawEnd);
    // Low is handled before high: if both bits are pending the display goes off and then on again,
    // provided the pin still reads high.
    if(events & FrontDisplayEventLineLow) act(FrontDisplayMessageTypeOff);
    /* A release that a later pull already undid is not acted on. */
    if((events & FrontDisplayEventLineHigh) && mivo_hal_display_power_pin_read()) act(FrontDisplayMessageTypeOn);
    // Does nothing if the display already runs, for instance when the battery was also found ready
    // during set-up.
    if(events & FrontDisplayEventBatteryReady) act(FrontDisplayMessageTypeOn);
}

// Waits without limit for room, so the service's own thread, the only one that empties the queue,
// must not call it.
void post(FrontDisplaySrv* display, const FrontDisplayMessage& message) {
    mivo_check(display != nullptr);
    mivo_check(mivo_message_queue_put(display->queue, &message, MivoWaitForever) == MivoStatusOk);
}

FrontDisplaySrv* front_display_alloc(void) {
    auto* display = new FrontDisplaySrv{};
    display->brightness_override = FrontDisplayBrightnessMax;
    display->event_loop = mivo_event_loop_alloc();
    display->transition_timer = mivo_event_loop_timer_alloc(
        display->event_loop, on_fade_tick, MivoEventLoopTimerTypePeriodic, display);
    display->queue = mivo_message_queue_alloc(kQueueDepth, sizeof(FrontDisplayMessage));
    mivo_event_loop_subscribe_message_queue(display->event_loop, display->queue, MivoEventLoopEventIn, on_queue, display);
    mivo_event_loop_set_custom_event_callback(display->event_loop, on_custom_event, display);

    display->power = static_cast<Power*>(mivo_record_open(RECORD_POWER));
    mivo_hal_display_power_pin_init();
    mivo_hal_display_power_enable();
    mivo_hal_display_power_pin_attach_callback(on_power_line, display);
    mivo_hal_display_power_pin_interrupt_enable();
    mivo_delay_ms(kLineSettleMs);
    display->line_armed.store(true);

    /* Subscribed before asking, so a battery that turns up in between is not missed. */
    display->power_subscription = mivo_pubsub_subscribe(power_get_pubsub(display->power), on_power_event, display);
    if(power_is_battery_ready(display->power)) {
        // The supply was enabled and given time to settle above, so the power cycle in turn_on is
        // not needed.
        start_display(display);
        display->enabled = true;
    } else {
        MIVO_LOG_I(kTag, "Battery not ready, display stays off");
    }
    // Published last, so whoever opens the record finds the queue and event loop ready.
    mivo_record_create(FRONT_DISPLAY_RECORD, display);
    return display;
}

} // namespace

int32_t front_display_srv(void* context) {
    (void)context;
    FrontDisplaySrv* display = front_display_alloc();
    MIVO_LOG_I(kTag, "Front Display Service started");
    mivo_event_loop_run(display->event_loop);
    mivo_crash("FrontDisplaySrv returned");
}

void front_display_draw(FrontDisplaySrv* display, const uint8_t* frame) {
    mivo_check(display != nullptr && frame != nullptr);
    FrontDisplayMessage message = {};
    message.api_lock = mivo_api_lock_alloc_locked();
    message.type = FrontDisplayMessageTypeDraw;
    message.frame = frame;
    post(display, message);
    // The wait also covers messages queued earlier; behind a turn_on it lasts at least the two 50
    // ms supply delays.
    mivo_api_lock_wait_unlock_and_free(message.api_lock);
}

void front_display_set_brightness(FrontDisplaySrv* display, FrontDisplayBrightness brightness) {
    FrontDisplayMessage message = {};
    // The zeroed message leaves api_lock null, so on_queue has nothing to unlock and nobody waits.
    message.type = FrontDisplayMessageTypeBrightness;
    message.brightness = brightness.val;
    post(display, message);
}

void front_display_set_blanked(FrontDisplaySrv* display, bool blanked) {
    FrontDisplayMessage message = {};
    message.type = FrontDisplayMessageTypeBlanking;
    message.is_blanked = blanked;
    post(display, message);
}
