/* The publisher's core: transports, their pending updates, the rate-limited send-out and the
 * heartbeat. */
#include <cstdlib>
#include <cstring>
#include <new>

#include "mivo/core/check.h"
#include "mivo/core/kernel.h"
#include "mivo/core/log.h"
#include "mivo_hal_rtc.h"
#include "state_publisher_i.h"

namespace {

// Holds a mutex until the end of the enclosing block, early returns included; the bare braces
// further down mark where a lock must end before the function does. A failed acquire crashes.
struct MutexGuard {
    explicit MutexGuard(MivoMutex* mutex) : mutex_(mutex) {
        mivo_check(mivo_mutex_acquire(mutex_, MivoWaitForever) == MivoStatusOk);
    }
    ~MutexGuard() { mivo_mutex_release(mutex_); }
    MutexGuard(const MutexGuard&) = delete;
    MutexGuard& operator=(const MutexGuard&) = delete;

private:
    MivoMutex* mutex_;
};

StreamFlag flag_of(StatePublisherTransportClass transport_class) {
    return static_cast<StreamFlag>(1u << transport_class);
}

void transport_drop_pending(Transport* transport) {
    for(size_t i = 0; i < transport->seq_count; ++i) state_update_unref(transport->seq_updates[i]);
    transport->seq_count = 0;
    for(StateUpdate*& update : transport->state_updates) {
        state_update_unref(update);
        update = nullptr;
    }
}

/* Recomputed under the transports mutex whenever a transport comes or goes. */
void update_streamer_outputs(StatePublisher* publisher) {
    for(uint8_t c = 0; c < StatePublisherTransportClassMax; ++c) {
        const auto transport_class = static_cast<StatePublisherTransportClass>(c);
        // The class needs the fastest rate among its transports: with 100 and 40 ms the streamer
        // gets 40. Without a transport, any stays false and interval remains UINT32_MAX.
        uint32_t interval = UINT32_MAX;
        bool any = false;
        for(const Transport& transport : publisher->transports) {
            if(!transport.valid || transport.flags != flag_of(transport_class)) continue;
            any = true;
            if(transport.frame_interval_ms < interval) interval = transport.frame_interval_ms;
        }
        if(publisher->set_streamer_output != nullptr) {
            publisher->set_streamer_output(publisher, transport_class, any, interval);
        }
    }
}

struct SendContext {
    StatePublisher* publisher;
    Transport* transport;
};

/* Everything pending for one transport in one message: inputs first, then one update per kind
 * in kind order. */
bool send_out_for_transport(void* context, bool heartbeat) {
    auto* send = static_cast<SendContext*>(context);
    Transport* transport = send->transport;
    // The references move from the transport into this array, and the pending state is emptied
    // before the callback runs. An update that the callback itself publishes thus lands in an
    // empty queue and is not taken out twice. The size covers a full queue plus every slot.
    std::array<StateUpdate*, STATE_PUBLISHER_SEQ_UPDATES_MAX + STATE_UPDATE_SLOTS> taken;
    size_t count = 0;
    for(size_t i = 0; i < transport->seq_count; ++i) taken[count++] = transport->seq_updates[i];
    transport->seq_count = 0;
    for(StateUpdate*& update : transport->state_updates) {
        if(update == nullptr) continue;
        taken[count++] = update;
        update = nullptr;
    }
    // A heartbeat goes out even without updates; otherwise an idle transport sends nothing and
    // uses none of its budget.
    if(count == 0 && !heartbeat) return false;
    SharedByteArray* message = shared_byte_array_alloc();
    if(state_message_encode(message, state_publisher_timestamp_ms(), taken.data(), count, nullptr)) {
        transport->cb(message, transport->cb_context);
    } else {
        MIVO_LOG_E(STATE_PUBLISHER_TAG, "cannot encode");
    }
    // Drops this function's own reference; a callback that keeps the message past its return must
    // take one with shared_byte_array_ref.
    shared_byte_array_unref(message);
    for(size_t i = 0; i < count; ++i) state_update_unref(taken[i]);
    return true;
}

/* The smallest delay any matching transport's limit asks for. */
uint32_t send_out(StatePublisher* publisher, StreamFlag flags, bool heartbeat) {
    const uint64_t now = state_publisher_now_ms();
    uint32_t delay = RATE_LIMITER_NO_DELAY;
    // Held across all the transport callbacks, so no other thread can delete a transport while its
    // callback runs.
    MutexGuard guard(publisher->transports_mutex);
    for(Transport& transport : publisher->transports) {
        if(!transport.valid || (transport.flags & flags) == 0) continue;
        SendContext context = {publisher, &transport};
        const uint32_t wait =
            rate_limiter_send_if_allowed(&transport.limiter, now, send_out_for_transport, &context, heartbeat);
        // Transports without a wait answer UINT32_MAX, which never wins: 70, 30 and UINT32_MAX
        // give 30.
        if(wait < delay) delay = wait;
    }
    return delay;
}

void restart_rate_limit_timer(StatePublisher* publisher, uint32_t delay_ms) {
    mivo_event_loop_timer_stop(publisher->rate_limit_timer);
    if(delay_ms == RATE_LIMITER_NO_DELAY) return;
    const uint32_t ticks = mivo_ms_to_ticks(delay_ms);
    // Should a delay convert to 0 ticks, the timer still gets one.
    mivo_event_loop_timer_start(publisher->rate_limit_timer, ticks > 0 ? ticks : 1);
}

/* Puts an update into the pending state of every matching transport. */
void publish_update(StatePublisher* publisher, StateUpdate* update, StreamFlag flags) {
    // Takes over the caller's reference: each matching transport adds its own and the last line
    // drops the caller's, so an update that no transport wants is let go there.
    const pb_size_t kind = state_update_kind(update);
    {
        MutexGuard guard(publisher->transports_mutex);
        for(Transport& transport : publisher->transports) {
            if(!transport.valid || (transport.flags & flags) == 0) continue;
            if(kind == STATE_UPDATE_KIND_INPUT) {
                // A full queue is emptied whole, not only of its oldest entry, and then starts
                // again with the new input.
                if(transport.seq_count == STATE_PUBLISHER_SEQ_UPDATES_MAX) {
                    MIVO_LOG_W(STATE_PUBLISHER_TAG, "Sequential updates full, dropping");
                    for(size_t i = 0; i < transport.seq_count; ++i) state_update_unref(transport.seq_updates[i]);
                    transport.seq_count = 0;
                }
                transport.seq_updates[transport.seq_count++] = state_update_ref(update);
            } else {
                const size_t slot = state_update_slot(update);
                // A newer value replaces the one not yet sent, so a transport held back by its
                // limit later sends just the latest of each slot.
                state_update_unref(transport.state_updates[slot]);
                transport.state_updates[slot] = state_update_ref(update);
            }
        }
    }
    state_update_unref(update);
}

/* Takes what other threads scheduled, inputs in order, then the latest of each kind. */
void take_incoming(StatePublisher* publisher) {
    // Only the pointers are moved out under the incoming mutex. Publishing and sending happen
    // after it is released, so other threads that schedule updates do not wait for transport
    // callbacks, and the two mutexes are never held together here.
    std::array<StateUpdate*, STATE_PUBLISHER_SEQ_UPDATES_MAX + STATE_UPDATE_SLOTS> updates;
    std::array<StreamFlag, STATE_PUBLISHER_SEQ_UPDATES_MAX + STATE_UPDATE_SLOTS> flags;
    size_t count = 0;
    {
        MutexGuard guard(publisher->incoming_mutex);
        for(size_t i = 0; i < publisher->incoming_seq_count; ++i) {
            updates[count] = publisher->incoming_seq[i];
            flags[count++] = publisher->incoming_seq_flags[i];
        }
        publisher->incoming_seq_count = 0;
        for(size_t slot = 0; slot < STATE_UPDATE_SLOTS; ++slot) {
            if(publisher->incoming_state[slot] == nullptr) continue;
            updates[count] = publisher->incoming_state[slot];
            flags[count++] = publisher->incoming_state_flags[slot];
            publisher->incoming_state[slot] = nullptr;
            publisher->incoming_state_flags[slot] = 0;
        }
    }
    // The event may arrive after an earlier round already took the update it stood for.
    if(count == 0) return;
    StreamFlag all = 0;
    for(size_t i = 0; i < count; ++i) {
        all |= flags[i];
        publish_update(publisher, updates[i], flags[i]);
    }
    // One send after all updates are in place lets a transport carry the whole batch in one
    // message instead of one for each update.
    restart_rate_limit_timer(publisher, send_out(publisher, all, false));
}

void on_custom_events(uint32_t events, void* context) {
    auto* publisher = static_cast<StatePublisher*>(context);
    if(events & StatePublisherEventIncoming) take_incoming(publisher);
    // Updates kept collecting while the transport was paused; this sends them without waiting for
    // the next change.
    if(events & StatePublisherEventTransportResumed) {
        restart_rate_limit_timer(publisher, send_out(publisher, StreamFlagAll, false));
    }
    if(publisher->sources_on_events != nullptr) publisher->sources_on_events(publisher, events);
}

void on_heartbeat(void* context) {
    auto* publisher = static_cast<StatePublisher*>(context);
    // Budget and pause apply to heartbeats too. The poll comes after the send, so what it
    // publishes is not part of this heartbeat's message.
    restart_rate_limit_timer(publisher, send_out(publisher, StreamFlagAll, true));
    if(publisher->sources_poll != nullptr) publisher->sources_poll(publisher);
}

/* A transport held back by its limit is served when its window ends. */
void on_rate_limit(void* context) {
    auto* publisher = static_cast<StatePublisher*>(context);
    restart_rate_limit_timer(publisher, send_out(publisher, StreamFlagAll, false));
}

// Call with the transports mutex held. The handle is the slot's index, so it is good only until
// the transport is deleted: a free slot crashes here, and a slot taken again belongs to the new
// transport.
Transport* transport_at(StatePublisher* publisher, StatePublisherTransportHandle handle) {
    mivo_check(handle < STATE_PUBLISHER_TRANSPORTS_MAX);
    Transport* transport = &publisher->transports[handle];
    mivo_check(transport->valid);
    return transport;
}

} // namespace

