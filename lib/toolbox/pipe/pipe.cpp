/*
 * Connects two sides through two crossed stream buffers and one shared block that tells whether
 * the pipe still holds. Each semaphore starts with one token, and taking both marks the break and
 * wakes the event loops watching them. Sending and receiving wait in short steps and look at that
 * state in between. For callbacks a side is attached to a loop first, then given its callbacks,
 * and detached again before it is freed. The sides are freed separately, and the last one takes
 * the buffers and the shared block with it.
 */
#include "toolbox/pipe/pipe.h"

#include <atomic>
#include <cstdlib>
#include <new>

#include "mivo/core/check.h"
#include "mivo/core/mutex.h"
#include "mivo/core/semaphore.h"
#include "mivo/core/stream_buffer.h"
#include "mivo/core/thread.h"

namespace {

/* How long one blocking attempt waits before the pipe's state is looked at again. */
constexpr MivoWait kStateCheckPeriod = 100;

/* One per pipe. Each side watches its own semaphore for "broken" (Alice the first, Bob the
 * second), because an event loop link holds one subscriber per direction; both are taken when
 * the pipe breaks. */
struct PipeShared {
    // Count 1 while the pipe is open, 0 once it is broken. pipe_state reads this one for both
    // roles.
    MivoSemaphore* instance_count;
    MivoSemaphore* bobs_instance_count;
    // Held in pipe_free around the break and the countdown of sides_alive, so just one of the two
    // calls sees it reach zero.
    MivoMutex* state_transition;
    // Set by pipe_close and not cleared again.
    std::atomic<bool> force_broken;
    int sides_alive;
};

/* Enforces the one-writer (one-reader) rule: the thread inside a send (receive) of a side. */
class SideUser {
public:
    explicit SideUser(std::atomic<MivoThreadId>& slot) : slot_(slot) {
        MivoThreadId self = mivo_thread_get_current_id();
        MivoThreadId expected = nullptr;
        // On failure the exchange stores the slot's present holder in `expected`, which is what
        // the check below compares.
        if(slot_.compare_exchange_strong(expected, self)) {
            owns_ = true;
        } else {
            /* Only another thread is a second writer (reader). */
            mivo_check(expected == self);
        }
    }
    ~SideUser() {
        // A nested call on the same thread did not claim the slot and must leave it alone, or the
        // outer call would lose its claim while still running.
        if(owns_) slot_.store(nullptr);
    }
    SideUser(const SideUser&) = delete;
    SideUser& operator=(const SideUser&) = delete;

private:
    std::atomic<MivoThreadId>& slot_;
    bool owns_ = false;
};

} // namespace

struct PipeSide {
    PipeRole role;
    PipeShared* shared;
    MivoStreamBuffer* sending;   /* the other side's receive buffer */
    MivoStreamBuffer* receiving; /* this side's receive buffer */
    MivoEventLoop* event_loop;   /* NULL when not attached */
    // One context for all three callbacks.
    void* callback_context;
    PipeSideDataArrivedCallback on_data_arrived;
    PipeSideSpaceFreedCallback on_space_freed;
    PipeSideBrokenCallback on_pipe_broken;
    MivoWait state_check_period;
    // The thread now inside pipe_send on this side, NULL when there is none; `receiver` is the
    // same for pipe_receive.
    std::atomic<MivoThreadId> sender;
    std::atomic<MivoThreadId> receiver;
};

