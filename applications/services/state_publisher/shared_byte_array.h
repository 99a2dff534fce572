/* A reference-counted byte array: an encoded state message shared by every transport that
 * sends it. The count is atomic, since references are dropped on several threads; the bytes
 * are freed with the last reference. */
#pragma once

#include <cstddef>
#include <cstdint>

typedef struct SharedByteArray SharedByteArray;

/* An empty array with one reference. */
SharedByteArray* shared_byte_array_alloc(void);
/* Adds a reference and returns the array. pre: array not NULL. */
SharedByteArray* shared_byte_array_ref(SharedByteArray* array);
/* Drops a reference; the last one frees the array. NULL is ignored. */
void shared_byte_array_unref(SharedByteArray* array);

const uint8_t* shared_byte_array_data(const SharedByteArray* array);
size_t shared_byte_array_size(const SharedByteArray* array);
/* Replaces the content (only while the caller holds the one reference). False when memory runs
 * out; the array is then empty. */
bool shared_byte_array_assign(SharedByteArray* array, const void* data, size_t size);
void shared_byte_array_clear(SharedByteArray* array);
/* Makes room for `size` bytes of unspecified content (only while the caller holds the one
 * reference). False when memory runs out; the array is then empty. */
bool shared_byte_array_resize(SharedByteArray* array, size_t size);
/* The writable bytes, for the one who fills the array. */
uint8_t* shared_byte_array_bytes(SharedByteArray* array);