uint64_t state_publisher_now_ms(void) {
    static_assert(sizeof(uint64_t) >= sizeof(uint32_t));
    /* The tick counter wraps after 49 days at 1 kHz: widened here so windows never wrap. */
    static uint32_t last_tick = 0;
    static uint64_t high = 0;
    MIVO_CRITICAL_SECTION();
    const uint32_t tick = mivo_get_tick();
    // A tick below the previous one means one wrap: after 4294967295, a tick of 5 gives
    // 4294967301. The function must run at least once per wrap for this to hold.
    if(tick < last_tick) high += 1ull << 32;
    last_tick = tick;
    return (high | tick) * 1000u / mivo_kernel_get_tick_frequency();
}

uint64_t state_publisher_timestamp_ms(void) {
    // Clock time for the messages; the limits run on state_publisher_now_ms, which does not jump
    // when the clock is set.
    return mivo_hal_rtc_get_timestamp_ms();
}

StatePublisher* state_publisher_alloc(void) {
    void* memory = malloc(sizeof(StatePublisher));
    mivo_check(memory != nullptr);
    auto* publisher = new(memory) StatePublisher();
    publisher->loop = mivo_event_loop_alloc();
    // The allocating thread counts as the publisher's own and must also run the loop, since
    // updates scheduled from it skip the incoming queue and are sent from there.
    publisher->thread_id = mivo_thread_get_current_id();
    publisher->heartbeat_timer =
        mivo_event_loop_timer_alloc(publisher->loop, on_heartbeat, MivoEventLoopTimerTypePeriodic, publisher);
    publisher->rate_limit_timer =
        mivo_event_loop_timer_alloc(publisher->loop, on_rate_limit, MivoEventLoopTimerTypeOnce, publisher);
    // Recursive, so that a transport callback, which runs with this mutex held, can call publisher
    // functions that lock it again on the same thread.
    publisher->transports_mutex = mivo_mutex_alloc(MivoMutexTypeRecursive);
    publisher->incoming_mutex = mivo_mutex_alloc(MivoMutexTypeNormal);
    mivo_event_loop_set_custom_event_callback(publisher->loop, on_custom_events, publisher);
    return publisher;
}