namespace {

MivoSemaphore* own_semaphore(PipeSide* side) {
    return side->role == PipeRoleAlice ? side->shared->instance_count : side->shared->bobs_instance_count;
}

/* Taking a semaphore that is already taken fails harmlessly: the pipe is broken either way. */
void break_pipe(PipeShared* shared) {
    // A zero wait, so breaking a pipe never blocks on its semaphores.
    mivo_semaphore_acquire(shared->instance_count, 0);
    mivo_semaphore_acquire(shared->bobs_instance_count, 0);
}

PipeSide* side_alloc(PipeRole role, PipeShared* shared, MivoStreamBuffer* sending, MivoStreamBuffer* receiving) {
    // The zeroed memory leaves the side unattached and without callbacks. The atomics are
    // constructed in place below, because calloc runs no constructors.
    auto* side = static_cast<PipeSide*>(calloc(1, sizeof(PipeSide)));
    side->role = role;
    side->shared = shared;
    side->sending = sending;
    side->receiving = receiving;
    side->state_check_period = kStateCheckPeriod;
    new(&side->sender) std::atomic<MivoThreadId>(nullptr);
    new(&side->receiver) std::atomic<MivoThreadId>(nullptr);
    return side;
}

// The setters add the direction (In or Out) themselves, so a caller passing one is refused, as is
// any flag besides Edge and Once.
void check_flags_only(MivoEventLoopEvent event) {
    mivo_check((event & MivoEventLoopEventMask) == 0);
    mivo_check((static_cast<uint32_t>(event) &
                   ~static_cast<uint32_t>(MivoEventLoopEventFlagEdge | MivoEventLoopEventFlagOnce)) == 0);
}

void on_receiving_ready(MivoEventLoopObject object, void* context) {
    auto* side = static_cast<PipeSide*>(context);
    if(side->on_data_arrived) side->on_data_arrived(side, side->callback_context);
}

void on_sending_ready(MivoEventLoopObject object, void* context) {
    auto* side = static_cast<PipeSide*>(context);
    if(side->on_space_freed) side->on_space_freed(side, side->callback_context);
}

// The loop reports Out on a semaphore when a token could be given back, that is, once break_pipe
// has taken it.
void on_semaphore_taken(MivoEventLoopObject object, void* context) {
    auto* side = static_cast<PipeSide*>(context);
    if(side->on_pipe_broken) side->on_pipe_broken(side, side->callback_context);
}

/* Asks the loop rather than the stored callback: a FlagOnce subscription ends by itself. */
void unsubscribe(PipeSide* side, void* object) {
    if(mivo_event_loop_is_subscribed(side->event_loop, object)) {
        mivo_event_loop_unsubscribe(side->event_loop, object);
    }
}

// The sent count is not passed on: output written after the break is dropped without a word to the
// writer.
void pipe_stdout_callback(const char* data, size_t size, void* context) {
    pipe_send(static_cast<PipeSide*>(context), data, size);
}

size_t pipe_stdin_callback(char* buffer, size_t size, MivoWait timeout, void* context) {
    (void)timeout;
    return pipe_receive(static_cast<PipeSide*>(context), buffer, size);
}

} // namespace

PipeSideBundle pipe_alloc(size_t capacity, size_t trigger_level) {
    PipeSideReceiveSettings settings = {capacity, trigger_level};
    return pipe_alloc_ex(settings, settings);
}

PipeSideBundle pipe_alloc_ex(PipeSideReceiveSettings alice, PipeSideReceiveSettings bob) {
    auto* shared = static_cast<PipeShared*>(calloc(1, sizeof(PipeShared)));
    shared->instance_count = mivo_semaphore_alloc(1, 1);
    shared->bobs_instance_count = mivo_semaphore_alloc(1, 1);
    shared->state_transition = mivo_mutex_alloc(MivoMutexTypeNormal);
    new(&shared->force_broken) std::atomic<bool>(false);
    shared->sides_alive = 2;

    // Each buffer is named after the side that reads it. The sides get them crossed: Bob's buffer
    // is what Alice sends into, and the other way round.
    MivoStreamBuffer* alice_receives = mivo_stream_buffer_alloc(alice.capacity, alice.trigger_level);
    MivoStreamBuffer* bob_receives = mivo_stream_buffer_alloc(bob.capacity, bob.trigger_level);
    return {
        side_alloc(PipeRoleAlice, shared, bob_receives, alice_receives),
        side_alloc(PipeRoleBob, shared, alice_receives, bob_receives),
    };
}

