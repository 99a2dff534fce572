/* The screen streamer: samples a display's frame buffer on its own thread ("ScreenStreamer"),
 * compresses it with the block run-length code, drops frames that did not change, and hands
 * frames to its callback at the pace each of its three outputs (one per transport class) asks
 * for. */
#pragma once

#include <cstddef>
#include <cstdint>

#include "gui.h"
#include "state_publisher.h"

typedef enum : uint8_t {
    ScreenStreamerPixelFormatR8G8B8 = 0,
    ScreenStreamerPixelFormatL8 = 1,
    ScreenStreamerPixelFormatL4 = 2,
} ScreenStreamerPixelFormat;

typedef enum : uint8_t {
    ScreenStreamerCompressionPlain = 0,
    ScreenStreamerCompressionRLE = 1,
} ScreenStreamerCompression;

typedef struct {
    uint32_t width;
    uint32_t height;
    ScreenStreamerPixelFormat pixel_format;
    ScreenStreamerCompression compression;
    const uint8_t* data;
    size_t data_size;
} ScreenStreamerFrame;

/* On the streamer's thread; `frame` is valid during the call only. `stream_flags` holds one
 * bit per output class that sends it. */
typedef void (*ScreenStreamerFrameCb)(GuiDisplayId display, const ScreenStreamerFrame* frame, StreamFlag stream_flags,
    void* context);

typedef struct ScreenStreamer ScreenStreamer;

/* A streamer of the front or the back display (any other is a crash); its thread is not
 * started. */
ScreenStreamer* screen_streamer_alloc(GuiDisplayId display, Gui* gui, ScreenStreamerFrameCb callback, void* context);
void screen_streamer_start(ScreenStreamer* streamer);
/* Stops the thread (when started) and frees the streamer. */
void screen_streamer_free(ScreenStreamer* streamer);

/* A valid output keeps the smaller interval; either way its next frame is due at once. Never
 * blocks on the streamer. */
void screen_streamer_enable_output(ScreenStreamer* streamer, StatePublisherTransportClass output,
    uint32_t frame_interval_ms);
void screen_streamer_disable_output(ScreenStreamer* streamer, StatePublisherTransportClass output);