void state_publisher_free(StatePublisher* publisher) {
    // Sources, streamers and transports must be gone first; what is left to release are updates
    // that were scheduled but never taken.
    mivo_check(publisher->sources == nullptr && publisher->streamers[0] == nullptr && publisher->streamers[1] == nullptr);
    for(const Transport& transport : publisher->transports) mivo_check(!transport.valid);
    {
        MutexGuard guard(publisher->incoming_mutex);
        for(size_t i = 0; i < publisher->incoming_seq_count; ++i) state_update_unref(publisher->incoming_seq[i]);
        for(StateUpdate* update : publisher->incoming_state) state_update_unref(update);
    }
    mivo_event_loop_timer_free(publisher->heartbeat_timer);
    mivo_event_loop_timer_free(publisher->rate_limit_timer);
    mivo_event_loop_free(publisher->loop);
    mivo_mutex_free(publisher->transports_mutex);
    mivo_mutex_free(publisher->incoming_mutex);
    publisher->~StatePublisher();
    free(publisher);
}

void state_publisher_run(StatePublisher* publisher) {
    mivo_event_loop_timer_start(publisher->heartbeat_timer, mivo_ms_to_ticks(STATE_PUBLISHER_HEARTBEAT_MS));
    mivo_event_loop_run(publisher->loop);
    mivo_event_loop_timer_stop(publisher->heartbeat_timer);
    mivo_event_loop_timer_stop(publisher->rate_limit_timer);
}

