/* What the synchronisation objects share with the event loop that watches them. */
#pragma once

#include "mivo/core/event_loop.h"

typedef struct MivoEventLoopItem MivoEventLoopItem;

/* Sits inside every watchable object: the subscription of each direction. */
typedef struct {
    MivoEventLoopItem* item_in;
    MivoEventLoopItem* item_out;
} MivoEventLoopLink;

/* One constant per object type. */
typedef struct {
    MivoEventLoopLink* (*get_link)(MivoEventLoopObject object);
    /* `event` is In or Out: whether that direction is ready. */
    bool (*get_level)(MivoEventLoopObject object, MivoEventLoopEvent event);
} MivoEventLoopContract;

extern const MivoEventLoopContract mivo_message_queue_contract;
extern const MivoEventLoopContract mivo_stream_buffer_contract;
extern const MivoEventLoopContract mivo_semaphore_contract;
extern const MivoEventLoopContract mivo_event_flag_contract;

/* From any thread or interrupt, after the object's state changed: In wakes the In subscription,
 * Out the Out subscription, when there is one. Any other value is a crash. */
void mivo_event_loop_link_notify(MivoEventLoopLink* link, MivoEventLoopEvent event);

/* True while no loop watches either direction: objects may only be freed then. */
static inline bool mivo_event_loop_link_is_empty(const MivoEventLoopLink* link) {
    return link->item_in == nullptr && link->item_out == nullptr;
}
