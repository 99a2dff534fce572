/* MivoState: an observable value of fixed size.
 *
 * Every change is pushed to the subscribers, oldest first, on the changing thread under the
 * state's non-recursive lock; a new subscriber gets the current value. A subscriber must not get,
 * set, acquire or unsubscribe the same state from its callback. The lock is taken with a limit of
 * 5000 ms; not getting it in time is a crash (a subscriber that broke this rule). */
#pragma once

#include <cstddef>

typedef struct MivoState MivoState;
/* The subscriber's handle. */
typedef struct MivoStateSub MivoStateSub;

typedef void (*MivoStateCallback)(const void* value, void* context);

/* A state of `item_size` bytes, all zero. pre: item_size > 0. */
MivoState* mivo_state_alloc(size_t item_size);
/* pre: no subscriber left. States of services live for ever; this is for owners that end. */
void mivo_state_free(MivoState* state);

/* Copies item_size bytes in and notifies every subscriber. */
void mivo_state_set(MivoState* state, const void* item);
/* Copies the value out. pre: item_out not NULL. */
void mivo_state_get(MivoState* state, void* item_out);

/* Returns the stored value with the lock held, for a change in place; mivo_state_release
 * notifies the subscribers and unlocks. pre for release: the caller holds the lock. */
void* mivo_state_acquire(MivoState* state);
void mivo_state_release(MivoState* state);

/* Appends a subscriber and calls it once with the current value. pre: callback not NULL. */
MivoStateSub* mivo_state_subscribe(MivoState* state, MivoStateCallback callback, void* context);
/* Appends a subscriber and copies the current value to item_out (when not NULL) instead of
 * calling it. */
MivoStateSub* mivo_state_get_subscribe(MivoState* state, void* item_out, MivoStateCallback callback,
    void* context);
/* Unlinks and frees the subscriber. */
void mivo_state_unsubscribe(MivoStateSub* sub);
