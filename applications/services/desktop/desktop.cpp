/* The desktop's start-up, its requests and the hand-over from the input and loader threads. */
#include "desktop_i.h"

#include "mivo/core/check.h"
#include "mivo/core/log.h"
#include "mivo/core/record.h"
#include "mivo/core/semaphore.h"

// Indexed by switch position, so the rows must keep the order of InputSwitchPosition.
const DesktopDefaultApp desktop_default_apps[InputSwitchPositionMAX] = {
    {"zolt", nullptr},          /* Zolt */
    {"zolt", "custom"},         /* Status */
    {"soft_off", nullptr},      /* Off */
    {"apps_menu", nullptr},     /* Apps */
    {"settings_menu", nullptr}, /* Settings */
};

namespace {

/* On the input thread: hand the position over, unless the running app pinned itself. */
void on_switch_position(const void* value, void* context) {
    auto* desktop = static_cast<Desktop*>(context);
    if(desktop->pin_current_app) return;
    // Waits when the queue is full, so the input thread stalls rather than lose a position.
    mivo_check(mivo_message_queue_put(desktop->input_queue, value, MivoWaitForever) == MivoStatusOk);
}

/* On the loader thread: an app has stopped. */
void on_loader_event(const void* message, void* context) {
    auto* desktop = static_cast<Desktop*>(context);
    if(static_cast<const LoaderEvent*>(message)->type != LoaderEventTypeApplicationStopped) return;
    // The semaphore starts with its only token. Taking it makes room, and that room is the Out
    // event that runs desktop_on_app_stopped on the desktop thread. Another stop waits here until
    // a token is back.
    mivo_check(mivo_semaphore_acquire(desktop->exit_semaphore, MivoWaitForever) == MivoStatusOk);
}

// Builds everything before the event loop runs; what arrives in the meantime waits in the queues.
// Handlers are subscribed before their sources, so early events are kept.
Desktop* desktop_alloc(void) {
    auto* desktop = new Desktop{};
    desktop->event_loop = mivo_event_loop_alloc();
    desktop->exit_semaphore = mivo_semaphore_alloc(1, 1);
    desktop->input_queue = mivo_message_queue_alloc(DESKTOP_INPUT_QUEUE_LENGTH, sizeof(uint8_t));
    // Carries pointers: a queued request belongs to the receiving side, and desktop_queue_request
    // frees it only when the put fails.
    desktop->start_queue = mivo_message_queue_alloc(DESKTOP_START_QUEUE_LENGTH, sizeof(DesktopStartRequest*));
    // InputSwitchPositionMAX is no real position and stands for "not yet known".
    desktop->switch_pos = InputSwitchPositionMAX;
    // Both timers fire once, so each delay needs a new start.
    desktop->switch_timer = mivo_event_loop_timer_alloc(desktop->event_loop, desktop_on_switch_timer,
        MivoEventLoopTimerTypeOnce, desktop);
    desktop->start_timer = mivo_event_loop_timer_alloc(desktop->event_loop, desktop_on_start_timer,
        MivoEventLoopTimerTypeOnce, desktop);
    desktop->error_message = mivo_string_alloc();
    desktop->loader = static_cast<Loader*>(mivo_record_open(LOADER_RECORD));
    desktop_overlay_init(&desktop->overlay, static_cast<Gui*>(mivo_record_open(GUI_RECORD)));

    mivo_event_loop_subscribe_message_queue(desktop->event_loop, desktop->input_queue, MivoEventLoopEventIn,
        desktop_on_switch_positions, desktop);
    mivo_event_loop_subscribe_message_queue(desktop->event_loop, desktop->start_queue, MivoEventLoopEventIn,
        desktop_on_start_requests, desktop);
    mivo_event_loop_subscribe_semaphore(desktop->event_loop, desktop->exit_semaphore, MivoEventLoopEventOut,
        desktop_on_app_stopped, desktop);
    // Subscribed before the start-up app is launched, so that its stop is seen even if it ends at
    // once.
    desktop->loader_subscription = mivo_pubsub_subscribe(loader_get_pubsub(desktop->loader), on_loader_event, desktop);

    // A failure is only logged; the desktop still comes up and follows the switch.
    if(loader_start(desktop->loader, DESKTOP_START_APP, nullptr, nullptr) != LoaderStatusOk) {
        MIVO_LOG_E(DESKTOP_TAG, "Failed to run startup app '%s'", DESKTOP_START_APP);
    }

    desktop->input = static_cast<Input*>(mivo_record_open(INPUT_RECORD));
    desktop->switch_subscription = mivo_state_subscribe(input_get_switch_pos(desktop->input), on_switch_position,
        desktop);
    // Created last, so that whoever opens the record finds a fully built desktop.
    mivo_record_create(DESKTOP_RECORD, desktop);
    return desktop;
}

} // namespace

int32_t desktop_srv(void* context) {
    (void)context;
    Desktop* desktop = desktop_alloc();
    mivo_event_loop_run(desktop->event_loop);
    // The loop is meant to run for good, so coming back from it is treated as fatal.
    mivo_crash("Desktop returned");
}
