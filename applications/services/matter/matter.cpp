/* The Matter service's thread: start-up, the link's status and the frames it receives. */
#include <cstdlib>
#include <cstring>

#include "matter_cd.h"
#include "matter_i.h"
#include "mivo/core/check.h"
#include "mivo/core/log.h"
#include "mivo/core/record.h"

namespace {

/* On the intercom's receive thread: queue without waiting, the service thread does the rest. */
void on_channel_rx(const void* data, size_t size, void* context) {
    auto* matter = static_cast<Matter*>(context);
    // The queue's items are fixed at MATTER_FRAME_SIZE and the put below is given no size, so a
    // frame of another length must be turned away here.
    if(size != MATTER_FRAME_SIZE) {
        MIVO_LOG_W(MATTER_TAG, "Ignoring frame of %u bytes", unsigned(size));
        return;
    }
    if(mivo_message_queue_put(matter->rx_queue, data, 0) != MivoStatusOk) {
        MIVO_LOG_W(MATTER_TAG, "Dropping frame");
    }
}

void on_rx_queue(MivoEventLoopObject object, void* context) {
    auto* matter = static_cast<Matter*>(context);
    MatterFrame frame;
    // Takes one frame per call. The zero wait must succeed because the loop calls this for a queue
    // that has something in it; an empty queue here is a broken invariant, not a case to handle.
    mivo_check(mivo_message_queue_get(static_cast<MivoMessageQueue*>(object), &frame, 0) == MivoStatusOk);
    matter_handle_frame(matter, &frame);
}

void on_custom_event(uint32_t events, void* context) {
    auto* matter = static_cast<Matter*>(context);
    // Several bits can arrive in one call. Link-up comes first, so the channel is open before a
    // restart or a request from the same call is handled.
    if(events & MatterCustomEventLinkUp) {
        // The link can report Ok more than once; the channel is opened and the first
        // initialisation run only for the first report.
        if(!matter->backend_started) {
            matter->backend_started = true;
            matter->channel = intercom_channel_open(matter->intercom, IntercomChannelIdMatter, on_channel_rx, matter);
            /* The API is still closed: the slot is free for the service's own request. */
            matter->current = {};
            matter->current.type = MatterApiMessageTypeInitBackend;
            matter_run_request(matter);
        }
    }
    if(events & MatterCustomEventRestart) matter_on_restart(matter);
    if(events & MatterCustomEventRequest) matter_run_request(matter);
}

void on_coprocessor_restart(const void* message, void* context) {
    (void)message;
    auto* matter = static_cast<Matter*>(context);
    // Only raises the event: matter_on_restart then runs on the service thread, which owns the
    // request state, and not inside the publisher's call.
    mivo_event_loop_set_custom_event(matter->event_loop, MatterCustomEventRestart);
}

void on_intercom_status(const void* value, void* context) {
    auto* matter = static_cast<Matter*>(context);
    // Other statuses raise nothing, so losing the link leaves the channel and the current request
    // as they are.
    if(*static_cast<const uint8_t*>(value) == IntercomStatusOk) {
        mivo_event_loop_set_custom_event(matter->event_loop, MatterCustomEventLinkUp);
    }
}

void on_switch_state(const void* value, void* context) {
    (void)context;
    const uint8_t state = *static_cast<const uint8_t*>(value);
    if(state == MatterSwitchStateOn || state == MatterSwitchStateOff) {
        MIVO_LOG_I(MATTER_TAG, "Switch state: %s", state == MatterSwitchStateOn ? "ON" : "OFF");
    }
}

} // namespace

int32_t matter_srv(void* context) {
    (void)context;
    // Zeroed memory gives backend_started its false and leaves the channel unset until the first
    // link-up.
    auto* matter = static_cast<Matter*>(calloc(1, sizeof(Matter)));
    mivo_check(matter != nullptr);
    matter->current.type = MatterApiMessageTypeNone;
    matter->event_loop = mivo_event_loop_alloc();
    matter->response_timer = mivo_event_loop_timer_alloc(matter->event_loop, matter_on_response_timeout,
        MivoEventLoopTimerTypeOnce, matter);
    matter->reboot_timer =
        mivo_event_loop_timer_alloc(matter->event_loop, matter_on_reboot_timer, MivoEventLoopTimerTypeOnce, matter);
    // Starts with a count of 0, which keeps the blocking calls waiting until the first backend
    // initialisation has ended.
    matter->api_semaphore = mivo_semaphore_alloc(1, 0);
    matter->rx_queue = mivo_message_queue_alloc(kMatterRxQueueLength, MATTER_FRAME_SIZE);
    matter->event_pubsub = mivo_pubsub_alloc();
    matter->switch_state = mivo_state_alloc(sizeof(uint8_t));
    matter->intercom = static_cast<Intercom*>(mivo_record_open(INTERCOM_RECORD));
    matter->certification = matter_cd_load_config();
    // The handler, timers and queue are in place before the intercom subscriptions below, whose
    // callbacks raise events on this loop.
    mivo_event_loop_set_custom_event_callback(matter->event_loop, on_custom_event, matter);
    mivo_event_loop_subscribe_message_queue(matter->event_loop, matter->rx_queue, MivoEventLoopEventIn, on_rx_queue,
        matter);
    mivo_state_subscribe(matter->switch_state, on_switch_state, matter);
    mivo_state_subscribe(intercom_get_state(matter->intercom), on_intercom_status, matter);
    mivo_pubsub_subscribe(intercom_get_restart_pubsub(matter->intercom), on_coprocessor_restart, matter);
    // Published once every member that callers can reach is set up, since other threads may use
    // the record from here on.
    mivo_record_create(MATTER_RECORD, matter);
    mivo_event_loop_run(matter->event_loop);
    mivo_crash("MatterSrv returned");
}
