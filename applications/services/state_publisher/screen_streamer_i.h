/* The screen streamer's private parts, shared with its tests. */
#pragma once

#include "mivo/core/mutex.h"
#include "mivo/core/thread.h"
#include "screen_streamer.h"

#define SCREEN_STREAMER_BACK_WIDTH 160
#define SCREEN_STREAMER_BACK_HEIGHT 80

typedef struct {
    bool is_valid;
    uint32_t frame_interval_ms;
    uint64_t last_frame_timestamp_ms;
    uint32_t last_hash;
    bool last_frame_skipped;
} ScreenStreamerOutput;

struct ScreenStreamer {
    Gui* gui;
    MivoThread* thread;
    bool started;
    GuiDisplayId display;
    ScreenStreamerOutput outputs[StatePublisherTransportClassMax];
    MivoMutex* mutex; /* guards the outputs */
    ScreenStreamerPixelFormat pixel_format;
    uint32_t width;
    uint32_t height;
    size_t raw_size;
    size_t block_size;
    uint8_t* conversion;
    uint8_t* compression;
    ScreenStreamerFrameCb callback;
    void* context;
};

/* One round's dispatch of `frame` (NULL: none captured) at `now`: calls the callback for the
 * outputs that send it and returns the wait until the next output is due (UINT32_MAX: none). */
uint32_t screen_streamer_dispatch_frame(ScreenStreamer* streamer, const ScreenStreamerFrame* frame, uint64_t now);
uint64_t screen_streamer_now_ms(void);
