/*
 * Keeps one heap block for the count, pointer and size and a second one for the bytes. Resize and
 * assign both begin with a clear, and filling goes through the writable pointer. None of these
 * lock, so the content must be set before other threads get references.
 */
#include "shared_byte_array.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "mivo/core/check.h"

struct SharedByteArray {
    std::atomic<uint32_t> references;
    uint8_t* data;
    size_t size;
};

SharedByteArray* shared_byte_array_alloc(void) {
    auto* array = static_cast<SharedByteArray*>(malloc(sizeof(SharedByteArray)));
    mivo_check(array != nullptr);
    new(&array->references) std::atomic<uint32_t>(1);
    array->data = nullptr;
    array->size = 0;
    return array;
}

SharedByteArray* shared_byte_array_ref(SharedByteArray* array) {
    mivo_check(array != nullptr);
    // Relaxed is enough, as the caller already holds a reference and the count cannot reach 0
    // meanwhile.
    array->references.fetch_add(1, std::memory_order_relaxed);
    return array;
}

void shared_byte_array_unref(SharedByteArray* array) {
    if(array == nullptr) return;
    // Acquire-release makes the other holders' use of the bytes happen before the free done by the
    // last one.
    const uint32_t before = array->references.fetch_sub(1, std::memory_order_acq_rel);
    mivo_check(before > 0);
    if(before != 1) return;
    free(array->data);
    free(array);
}

const uint8_t* shared_byte_array_data(const SharedByteArray* array) {
    mivo_check(array != nullptr);
    return array->data;
}

size_t shared_byte_array_size(const SharedByteArray* array) {
    mivo_check(array != nullptr);
    return array->size;
}

bool shared_byte_array_resize(SharedByteArray* array, size_t size) {
    // The old bytes are gone before the allocation is tried, so nothing of them survives a
    // failure.
    shared_byte_array_clear(array);
    if(size == 0) return true;
    array->data = static_cast<uint8_t*>(malloc(size));
    if(array->data == nullptr) return false;
    array->size = size;
    return true;
}

uint8_t* shared_byte_array_bytes(SharedByteArray* array) {
    mivo_check(array != nullptr);
    return array->data;
}

bool shared_byte_array_assign(SharedByteArray* array, const void* data, size_t size) {
    if(!shared_byte_array_resize(array, size)) return false;
    if(size > 0) memcpy(array->data, data, size);
    return true;
}

void shared_byte_array_clear(SharedByteArray* array) {
    mivo_check(array != nullptr);
    free(array->data);
    array->data = nullptr;
    array->size = 0;
}