void pipe_free(PipeSide* pipe) {
    mivo_check(pipe);
    // The loop's subscriptions carry the side as their context, so freeing an attached side would
    // leave them pointing at freed memory.
    mivo_check(pipe->event_loop == nullptr);
    PipeShared* shared = pipe->shared;

    mivo_check(mivo_mutex_acquire(shared->state_transition, MivoWaitForever) == MivoStatusOk);
    // Broken before this side goes, so the other side's blocked send or receive comes to an end
    // and its broken callback can fire.
    break_pipe(shared);
    bool last = --shared->sides_alive == 0;
    // Released before the branch below, which frees the mutex itself.
    mivo_check(mivo_mutex_release(shared->state_transition) == MivoStatusOk);

    if(last) {
        /* Both sides are gone: nobody else can reach the shared part any more. */
        mivo_stream_buffer_free(pipe->sending);
        // This side's two buffers are the pipe's only two, so the last side can free both without
        // the other's record, which is already gone.
        mivo_stream_buffer_free(pipe->receiving);
        mivo_semaphore_free(shared->instance_count);
        mivo_semaphore_free(shared->bobs_instance_count);
        mivo_mutex_free(shared->state_transition);
        free(shared);
    }
    free(pipe);
}

// Leaves sides_alive as it is, so both sides still need their pipe_free.
void pipe_close(PipeSide* pipe) {
    mivo_check(pipe);
    // Stored before the semaphores are taken, so a thread woken by the break already finds the
    // pipe broken.
    pipe->shared->force_broken.store(true);
    break_pipe(pipe->shared);
}

PipeRole pipe_role(PipeSide* pipe) {
    mivo_check(pipe);
    return pipe->role;
}

// One semaphore answers for both sides, because break_pipe takes the two together.
PipeState pipe_state(PipeSide* pipe) {
    mivo_check(pipe);
    if(pipe->shared->force_broken.load()) return PipeStateBroken;
    return mivo_semaphore_get_count(pipe->shared->instance_count) == 0 ? PipeStateBroken : PipeStateOpen;
}

size_t pipe_send(PipeSide* pipe, const void* data, size_t length) {
    mivo_check(pipe);
    mivo_check(data || length == 0);
    SideUser user(pipe->sender);
    const auto* bytes = static_cast<const uint8_t*>(data);
    size_t sent = 0;
    /* Nobody will ever read what is sent into a broken pipe. */
    while(sent < length && pipe_state(pipe) == PipeStateOpen) {
        // One attempt may place only a part, or nothing when the time runs out; `sent` is both the
        // count and the offset for the next try. With 200 bytes to send and 64 taken, the next
        // attempt starts at byte 64 with 136 left.
        sent += mivo_stream_buffer_send(pipe->sending, bytes + sent, length - sent, pipe->state_check_period);
    }
    return sent;
}

size_t pipe_receive(PipeSide* pipe, void* data, size_t length) {
    mivo_check(pipe);
    mivo_check(data || length == 0);
    SideUser user(pipe->receiver);
    auto* bytes = static_cast<uint8_t*>(data);
    size_t received = 0;
    // The state is not part of this condition, unlike in pipe_send, so a broken pipe is still
    // drained. Asked for 10 bytes with 4 waiting in a broken pipe, the first pass gets 4, the
    // second none, and 4 is returned.
    while(received < length) {
        size_t got = mivo_stream_buffer_receive(pipe->receiving, bytes + received, length - received,
            pipe->state_check_period);
        received += got;
        /* What arrived before the break is still delivered. */
        if(got == 0 && pipe_state(pipe) == PipeStateBroken &&
            mivo_stream_buffer_bytes_available(pipe->receiving) == 0) {
            // An empty attempt alone is not the end: bytes may have come in after it and before
            // the break, so the buffer is looked at once more, after the state.
            break;
        }
    }
    return received;
}

