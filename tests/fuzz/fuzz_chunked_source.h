/* The fuzzer's input as a compressed stream read through a decoder's callback, handed out in
 * pieces of at most `chunk` bytes as a file or a socket would. */
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

struct FuzzChunkedSource {
    const uint8_t* data;
    size_t size;
    size_t position;
    size_t chunk;
};

/* A CompressIoCallback over a FuzzChunkedSource. */
inline int32_t fuzz_chunked_source_read(void* context, uint8_t* buffer, size_t size) {
    auto* source = static_cast<FuzzChunkedSource*>(context);
    size_t count = source->size - source->position;
    if(count > size) count = size;
    if(count > source->chunk) count = source->chunk;
    std::memcpy(buffer, source->data + source->position, count);
    source->position += count;
    return int32_t(count);
}
