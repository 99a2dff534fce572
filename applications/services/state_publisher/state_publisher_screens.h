/* The publisher's screen streamers: the frames they send become frame updates. */
#pragma once

#include "screen_streamer.h"
#include "state_publisher_i.h"

/* Opens the GUI, creates the front display's streamer and starts it. */
void state_publisher_screens_attach(StatePublisher* publisher);
/* The frame update of one captured frame (its bytes copied). */
StateUpdate* state_update_from_frame(GuiDisplayId display, const ScreenStreamerFrame* frame);
/* The frame callback: schedules the frame for the outputs that send it. */
void state_publisher_on_frame(GuiDisplayId display, const ScreenStreamerFrame* frame, StreamFlag flags, void* context);