size_t pipe_bytes_available(PipeSide* pipe) {
    mivo_check(pipe);
    return mivo_stream_buffer_bytes_available(pipe->receiving);
}

size_t pipe_spaces_available(PipeSide* pipe) {
    mivo_check(pipe);
    return mivo_stream_buffer_spaces_available(pipe->sending);
}

// The callbacks hold the bare side pointer, so the side has to outlive the thread's use of its
// stdin and stdout.
void pipe_install_as_stdio(PipeSide* pipe) {
    mivo_check(pipe);
    mivo_thread_set_stdout_callback(pipe_stdout_callback, pipe);
    mivo_thread_set_stdin_callback(pipe_stdin_callback, pipe);
}

void pipe_attach_to_event_loop(PipeSide* pipe, MivoEventLoop* loop) {
    mivo_check(pipe);
    mivo_check(loop);
    mivo_check(pipe->event_loop == nullptr);
    // Only remembers the loop; subscriptions are made when a callback is set.
    pipe->event_loop = loop;
}

void pipe_detach_from_event_loop(PipeSide* pipe) {
    mivo_check(pipe);
    mivo_check(pipe->event_loop);
    // All three come off while event_loop is still set, since unsubscribe reaches the loop through
    // it. The callback context is kept for a later attach.
    unsubscribe(pipe, pipe->receiving);
    unsubscribe(pipe, pipe->sending);
    unsubscribe(pipe, own_semaphore(pipe));
    pipe->on_data_arrived = nullptr;
    pipe->on_space_freed = nullptr;
    pipe->on_pipe_broken = nullptr;
    pipe->event_loop = nullptr;
}

// Needs no attached loop, and takes effect for callbacks already set, because the context is read
// at the moment of each call.
void pipe_set_callback_context(PipeSide* pipe, void* context) {
    mivo_check(pipe);
    pipe->callback_context = context;
}

void pipe_set_data_arrived_callback(PipeSide* pipe, PipeSideDataArrivedCallback callback,
    MivoEventLoopEvent event) {
    mivo_check(pipe);
    mivo_check(pipe->event_loop);
    check_flags_only(event);
    // The old subscription goes first, since the buffer's link has room for one subscriber per
    // direction. With a NULL callback the work ends there.
    unsubscribe(pipe, pipe->receiving);
    pipe->on_data_arrived = callback;
    if(callback) {
        mivo_event_loop_subscribe_stream_buffer(pipe->event_loop, pipe->receiving,
            MivoEventLoopEventIn | event, on_receiving_ready, pipe);
    }
}

// Watches the buffer this side sends into, which is also the one the other side watches for
// arriving data. The two do not collide, as one subscribes to Out and the other to In.
void pipe_set_space_freed_callback(PipeSide* pipe, PipeSideSpaceFreedCallback callback,
    MivoEventLoopEvent event) {
    mivo_check(pipe);
    mivo_check(pipe->event_loop);
    check_flags_only(event);
    unsubscribe(pipe, pipe->sending);
    pipe->on_space_freed = callback;
    if(callback) {
        mivo_event_loop_subscribe_stream_buffer(pipe->event_loop, pipe->sending,
            MivoEventLoopEventOut | event, on_sending_ready, pipe);
    }
}

void pipe_set_broken_callback(PipeSide* pipe, PipeSideBrokenCallback callback, MivoEventLoopEvent event) {
    mivo_check(pipe);
    mivo_check(pipe->event_loop);
    check_flags_only(event);
    unsubscribe(pipe, own_semaphore(pipe));
    // Stored before subscribing, so the handler finds the new callback whenever the event comes.
    // On a pipe that is already broken, a level-triggered subscription has its condition met from
    // the start.
    pipe->on_pipe_broken = callback;
    if(callback) {
        mivo_event_loop_subscribe_semaphore(pipe->event_loop, own_semaphore(pipe),
            MivoEventLoopEventOut | event, on_semaphore_taken, pipe);
    }
}
