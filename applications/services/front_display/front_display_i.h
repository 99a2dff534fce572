/* The front display service's record and messages. */
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "front_display.h"
#include "mivo/core/api_lock.h"
#include "mivo/core/event_loop.h"
#include "mivo/core/message_queue.h"
#include "mivo/core/pubsub.h"
#include "power.h"

typedef enum : uint8_t {
    FrontDisplayMessageTypeDraw = 0,
    FrontDisplayMessageTypeDrawEnd = 1,
    FrontDisplayMessageTypeBrightness = 2,
    FrontDisplayMessageTypeBlanking = 3,
    FrontDisplayMessageTypeOn = 4,
    FrontDisplayMessageTypeOff = 5,
} FrontDisplayMessageType;

typedef struct {
    MivoApiLock api_lock; /* NULL for requests that are not awaited */
    FrontDisplayMessageType type;
    union {
        const uint8_t* frame;
        uint8_t brightness;
        bool is_blanked;
    };
} FrontDisplayMessage;

/* Events from interrupt context (the transfer's end, the power line) and from the power
 * service's channel travel as custom event bits, never through the request queue: setting a bit
 * cannot fail or block, and one pending bit per kind is all the service needs. */
enum : uint32_t {
    FrontDisplayEventDrawEnd = 1u << 0,
    FrontDisplayEventLineHigh = 1u << 1,
    FrontDisplayEventLineLow = 1u << 2,
    FrontDisplayEventBatteryReady = 1u << 3,
};

struct FrontDisplaySrv {
    Power* power;
    MivoEventLoop* event_loop;
    MivoEventLoopTimer* transition_timer;
    MivoMessageQueue* queue;
    bool enabled;
    bool send_in_progress;
    bool need_update;
    bool is_blanked;
    std::array<uint8_t, FRONT_DISPLAY_FRAME_SIZE> last_frame;
    uint8_t brightness_override;
    uint8_t brightness_current;
    MivoPubSubSubscription* power_subscription;
    /* Line edges count once the line has settled after its set-up, which makes edges of its own. */
    std::atomic<bool> line_armed;
};
