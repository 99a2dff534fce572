/* The single-threaded dispatcher every service and app runs on its own thread.
 *
 * One wake-up serves, in this order: a stop request, one ready subscription, queued timer
 * requests, pending callbacks, custom event bits, then at most one expired timer or else the
 * periodic tick. All callbacks run on the loop's thread.
 *
 * Every function crashes on NULL arguments, and every one except mivo_event_loop_stop and
 * mivo_event_loop_set_custom_event crashes unless called on the loop's own thread. */
#pragma once

#include <cstdint>

#include "mivo/core/base.h"
#include "mivo/core/event_flag.h"
#include "mivo/core/message_queue.h"
#include "mivo/core/semaphore.h"
#include "mivo/core/stream_buffer.h"

typedef struct MivoEventLoop MivoEventLoop;
typedef struct MivoEventLoopTimer MivoEventLoopTimer;

/* A watched object (message queue, stream buffer, semaphore or event flag). */
typedef void* MivoEventLoopObject;

typedef enum : uint32_t {
    MivoEventLoopEventIn = 0x00000001u,  /* the object has data / can be taken */
    MivoEventLoopEventOut = 0x00000002u, /* the object has room / can be given */
    MivoEventLoopEventMask = 0x00000003u,

    /* Call once per notification instead of while the level holds. */
    MivoEventLoopEventFlagEdge = 0x00000004u,
    /* Unsubscribe after the first event. */
    MivoEventLoopEventFlagOnce = 0x00000008u,
    MivoEventLoopEventFlagMask = 0xFFFFFFFCu,
} MivoEventLoopEvent;

constexpr MivoEventLoopEvent operator|(MivoEventLoopEvent a, MivoEventLoopEvent b) {
    return static_cast<MivoEventLoopEvent>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
}
constexpr MivoEventLoopEvent operator&(MivoEventLoopEvent a, MivoEventLoopEvent b) {
    return static_cast<MivoEventLoopEvent>(static_cast<uint32_t>(a) & static_cast<uint32_t>(b));
}

typedef void (*MivoEventLoopEventCallback)(MivoEventLoopObject object, void* context);
typedef void (*MivoEventLoopPendingCallback)(void* context);
typedef void (*MivoEventLoopTickCallback)(void* context);
typedef void (*MivoEventLoopCustomCallback)(uint32_t events, void* context);
typedef void (*MivoEventLoopTimerCallback)(void* context);

typedef enum {
    MivoEventLoopTimerTypeOnce = 0,
    MivoEventLoopTimerTypePeriodic = 1,
} MivoEventLoopTimerType;

/* ---- Loop ---- */

/* On the calling MivoThread (crash otherwise). Installs a signal callback that stops the loop on
 * MivoSignalExit unless the thread already has one. */
MivoEventLoop* mivo_event_loop_alloc(void);

/* pre: stopped, every object unsubscribed and every timer freed (crash otherwise). */
void mivo_event_loop_free(MivoEventLoop* loop);

/* Runs until stopped; may be run again afterwards. */
void mivo_event_loop_run(MivoEventLoop* loop);

/* From any thread or interrupt. */
void mivo_event_loop_stop(MivoEventLoop* loop);

/* Calls `callback` every `interval` ticks (above 0) while no loop timer fires; NULL switches the
 * tick off. */
void mivo_event_loop_tick_set(MivoEventLoop* loop, uint32_t interval, MivoEventLoopTickCallback callback,
    void* context);

/* Runs `callback` on a later pass, oldest first. */
void mivo_event_loop_pend_callback(MivoEventLoop* loop, MivoEventLoopPendingCallback callback, void* context);

/* Receives the bits of mivo_event_loop_set_custom_event; bits already pending are delivered. */
void mivo_event_loop_set_custom_event_callback(MivoEventLoop* loop, MivoEventLoopCustomCallback callback,
    void* context);

/* From any thread or interrupt: ORs `events` into the pending custom bits. */
void mivo_event_loop_set_custom_event(MivoEventLoop* loop, uint32_t events);

/* ---- Subscriptions: one per object per loop, one loop per object direction ---- */

/* `event` is exactly In or Out, optionally with FlagEdge and FlagOnce. */
void mivo_event_loop_subscribe_message_queue(MivoEventLoop* loop, MivoMessageQueue* queue,
    MivoEventLoopEvent event, MivoEventLoopEventCallback callback, void* context);
void mivo_event_loop_subscribe_stream_buffer(MivoEventLoop* loop, MivoStreamBuffer* buffer,
    MivoEventLoopEvent event, MivoEventLoopEventCallback callback, void* context);
void mivo_event_loop_subscribe_semaphore(MivoEventLoop* loop, MivoSemaphore* semaphore,
    MivoEventLoopEvent event, MivoEventLoopEventCallback callback, void* context);
void mivo_event_loop_subscribe_event_flag(MivoEventLoop* loop, MivoEventFlag* flag,
    MivoEventLoopEvent event, MivoEventLoopEventCallback callback, void* context);

/* Crash unless `object` is subscribed in this loop. Safe inside the object's own callback. */
void mivo_event_loop_unsubscribe(MivoEventLoop* loop, MivoEventLoopObject object);

bool mivo_event_loop_is_subscribed(MivoEventLoop* loop, MivoEventLoopObject object);

/* ---- Loop timers: requests take effect when the loop next runs its timer queue ---- */

/* A stopped timer. */
MivoEventLoopTimer* mivo_event_loop_timer_alloc(MivoEventLoop* loop, MivoEventLoopTimerCallback callback,
    MivoEventLoopTimerType type, void* context);
void mivo_event_loop_timer_free(MivoEventLoopTimer* timer);
void mivo_event_loop_timer_start(MivoEventLoopTimer* timer, uint32_t interval);
/* Starts again with the interval in force. */
void mivo_event_loop_timer_restart(MivoEventLoopTimer* timer);
void mivo_event_loop_timer_stop(MivoEventLoopTimer* timer);
/* Ticks until the timer is due, 0 once elapsed. */
uint32_t mivo_event_loop_timer_get_remaining_time(const MivoEventLoopTimer* timer);
/* The interval in force (a queued start changes it when applied). */
uint32_t mivo_event_loop_timer_get_interval(const MivoEventLoopTimer* timer);
/* Whether the timer runs, as of the last applied request. */
bool mivo_event_loop_timer_is_running(const MivoEventLoopTimer* timer);
