/* A pending update of the state stream: one ZLB_State_StateUpdate, built once and shared by
 * reference between every transport it is pending for, with the bytes it owns (a JSON text, a
 * frame). The count is atomic; the last reference frees the update and its bytes. */
#pragma once

#include <cstddef>
#include <cstdint>

#include "shared_byte_array.h"
#include "zlb_state.pb.h"

/* The update kinds are the tags of StateUpdate's members, 1 to 15. */
#define STATE_UPDATE_KIND_MAX 15
#define STATE_UPDATE_KIND_INPUT ZLB_State_StateUpdate_input_tag
#define STATE_UPDATE_BLOBS_MAX 2
/* Pending slots: one per kind (by its tag), and one more for frames of the back display, so
 * that the two displays' latest frames never replace each other. */
#define STATE_UPDATE_SLOTS (STATE_UPDATE_KIND_MAX + 2)
#define STATE_UPDATE_SLOT_BACK_FRAME (STATE_UPDATE_KIND_MAX + 1)

typedef struct StateUpdate StateUpdate;

/* A new update of `kind` (its member zeroed), with one reference. pre: 1 <= kind <= 15. */
StateUpdate* state_update_alloc(pb_size_t kind);
StateUpdate* state_update_ref(StateUpdate* update);
/* NULL is ignored. */
void state_update_unref(StateUpdate* update);

pb_size_t state_update_kind(const StateUpdate* update);
/* Where a transport keeps the update while it is pending: its kind, or the back-frame slot. */
size_t state_update_slot(const StateUpdate* update);
/* The message, to fill in before the update is shared. */
ZLB_State_StateUpdate* state_update_message(StateUpdate* update);

/* Copies bytes into the update's blob `slot` and points `field` (a bytes field of the
 * message) at them. pre: slot < STATE_UPDATE_BLOBS_MAX. */
void state_update_set_bytes(StateUpdate* update, size_t slot, pb_callback_t* field, const void* data, size_t size);

/* Encodes a ZLB_State_State of `timestamp_ms`, the updates in order, and the error when given,
 * into `out`. False when encoding fails (out is then empty). */
bool state_message_encode(SharedByteArray* out, uint64_t timestamp_ms, StateUpdate* const* updates,
    size_t count, const ZLB_Error_Error* error);