// Takes over the caller's reference on both paths. On the publisher's thread the update goes
// straight to the transports and is sent if their limits allow; any other thread parks it in the
// incoming state and wakes the loop.
void state_publisher_schedule_state_update(StatePublisher* publisher, StateUpdate* update, StreamFlag flags) {
    mivo_check(publisher != nullptr && update != nullptr);
    if(mivo_thread_get_current_id() == publisher->thread_id) {
        publish_update(publisher, update, flags);
        restart_rate_limit_timer(publisher, send_out(publisher, flags, false));
        return;
    }
    const pb_size_t kind = state_update_kind(update);
    {
        MutexGuard guard(publisher->incoming_mutex);
        if(kind == STATE_UPDATE_KIND_INPUT) {
            if(publisher->incoming_seq_count == STATE_PUBLISHER_SEQ_UPDATES_MAX) {
                MIVO_LOG_W(STATE_PUBLISHER_TAG, "Sequential updates full, dropping");
                for(size_t i = 0; i < publisher->incoming_seq_count; ++i) {
                    state_update_unref(publisher->incoming_seq[i]);
                }
                publisher->incoming_seq_count = 0;
            }
            publisher->incoming_seq[publisher->incoming_seq_count] = update;
            publisher->incoming_seq_flags[publisher->incoming_seq_count++] = flags;
        } else {
            /* The latest value of a kind wins; a frame keeps every output it was due for. */
            const size_t slot = state_update_slot(update);
            state_update_unref(publisher->incoming_state[slot]);
            publisher->incoming_state[slot] = update;
            publisher->incoming_state_flags[slot] |= flags;
        }
    }
    mivo_event_loop_set_custom_event(publisher->loop, StatePublisherEventIncoming);
}

// The index of the first free slot becomes the handle; having none left is a crash, not an error
// value.
StatePublisherTransportHandle state_publisher_add_transport(StatePublisher* publisher,
    StatePublisherTransportClass transport_class, uint32_t frame_interval_ms, RateLimiterLimit limit,
    StatePublisherPublishCb callback, void* context) {
    mivo_check(publisher != nullptr && callback != nullptr);
    mivo_check(transport_class < StatePublisherTransportClassMax);
    MutexGuard guard(publisher->transports_mutex);
    for(size_t i = 0; i < publisher->transports.size(); ++i) {
        Transport& transport = publisher->transports[i];
        if(transport.valid) continue;
        transport.valid = true;
        transport.flags = flag_of(transport_class);
        transport.frame_interval_ms = frame_interval_ms;
        rate_limiter_init(&transport.limiter, limit);
        transport.seq_count = 0;
        transport.state_updates.fill(nullptr);
        transport.cb = callback;
        transport.cb_context = context;
        update_streamer_outputs(publisher);
        return static_cast<StatePublisherTransportHandle>(i);
    }
    mivo_crash("No free transport slot");
}

// Called from another thread, this waits for a send in progress, so once it returns the
// transport's callback is no longer called and its context can be released.
void state_publisher_del_transport(StatePublisher* publisher, StatePublisherTransportHandle handle) {
    MutexGuard guard(publisher->transports_mutex);
    Transport* transport = transport_at(publisher, handle);
    transport_drop_pending(transport);
    // Cleared before the recount, so the class drops this transport's interval, or its whole
    // output when this was the last one.
    transport->valid = false;
    update_streamer_outputs(publisher);
}

void state_publisher_set_rate_limit(StatePublisher* publisher, StatePublisherTransportHandle handle,
    RateLimiterLimit limit) {
    MutexGuard guard(publisher->transports_mutex);
    // The running window keeps its start and count: with 3 messages already sent, a new maximum of
    // 2 holds the next one back until the window ends.
    transport_at(publisher, handle)->limiter.limit = limit;
}

void state_publisher_set_paused(StatePublisher* publisher, StatePublisherTransportHandle handle, bool paused) {
    bool resumed = false;
    {
        MutexGuard guard(publisher->transports_mutex);
        Transport* transport = transport_at(publisher, handle);
        resumed = transport->limiter.paused && !paused;
        transport->limiter.paused = paused;
    }
    // The sending is left to the loop, so the callback runs on the publisher's thread and not on
    // the caller's.
    if(resumed) mivo_event_loop_set_custom_event(publisher->loop, StatePublisherEventTransportResumed);
}

// Bypasses the transports and their limits: the message is written to the caller's array, which is
// left empty on failure, and sending it is up to the caller.
bool state_publisher_serialize_error_message(SharedByteArray* out, ZLB_Error_Severity severity,
    ZLB_Error_Cause cause) {
    ZLB_Error_Error error = ZLB_Error_Error_init_zero;
    error.severity = severity;
    error.cause = cause;
    if(state_message_encode(out, state_publisher_timestamp_ms(), nullptr, 0, &error)) return true;
    MIVO_LOG_E(STATE_PUBLISHER_TAG, "cannot encode");
    shared_byte_array_clear(out);
    return false;
}
