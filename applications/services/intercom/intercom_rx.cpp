/* The receive thread: one DMA reception of a whole frame at a time, then validation and dispatch.
 * Between receptions the port's RTS holds the peer back. */
#include "intercom_i.h"
#include "mivo/core/check.h"
#include "mivo/core/log.h"

namespace {

// Lives on the receive thread's stack while both callbacks keep its address. That works only
// because the thread body never returns.
struct RxContext {
    Intercom* intercom;
    MivoThreadId thread;
};

void on_status(const void* value, void* context) {
    auto* rx = static_cast<RxContext*>(context);
    // A status other than Ok, whoever set it, wakes the thread so that it stops receiving.
    if(*static_cast<const uint8_t*>(value) != IntercomStatusOk) {
        mivo_thread_flags_set(rx->thread, IntercomRxThreadFlagErrorOccurred);
    }
}

void on_rx(MivoHalSerialHandle* handle, MivoHalSerialRxEvent events, void* context) {
    (void)handle;
    if(events & MivoHalSerialRxEventData) {
        mivo_thread_flags_set(static_cast<RxContext*>(context)->thread, IntercomRxThreadFlagFrameReceived);
    }
}

[[noreturn]] void stop_for_good() {
    for(;;) mivo_thread_suspend(mivo_thread_get_current_id());
}

[[noreturn]] void corrupt_frame(Intercom* intercom) {
    // Reported before the slow dump, so the service learns of the error first. No reception is
    // started after this, so rx_frame still holds the bad frame while it is printed.
    intercom_set_status(intercom, IntercomStatusErrorFraming);
    intercom_frame_dump(&intercom->rx_frame);
    stop_for_good();
}

/* False for a meta frame this side cannot make sense of. */
bool process_meta(Intercom* intercom, const IntercomFrame* frame) {
    if(frame->data_size != sizeof(IntercomMetaFrame)) return false;
    const auto* meta = reinterpret_cast<const IntercomMetaFrame*>(frame->data);
    switch(meta->type) {
    case IntercomMetaFrameTypeChannelReady:
        if(meta->channel_id >= IntercomChannelIdMax) return false;
        // Wakes senders waiting in intercom_tx for this channel.
        mivo_event_flag_set(intercom->channels[meta->channel_id].flags, IntercomChannelFlagReady);
        MIVO_LOG_D(INTERCOM_META_TAG, "OTHER side ready: %s",
            intercom_channel_name(IntercomChannelId(meta->channel_id)));
        return true;
    case IntercomMetaFrameTypeHeartbeat: return true;
    default: return false;
    }
}

} // namespace

int32_t intercom_rx_thread(void* context) {
    Intercom* intercom = static_cast<Intercom*>(context);
    RxContext rx = {intercom, mivo_thread_get_current_id()};
    mivo_state_subscribe(intercom->status, on_status, &rx);
    mivo_hal_serial_set_rx_callback(intercom->serial, on_rx, &rx);

    IntercomFrame* frame = &intercom->rx_frame;
    for(;;) {
        // The one buffer is handed to DMA again only after the previous frame's callback has
        // returned, which keeps the callback's data intact.
        mivo_hal_serial_dma_rx_start(intercom->serial, reinterpret_cast<uint8_t*>(frame), sizeof(IntercomFrame));
        uint32_t flags = mivo_thread_flags_wait(IntercomRxThreadFlagFrameReceived | IntercomRxThreadFlagErrorOccurred |
                                                    IntercomRxThreadFlagResume,
            MivoFlagWaitAny, MivoWaitForever);
        mivo_check((flags & MivoFlagError) == 0);
        // Errors are looked at first: when several flags arrive together, a dead link must not be
        // resynchronised or its frame delivered.
        if(flags & IntercomRxThreadFlagErrorOccurred) stop_for_good();
        if(flags & IntercomRxThreadFlagResume) {
            /* Whatever half frame was under way belongs to the peer's previous run. */
            if(!intercom_resync(intercom)) stop_for_good();
            // Skips the frame handling even if FrameReceived came with Resume, and starts a fresh
            // reception at the top.
            continue;
        }

        // Nothing in the frame, not even the channel id, is used before this passes.
        if(!intercom_frame_is_valid(frame)) corrupt_frame(intercom);
        uint8_t channel_id = frame->channel_id;
        if(channel_id < IntercomChannelIdMax) {
            IntercomChannel* channel = &intercom->channels[channel_id];
            // Held across the callback, so open and release wait until it has returned. A slow
            // callback therefore delays them and the next reception alike.
            mivo_mutex_acquire(channel->callback_lock, MivoWaitForever);
            if(channel->callback) {
                channel->callback(frame->data, frame->data_size, channel->context);
            } else {
                MIVO_LOG_W(INTERCOM_CHANNEL_TAG, "Receive callback is NOT set, but other side is sending data");
            }
            mivo_mutex_release(channel->callback_lock);
        } else if(channel_id != IntercomChannelIdMax || !process_meta(intercom, frame)) {
            // Reached for ids above 11, or for a meta frame with a wrong length, type or channel.
            // The CRC matched, yet this is treated as a framing error and ends the link.
            corrupt_frame(intercom);
        }
    }
}
