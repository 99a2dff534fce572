/* The back display service's record and its loop's events. */
#pragma once

#include "back_display.h"
#include "back_display_pack.h"
#include "mivo/core/event_loop.h"
#include "mivo/core/mutex.h"

typedef enum : uint32_t {
    BackDisplayEventDraw = 1,
    BackDisplayEventTearing = 2,
    BackDisplayEventUpdateContrast = 4,
    BackDisplayEventUpdateSleep = 16,
} BackDisplayEvent;

struct BackDisplaySrv {
    MivoEventLoop* event_loop;
    uint8_t buffers[2][BACK_DISPLAY_PANEL_BUFFER_SIZE];
    MivoMutex* buffers_mutex;
    /* Only the service thread swaps them, under the buffers mutex. */
    uint8_t* send_buffer;
    uint8_t* draw_buffer;
    /* The draw buffer holds a frame packed since the last swap (under the buffers mutex): a swap
     * without one would put an older frame back in front of the newest. */
    bool draw_buffer_fresh;
    /* The send buffer holds a frame not yet written to the panel (service thread only). */
    bool dirty;
    MivoMutex* property_mutex;
    uint8_t contrast;
    uint32_t sleep_holders;
};
