/*
 * Keeps the lock, the subscriber list and the value in one object, and changes the value and the
 * list only under the lock. Set copies and notifies in one hold; acquire returns with the lock
 * still held, and the same thread must call release to notify and unlock. Each subscriber points
 * back to its state, so its handle is enough to unsubscribe.
 */
#include "mivo/core/state.h"

#include <cstdlib>
#include <cstring>

#include "mivo/core/channel_lock_i.h"

namespace {

/* A subscriber that touches its own state from its callback ends here instead of hanging. */
constexpr MivoWait kStateLockTimeoutMs = 5000;

} // namespace

struct MivoStateSub {
    MivoState* state;
    MivoStateCallback callback;
    void* context;
    MivoStateSub* prev;
    MivoStateSub* next;
};

/* The value follows the header in the same block. */
struct alignas(std::max_align_t) MivoState {
    MivoMutex* mutex;
    MivoStateSub* head; /* oldest first */
    MivoStateSub* tail;
    size_t item_size;
};

namespace {

// The header's size is a multiple of its maximum alignment, so the value right behind it is
// aligned for ordinary types too.
uint8_t* item_of(MivoState* state) {
    return reinterpret_cast<uint8_t*>(state + 1);
}

void lock(MivoState* state) {
    mivo_channel_lock_take(state->mutex, kStateLockTimeoutMs);
}

void unlock(MivoState* state) {
    mivo_channel_lock_give(state->mutex);
}

// Callbacks get the stored value itself, not a copy, so one that needs it after returning must
// copy it. The next link is read after the callback, so the node must still exist then.
void notify_locked(MivoState* state) {
    const uint8_t* item = item_of(state);
    for(MivoStateSub* sub = state->head; sub; sub = sub->next) sub->callback(item, sub->context);
}

MivoStateSub* append_locked(MivoState* state, MivoStateCallback callback, void* context) {
    auto* sub = static_cast<MivoStateSub*>(calloc(1, sizeof(MivoStateSub)));
    sub->state = state;
    sub->callback = callback;
    sub->context = context;
    sub->prev = state->tail;
    if(state->tail) {
        state->tail->next = sub;
    } else {
        state->head = sub;
    }
    state->tail = sub;
    return sub;
}

} // namespace

MivoState* mivo_state_alloc(size_t item_size) {
    mivo_check(item_size > 0);
    auto* state = static_cast<MivoState*>(calloc(1, sizeof(MivoState) + item_size));
    state->mutex = mivo_mutex_alloc(MivoMutexTypeNormal);
    state->item_size = item_size;
    return state;
}

void mivo_state_free(MivoState* state) {
    mivo_check(state);
    mivo_check(state->head == nullptr);
    mivo_mutex_free(state->mutex);
    free(state);
}

void mivo_state_set(MivoState* state, const void* item) {
    mivo_check(state);
    mivo_check(item);
    lock(state);
    memcpy(item_of(state), item, state->item_size);
    notify_locked(state);
    unlock(state);
}

void mivo_state_get(MivoState* state, void* item_out) {
    mivo_check(state);
    mivo_check(item_out);
    lock(state);
    memcpy(item_out, item_of(state), state->item_size);
    unlock(state);
}

void* mivo_state_acquire(MivoState* state) {
    mivo_check(state);
    lock(state);
    return item_of(state);
}

void mivo_state_release(MivoState* state) {
    mivo_check(state);
    // Checked before notifying, so that a thread without the lock neither runs the callbacks nor
    // gives up another thread's hold.
    MivoThreadId owner = mivo_mutex_get_owner(state->mutex);
    mivo_check(owner != nullptr);
    mivo_check(owner == static_cast<MivoThreadId>(kernel_task_current()));
    notify_locked(state);
    unlock(state);
}

MivoStateSub* mivo_state_subscribe(MivoState* state, MivoStateCallback callback, void* context) {
    mivo_check(state);
    mivo_check(callback);
    lock(state);
    MivoStateSub* sub = append_locked(state, callback, context);
    // Still in the hold that appended the subscriber, so no change can fall between this first
    // value and later notifications.
    callback(item_of(state), context);
    unlock(state);
    return sub;
}

MivoStateSub* mivo_state_get_subscribe(MivoState* state, void* item_out, MivoStateCallback callback,
    void* context) {
    mivo_check(state);
    mivo_check(callback);
    lock(state);
    MivoStateSub* sub = append_locked(state, callback, context);
    // The copy and the append share one hold: an earlier change is in item_out, a later one
    // reaches the callback.
    if(item_out) memcpy(item_out, item_of(state), state->item_size);
    unlock(state);
    return sub;
}

void mivo_state_unsubscribe(MivoStateSub* sub) {
    mivo_check(sub);
    MivoState* state = sub->state;
    // Waits for a notification running on another thread; after the unlinking no walk can reach
    // the node, so it can be freed outside the lock.
    lock(state);
    if(sub->prev) {
        sub->prev->next = sub->next;
    } else {
        state->head = sub->next;
    }
    if(sub->next) {
        sub->next->prev = sub->prev;
    } else {
        state->tail = sub->prev;
    }
    unlock(state);
    free(sub);
}
