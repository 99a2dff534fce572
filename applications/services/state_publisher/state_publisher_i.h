/* The state publisher's private parts, shared with its sources, the screen streamer's glue and
 * the tests. */
#pragma once

#include <array>

#include "mivo/core/event_loop.h"
#include "mivo/core/mutex.h"
#include "mivo/core/thread.h"
#include "rate_limiter.h"
#include "state_publisher.h"
#include "state_update.h"

#define STATE_PUBLISHER_TAG "StPubSrv"
#define STATE_PUBLISHER_HEARTBEAT_MS 991
/* Inputs a transport keeps unsent before the oldest are dropped. */
#define STATE_PUBLISHER_SEQ_UPDATES_MAX 128

typedef struct ScreenStreamer ScreenStreamer;
typedef struct StatePublisherSources StatePublisherSources;

/* Work handed to the publisher's thread by other threads: custom-event bits of its loop, so a
 * sender never waits for the publisher (which may itself be waiting for that sender). */
typedef enum : uint32_t {
    StatePublisherEventIncoming = 1u << 0, /* updates wait in the incoming slots */
    StatePublisherEventTransportResumed = 1u << 1,
    StatePublisherEventPower = 1u << 2,
    StatePublisherEventAudio = 1u << 3,
    StatePublisherEventZoltTimer = 1u << 4,
    StatePublisherEventZoltTimerProfiles = 1u << 5,
    StatePublisherEventMatter = 1u << 6,
    StatePublisherEventUpdaterCheck = 1u << 7,
    StatePublisherEventAutoupdate = 1u << 8,
} StatePublisherEvent;

typedef struct {
    bool valid;
    StreamFlag flags;
    uint32_t frame_interval_ms;
    RateLimiter limiter;
    /* Inputs in arrival order. */
    std::array<StateUpdate*, STATE_PUBLISHER_SEQ_UPDATES_MAX> seq_updates;
    size_t seq_count;
    /* The latest pending update of each kind, by slot (state_update_slot). */
    std::array<StateUpdate*, STATE_UPDATE_SLOTS> state_updates;
    StatePublisherPublishCb cb;
    void* cb_context;
} Transport;

struct StatePublisher {
    MivoEventLoop* loop;
    MivoThreadId thread_id;
    ScreenStreamer* streamers[2]; /* front and back; NULL without a GUI (tests) */
    /* Set with the streamers: switches one class's output of every streamer. */
    void (*set_streamer_output)(StatePublisher* publisher, StatePublisherTransportClass output, bool enabled,
        uint32_t frame_interval_ms);
    MivoEventLoopTimer* heartbeat_timer;
    MivoEventLoopTimer* rate_limit_timer;
    MivoMutex* transports_mutex; /* recursive */
    std::array<Transport, STATE_PUBLISHER_TRANSPORTS_MAX> transports;
    /* Updates scheduled from other threads, coalesced until the publisher's thread takes them:
     * the latest of each kind, and the inputs in order. Held only for a copy of pointers. */
    MivoMutex* incoming_mutex;
    std::array<StateUpdate*, STATE_UPDATE_SLOTS> incoming_state;
    std::array<StreamFlag, STATE_UPDATE_SLOTS> incoming_state_flags;
    std::array<StateUpdate*, STATE_PUBLISHER_SEQ_UPDATES_MAX> incoming_seq;
    std::array<StreamFlag, STATE_PUBLISHER_SEQ_UPDATES_MAX> incoming_seq_flags;
    size_t incoming_seq_count;
    StatePublisherSources* sources; /* NULL when built without sources (tests) */
    /* Set by the sources: their work on custom events, and their look for late services. */
    void (*sources_on_events)(StatePublisher* publisher, uint32_t events);
    void (*sources_poll)(StatePublisher* publisher);
};

/* On the calling thread, which becomes the publisher's: loop, timers, mutexes, slots. No
 * sources and no streamer: state_publisher_sources_attach and the streamer glue add them. */
StatePublisher* state_publisher_alloc(void);
/* pre: the loop stopped, no transport left, sources and streamer detached. */
void state_publisher_free(StatePublisher* publisher);
/* Starts the heartbeat and runs the loop until stopped. */
void state_publisher_run(StatePublisher* publisher);

/* Takes ownership of `update`. On the publisher's thread it is handled at once; from any other
 * thread it waits in the incoming slots (never blocking). */
void state_publisher_schedule_state_update(StatePublisher* publisher, StateUpdate* update, StreamFlag flags);

/* Milliseconds of the monotonic clock that paces the transports. */
uint64_t state_publisher_now_ms(void);
/* UNIX time in milliseconds, for the messages' timestamps. */
uint64_t state_publisher_timestamp_ms(void);

/* The sources: subscriptions to the services whose state the stream mirrors. */
StatePublisherSources* state_publisher_sources_attach(StatePublisher* publisher);
/* Work posted by the sources' subscriber callbacks, carried out on the publisher's thread. */
void state_publisher_sources_on_events(StatePublisher* publisher, uint32_t events);
/* Sources whose services start later are attached once their records exist. */
void state_publisher_sources_poll(StatePublisher* publisher);
