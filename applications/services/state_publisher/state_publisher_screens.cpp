/*
 * Connects the screen streamers to the publisher. Attaching allocates and starts one streamer per
 * display, with the publisher as callback context; a captured frame comes back through the frame
 * callback, is translated into a frame update and is scheduled with the flags that came with it.
 * Control runs the other way through a hook in the publisher, which switches one transport class
 * on or off for all its streamers together.
 */
#include "state_publisher_screens.h"

#include "mivo/core/record.h"
#include "screen_streamer.h"

StateUpdate* state_update_from_frame(GuiDisplayId display, const ScreenStreamerFrame* frame) {
    StateUpdate* update = state_update_alloc(ZLB_State_StateUpdate_frame_tag);
    ZLB_Frame_Frame& out = state_update_message(update)->state.frame;
    out.screen = display == GuiDisplayIdFront ? ZLB_Frame_Screen_FRONT : ZLB_Frame_Screen_BACK;
    out.width = frame->width;
    out.height = frame->height;
    out.encoding = frame->compression == ScreenStreamerCompressionRLE ? ZLB_Frame_Encoding_RUN_LENGTH
                                                                      : ZLB_Frame_Encoding_PLAIN;
    switch(frame->pixel_format) {
    case ScreenStreamerPixelFormatR8G8B8: out.pixel_format = ZLB_Frame_PixelFormat_RGB888; break;
    case ScreenStreamerPixelFormatL8: out.pixel_format = ZLB_Frame_PixelFormat_L8; break;
    default: out.pixel_format = ZLB_Frame_PixelFormat_L4; break;
    }
    // Blob 0 takes a copy of the pixels, so the update does not depend on the streamer's buffer
    // after the callback returns.
    state_update_set_bytes(update, 0, &out.data, frame->data, frame->data_size);
    return update;
}

void state_publisher_on_frame(GuiDisplayId display, const ScreenStreamerFrame* frame, StreamFlag flags, void* context) {
    state_publisher_schedule_state_update(static_cast<StatePublisher*>(context), state_update_from_frame(display, frame),
        flags);
}

namespace {

void set_streamer_output(StatePublisher* publisher, StatePublisherTransportClass output, bool enabled,
    uint32_t frame_interval_ms) {
    for(ScreenStreamer* streamer : publisher->streamers) {
        if(enabled) {
            screen_streamer_enable_output(streamer, output, frame_interval_ms);
        } else {
            screen_streamer_disable_output(streamer, output);
        }
    }
}

} // namespace

void state_publisher_screens_attach(StatePublisher* publisher) {
    auto* gui = static_cast<Gui*>(mivo_record_open(GUI_RECORD));
    /* Both displays, so that a client sees the whole device. */
    for(uint8_t display = 0; display < GuiDisplayIdMax; ++display) {
        publisher->streamers[display] =
            screen_streamer_alloc(static_cast<GuiDisplayId>(display), gui, state_publisher_on_frame, publisher);
        screen_streamer_start(publisher->streamers[display]);
    }
    // Set last, because the hook walks the whole streamer array without a null check and needs the
    // entries filled.
    publisher->set_streamer_output = set_streamer_output;
}
