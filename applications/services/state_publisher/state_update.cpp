/*
 * Builds reference-counted updates and encodes a list of them into one protobuf message with
 * nanopb. An update starts with one reference, is filled through its message pointer, and may then
 * be shared. Just the count is atomic, so the message and its blobs must be complete before
 * another thread gets the update. Encoding walks the list through callbacks, first to measure and
 * then to write, so the updates must stay referenced and unchanged until it returns.
 */
#include "state_update.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "mivo/core/check.h"
#include "pb_encode.h"

struct StateUpdate {
    std::atomic<uint32_t> references{1};
    ZLB_State_StateUpdate message = ZLB_State_StateUpdate_init_zero;
    uint8_t* blobs[STATE_UPDATE_BLOBS_MAX] = {};
    size_t blob_sizes[STATE_UPDATE_BLOBS_MAX] = {};
};

namespace {

struct Blob {
    const uint8_t* data;
    size_t size;
};

// Runs in the measuring pass as well as the writing pass, so it must produce the same bytes each
// time and change nothing.
bool encode_blob(pb_ostream_t* stream, const pb_field_t* field, void* const* arg) {
    const auto* blob = static_cast<const Blob*>(*arg);
    if(!pb_encode_tag_for_field(stream, field)) return false;
    return pb_encode_string(stream, blob->data, blob->size);
}

struct UpdateList {
    StateUpdate* const* updates;
    size_t count;
};

// A repeated submessage field: each element gets its own tag and length, in list order.
bool encode_updates(pb_ostream_t* stream, const pb_field_t* field, void* const* arg) {
    const auto* list = static_cast<const UpdateList*>(*arg);
    for(size_t i = 0; i < list->count; ++i) {
        if(!pb_encode_tag_for_field(stream, field)) return false;
        if(!pb_encode_submessage(stream, ZLB_State_StateUpdate_fields, &list->updates[i]->message)) return false;
    }
    return true;
}

} // namespace

StateUpdate* state_update_alloc(pb_size_t kind) {
    mivo_check(kind >= 1 && kind <= STATE_UPDATE_KIND_MAX);
    void* memory = malloc(sizeof(StateUpdate));
    mivo_check(memory != nullptr);
    // Placement new runs the initializers that zero the message and set the count to 1;
    // state_update_unref pairs it with an explicit destructor call and free.
    auto* update = new(memory) StateUpdate();
    update->message.which_state = kind;
    return update;
}

StateUpdate* state_update_ref(StateUpdate* update) {
    mivo_check(update != nullptr);
    // Relaxed order is enough, because the caller already holds a reference that keeps the update
    // alive.
    update->references.fetch_add(1, std::memory_order_relaxed);
    return update;
}

void state_update_unref(StateUpdate* update) {
    if(update == nullptr) return;
    // fetch_sub returns the count before the decrement: 2 means another holder remains, 1 means
    // this was the last. Acquire-release makes other holders' earlier accesses finish before the
    // memory is freed.
    const uint32_t before = update->references.fetch_sub(1, std::memory_order_acq_rel);
    mivo_check(before > 0);
    if(before != 1) return;
    for(uint8_t* blob : update->blobs) free(blob);
    update->~StateUpdate();
    free(update);
}

pb_size_t state_update_kind(const StateUpdate* update) {
    return update->message.which_state;
}

size_t state_update_slot(const StateUpdate* update) {
    const pb_size_t kind = update->message.which_state;
    if(kind == ZLB_State_StateUpdate_frame_tag && update->message.state.frame.screen == ZLB_Frame_Screen_BACK) {
        return STATE_UPDATE_SLOT_BACK_FRAME;
    }
    return kind;
}

ZLB_State_StateUpdate* state_update_message(StateUpdate* update) {
    return &update->message;
}

void state_update_set_bytes(StateUpdate* update, size_t slot, pb_callback_t* field, const void* data, size_t size) {
    mivo_check(slot < STATE_UPDATE_BLOBS_MAX);
    // Replacing a blob frees the block the former field argument points into, so a slot should be
    // reused for the same field.
    free(update->blobs[slot]);
    /* The blob record and its bytes in one block, so the callback's argument lives as long. */
    auto* block = static_cast<uint8_t*>(malloc(sizeof(Blob) + size));
    mivo_check(block != nullptr);
    auto* blob = reinterpret_cast<Blob*>(block);
    blob->data = block + sizeof(Blob);
    blob->size = size;
    if(size > 0) memcpy(block + sizeof(Blob), data, size);
    update->blobs[slot] = block;
    update->blob_sizes[slot] = size;
    field->funcs.encode = encode_blob;
    field->arg = blob;
}

bool state_message_encode(SharedByteArray* out, uint64_t timestamp_ms, StateUpdate* const* updates, size_t count,
    const ZLB_Error_Error* error) {
    ZLB_State_State state = ZLB_State_State_init_zero;
    state.timestamp = timestamp_ms;
    UpdateList list = {updates, count};
    state.updates.funcs.encode = encode_updates;
    state.updates.arg = &list;
    if(error != nullptr) {
        state.has_error = true;
        state.error = *error;
    }
    size_t size = 0;
    shared_byte_array_clear(out);
    // The measured size must be exact, since it becomes both the array's length and the stream's
    // limit.
    if(!pb_get_encoded_size(&size, ZLB_State_State_fields, &state)) return false;
    /* Encoded straight into the array's own bytes: a message is copied nowhere. */
    if(!shared_byte_array_resize(out, size)) return false;
    pb_ostream_t stream = pb_ostream_from_buffer(shared_byte_array_bytes(out), size);
    if(pb_encode(&stream, ZLB_State_State_fields, &state) && stream.bytes_written == size) return true;
    shared_byte_array_clear(out);
    return false;
}
